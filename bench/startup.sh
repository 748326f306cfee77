#!/usr/bin/env bash
# Start-up time of everyday invocations against /bin/true, measured in one hyperfine run.
# Prints each command's mean time as a multiple of /bin/true's (target: at most 3x).
# With packed release packages (DIST_DIR, default dist/, made by `make package VERSION=...`) also:
# the static linux-x64 release binary's `--version` against /bin/true over many interleaved runs
# (target: at most 1.2x), measured two ways — the median of single runs taken in turns, and
# hyperfine's mean — and the packed size of each platform package (target: under 6 MB each).
# Usage: bench/startup.sh path/to/kestrova-cli [DIST_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:?usage: bench/startup.sh path/to/kestrova-cli [DIST_DIR]}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
dist=${2:-$root/dist}
bash "$root/scripts/install-deps.sh" --bench

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A private home with the update check off: the benchmark measures the program, not the network.
export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1
mkdir -p "$HOME"

hyperfine --shell=none --warmup 20 --min-runs 200 --style basic --export-json "$work/results.json" \
  --command-name true /bin/true \
  --command-name version "$cli --version" \
  --command-name help "$cli --help" \
  --command-name help-full "$cli --help-full" \
  --command-name query-task-schema "$cli shared query-task --schema" \
  --command-name trim-video-help "$cli editing trim-video --help" \
  >/dev/null

python3 - "$work/results.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
baseline = results[0]["mean"]
print(f"{'command':<20} {'mean':>10} {'ratio':>7}")
for r in results:
    ratio = r["mean"] / baseline
    mark = "" if ratio <= 3 else "  over 3x"
    print(f"{r['command']:<20} {r['mean'] * 1e3:>8.3f}ms {ratio:>6.2f}x{mark}")
PY

release_tgz=$(ls -t "$dist"/zentrovale-kestrova-cli-linux-x64-*.tgz 2>/dev/null | head -n1 || true)
if [ -z "$release_tgz" ]; then
  echo "no release packages in $dist: make package VERSION=x.y.z, then bench/startup.sh $1 dist"
  exit 0
fi
version=${release_tgz##*-}
version=${version%.tgz}
tar -xzf "$release_tgz" -C "$work" package/bin/kestrova-cli
# tar writes the file in small blocks, and while a file so written stays cached each start of it takes
# more page faults (about a tenth more time) than one of the same bytes written in large blocks: the
# benchmark measures the binary, not how tar wrote it.
release=$work/kestrova-cli
dd if="$work/package/bin/kestrova-cli" of="$release" bs=4M status=none
chmod +x "$release"

echo
echo "static release binary $version (linux-x64), --version against /bin/true:"
# Single runs in turns, each timed from spawn to reaping: both commands see the same machine state.
python3 - "$release" <<'PY'
import os, statistics, sys, time
commands = {"true": ["/bin/true"], "release": [sys.argv[1], "--version"]}
devnull = os.open(os.devnull, os.O_WRONLY)
def once(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    os.waitpid(pid, 0)
    return time.perf_counter_ns() - start
times = {name: [] for name in commands}
for round in range(2200):
    for name, argv in commands.items():
        elapsed = once(argv)
        if round >= 200:  # the first rounds warm the caches
            times[name].append(elapsed)
true, release = (statistics.median(times[name]) for name in commands)
mark = "" if release / true <= 1.2 else "  over 1.2x"
print(f"  in turns (median of {len(times['true'])} each): true {true / 1e3:.0f}us, release {release / 1e3:.0f}us, "
      f"ratio {release / true:.2f}x{mark}")
PY
hyperfine --shell=none --warmup 50 --min-runs 1000 --style basic --export-json "$work/release.json" \
  --command-name true /bin/true --command-name release "$release --version" >/dev/null
python3 - "$work/release.json" <<'PY'
import json, sys
true, release = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
mark = "" if release / true <= 1.2 else "  over 1.2x"
print(f"  hyperfine (means): true {true * 1e6:.0f}us, release {release * 1e6:.0f}us, ratio {release / true:.2f}x{mark}")
PY

echo
echo "packed platform packages, the newest of each (target: under 6 MB each):"
for platform in $(node -p "Object.keys(require('$root/npm/kestrova-cli/lib/platforms.js').PLATFORMS).join(' ')"); do
  tgz=$(ls -t "$dist"/zentrovale-kestrova-cli-"$platform"-*.tgz 2>/dev/null | head -n1 || true)
  if [ -z "$tgz" ]; then
    printf '  %-14s not packed\n' "$platform"
    continue
  fi
  size=$(stat -c %s "$tgz")
  mark=""
  [ "$size" -lt $((6 * 1024 * 1024)) ] || mark="  over 6 MB"
  printf '  %-14s %6.2f MB  %s%s\n' "$platform" "$(awk -v bytes="$size" 'BEGIN { print bytes / 1048576 }')" \
    "$(basename "$tgz")" "$mark"
done
