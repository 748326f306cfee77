#!/usr/bin/env bash
# Times `kestrova-cli doctor` (a full probe of every local tool) side by side with a single
# `ffmpeg -hide_banner -encoders` run, and prints how many such runs one doctor costs.
# Usage: bench/probe.sh [path-to-kestrova-cli]   (RUNS=n sets the number of timed runs)
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/kestrova-cli}
runs=${RUNS:-20}
bash scripts/install-deps.sh --bench
[ -x "$cli" ] || { echo "probe.sh: $cli not built" >&2; exit 1; }
ffmpeg_path=$(command -v ffmpeg)

# A private home so the cache the doctor writes never touches the user's ~/.kestrova.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" KESTROVA_DISABLE_UPDATE_CHECK=1
unset KESTROVA_API_KEY KESTROVA_ENDPOINT KESTROVA_OUTPUT_PATH

hyperfine --shell=none --warmup 2 --runs "$runs" --export-json "$work/probe.json" \
  --command-name doctor "$cli doctor" \
  --command-name "ffmpeg -encoders" "$ffmpeg_path -hide_banner -encoders"

python3 - "$work/probe.json" <<'PY'
import json, sys
doctor, ffmpeg = json.load(open(sys.argv[1]))["results"]
print(f"doctor {doctor['mean'] * 1000:.1f} ms, ffmpeg -encoders {ffmpeg['mean'] * 1000:.1f} ms, "
      f"ratio {doctor['mean'] / ffmpeg['mean']:.2f}")
PY
