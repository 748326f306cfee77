#!/usr/bin/env bash
# Cloud calls through kestrova-cli side by side with curl sending the same requests, against the
# fake cloud service on loopback in its own process, in one run:
#   - one synchronous capability call (image-ocr) against curl POSTing the same request, by
#     hyperfine; target: at most 1.5x curl's time;
#   - a 1 GiB local file uploaded by a capability call (upload target, the streamed upload, the
#     tool call) against `curl -T` of the same file to the same upload endpoint; target: at least
#     0.8x curl's throughput, and peak resident memory of kestrova-cli under 32 MiB.
# Usage: bench/cloud.sh [build-dir]   (BYTES=n sets the file size, RUNS=n the upload runs; best is kept)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bytes=${BYTES:-1073741824}
runs=${RUNS:-3}
for program in kestrova-cli cloud_server http_driver; do
  [ -x "$build/$program" ] || { echo "cloud.sh: $build/$program not built" >&2; exit 1; }
done
build=$(cd "$build" && pwd)
cli=$build/kestrova-cli

source bench/loopback.sh
start_server "$build/cloud_server"
endpoint=$base

# A user with a key, this endpoint, the update check off and a filled environment cache, so
# that the call neither probes tools nor looks for releases.
key=sk-bench-key
export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1 KESTROVA_API_KEY=$key KESTROVA_ENDPOINT=$endpoint
mkdir -p "$HOME/.kestrova"
printf '{"checked_at":"2026-01-02T03:04:05Z","platform":"linux/amd64","default_mode":"cloud-first","tools":{}}' \
  >"$HOME/.kestrova/env_cache.json"

# --- one synchronous call ---
image=https://media.test/bench.png
ours_call="$cli image image-ocr --image-url $image"
curl_call="curl -sS -f -o /dev/null -X POST -H 'Accept: application/json' -H 'Content-Type: application/json' \
-H 'x-surface: cli' -H 'X-Zaq-Cli-Runtime: unknown' -H 'X-Zaq-Task-Source: cli' -H 'X-Zaq-Cli-Version: dev' \
-H 'Authorization: Bearer $key' --data '{\"image_url\":\"$image\"}' $endpoint/api/v1/tools-sync/image-ocr"
$ours_call >"$work/call-out"
grep -q '"tool": "image-ocr"' "$work/call-out" || { echo "cloud.sh: the call failed:" >&2; cat "$work/call-out" >&2; exit 1; }
bash -c "$curl_call"
hyperfine --warmup 10 --min-runs 100 --style basic --export-json "$work/call.json" \
  --command-name kestrova-cli "$ours_call" --command-name curl "$curl_call" >/dev/null

# --- a 1 GiB upload ---
"$build/http_driver" make-file "$work/upload.mp4" "$bytes"
for _ in $(seq "$runs"); do
  rm -f "$HOME/.kestrova/upload_cache.json"  # every run uploads
  measure "$work/ours-up" "$cli" editing trim-video --video-url "$work/upload.mp4"
  grep -q '"task_id": "task-' "$work/measured-out" || { echo "cloud.sh: the upload call failed:" >&2; cat "$work/measured-out" >&2; exit 1; }
  measure "$work/curl-up" curl -sS -o /dev/null -T "$work/upload.mp4" -H "Transfer-Encoding: chunked" -H "Expect:" \
    "$endpoint/upload/bench"
done

python3 - "$work" "$bytes" <<'PY'
import json, sys
work, size = sys.argv[1], int(sys.argv[2])
results = {r["command"]: r["mean"] for r in json.load(open(f"{work}/call.json"))["results"]}
ours, ref = results["kestrova-cli"], results["curl"]
ratio = ours / ref
print(f"{'sync call':<12} {'ours':>10} {'curl':>10} {'ratio':>7}")
print(f"{'image-ocr':<12} {ours * 1e3:>8.2f}ms {ref * 1e3:>8.2f}ms {ratio:>6.2f}x" + ("" if ratio <= 1.5 else "  over 1.5x"))
def best(name):
    rows = [tuple(map(float, line.split())) for line in open(f"{work}/{name}")]
    return min(r[0] for r in rows), max(r[1] for r in rows) / 1024
(ours_s, ours_rss), (ref_s, ref_rss) = best("ours-up"), best("curl-up")
mib = size / (1 << 20)
share = ref_s / ours_s
print()
print(f"{'upload':<12} {'file':>9} {'ours':>12} {'curl':>12} {'ratio':>6} {'ours RSS':>10} {'curl RSS':>10}")
print(f"{'trim-video':<12} {mib:>6.0f}MiB {mib / ours_s:>8.0f}MiB/s {mib / ref_s:>8.0f}MiB/s {share:>6.2f} "
      f"{ours_rss:>7.1f}MiB {ref_rss:>7.1f}MiB" + ("" if share >= 0.8 else "  under 0.8x")
      + ("" if ours_rss < 32 else "  over 32 MiB"))
PY
