#!/usr/bin/env bash
# The first `make run` of a fresh clone on a two-core machine: clones the committed HEAD into a
# temporary folder, runs `make run` there pinned to two cores, and prints the time against the
# target of 6 minutes. Packages already installed are not installed again, so run it once before
# measuring on a new machine.
# Usage: bench/first-run.sh [cores]   (cores for taskset, default 0,1)
set -euo pipefail
cores=${1:-0,1}
repo=$(cd "$(dirname "$0")/.." && pwd)
target=360

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-first-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone -q --no-checkout "$repo" "$work/kestrova-cli"
git -C "$work/kestrova-cli" checkout -q --detach "$(git -C "$repo" rev-parse HEAD)"

start=$(date +%s%N)
taskset -c "$cores" make -C "$work/kestrova-cli" run >"$work/make-run.log" 2>&1 || {
  cat "$work/make-run.log" >&2
  exit 1
}
elapsed=$((($(date +%s%N) - start) / 1000000))

awk -v ms="$elapsed" -v target="$target" -v cores="$cores" 'BEGIN {
  s = ms / 1000
  printf "make run of a fresh clone on cores %s: %.1f s (%.2fx the %d s target)%s\n",
    cores, s, s / target, target, s <= target ? "" : "  over target"
}'
