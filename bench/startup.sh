#!/usr/bin/env bash
# Start-up time of everyday invocations against /bin/true, measured in one hyperfine run.
# Prints each command's mean time as a multiple of /bin/true's (target: at most 3x).
# Usage: bench/startup.sh path/to/kestrova-cli
set -euo pipefail
cli=${1:?usage: bench/startup.sh path/to/kestrova-cli}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
bash "$(dirname "$0")/../scripts/install-deps.sh" --bench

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
