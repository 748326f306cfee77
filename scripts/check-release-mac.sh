#!/usr/bin/env bash
# Checks a packed macOS release on a Mac, before it is published (nothing can run a Mach-O file
# on the Linux machine that builds it):
#   scripts/check-release-mac.sh dist/zentrovale-kestrova-cli-darwin-arm64-0.3.1.tgz
# The binary of the package, as a user with an empty home runs it: --version (the package's
# version), --help-full, a --schema, a local trim and a metadata probe of a clip made here with
# ffmpeg (the probe's MD5 equal to `md5 -q`), and a cloud call to a fake cloud on 127.0.0.1, which
# loads the system's libcurl. Needs ffmpeg and ffprobe (`brew install ffmpeg`) and python3 (the
# Xcode command line tools). On Apple silicon the darwin-x64 package runs under Rosetta.
# Prints one line per check and "N passed, N failed"; exits 1 when a check failed.
set -euo pipefail
tarball=${1:?usage: scripts/check-release-mac.sh PATH/TO/zentrovale-kestrova-cli-darwin-ARCH-VERSION.tgz}
[ "$(uname -s)" = Darwin ] || { echo "check-release-mac: run this on a Mac" >&2; exit 2; }
for tool in ffmpeg ffprobe python3 md5; do
  command -v "$tool" >/dev/null || { echo "check-release-mac: $tool is missing" >&2; exit 2; }
done
version=${tarball##*-}
version=${version%.tgz}

work=$(mktemp -d -t kestrova-check)
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
tar -xzf "$tarball" -C "$work"
binary=$work/package/bin/kestrova-cli
mkdir -p "$work/home" "$work/out"
cli() {
  env -i HOME="$work/home" TMPDIR="$work" PATH="$(dirname "$(command -v ffmpeg)"):/usr/bin:/bin" LANG=en_US.UTF-8 \
    KESTROVA_DISABLE_UPDATE_CHECK=1 "$@" "$binary" "${args[@]}"
}

passed=0 failed=0
check() {
  local what=$1 ok=$2 detail=$3
  if [ "$ok" = yes ]; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAIL: $what: $detail" >&2
  fi
}
# The member PATH (dot-separated) of the JSON document in $1, "" when it is not there.
member() { python3 -c 'import json, sys
value = json.loads(sys.argv[1])
for key in sys.argv[2].split("."):
    value = value.get(key) if isinstance(value, dict) else None
print("" if value is None else value)' "$1" "$2" 2>/dev/null || true; }
yes_if() { if "$@"; then echo yes; else echo no; fi; }

args=(--version)
out=$(cli 2>&1 || true)
check "--version" "$(yes_if test "$out" = "kestrova-cli version $version")" "$out"

args=(--help-full)
out=$(cli 2>&1 || true)
check "--help-full" "$(yes_if grep -q 'kestrova-cli editing trim-video --help' <<<"$out")" "$out"

args=(editing trim-video --schema)
out=$(cli 2>&1 || true)
check "--schema" "$(yes_if test "$(member "$out" name)" = trim_video)" "$out"

ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
  -shortest "$work/clip.mp4"

args=(--local editing trim-video --video-url "$work/clip.mp4" --start-time 1 --end-time 3 --output-path "$work/out")
out=$(cli 2>&1 || true)
trimmed=$(member "$out" video_url)
duration=""
[ -z "$trimmed" ] || duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$trimmed" || true)
check "local trim-video (2 s of a 4 s clip)" \
  "$(yes_if python3 -c 'import sys; sys.exit(abs(float(sys.argv[1] or 0) - 2) > 0.3)' "$duration")" "$out (duration $duration)"

args=(--local video probe-video-metadata --video-url "$work/clip.mp4")
out=$(cli 2>&1 || true)
check "probe-video-metadata MD5 (CommonCrypto) equals md5 -q" \
  "$(yes_if test "$(member "$out" format_meta.md5)" = "$(md5 -q "$work/clip.mp4")")" "$out"

# A fake cloud on 127.0.0.1 that takes one task submission and records its request.
python3 - "$work" <<'PY' &
import http.server, json, sys
work = sys.argv[1]
class Cloud(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        with open(f"{work}/requests", "a") as log:
            log.write(json.dumps({"path": self.path, "auth": self.headers.get("Authorization"),
                                  "body": body.decode()}) + "\n")
        reply = json.dumps({"success": True, "task_id": "task-1", "request_id": "req-1"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Cloud)
with open(f"{work}/port.tmp", "w") as f:
    f.write(str(server.server_port))
import os
os.rename(f"{work}/port.tmp", f"{work}/port")
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 50); do [ -f "$work/port" ] && break; sleep 0.1; done
args=(--cloud editing trim-video --video-url https://media.test/v.mp4)
out=$(cli KESTROVA_API_KEY=sk-mac-check KESTROVA_ENDPOINT="http://127.0.0.1:$(cat "$work/port" 2>/dev/null)" 2>&1 || true)
request=$(head -n1 "$work/requests" 2>/dev/null || true)
check "cloud call through /usr/lib/libcurl.4.dylib" \
  "$(yes_if test "$(member "$out" task_id)" = task-1 -a "$(member "$request" auth)" = "Bearer sk-mac-check")" \
  "$out (request: $request)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
