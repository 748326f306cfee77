#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly (not part of CI).
# Usage: bench/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
bash scripts/install-deps.sh --bench
CC=clang-19 CXX=clang++-19 cmake -S . -B "$dir" -G Ninja -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build "$dir"
for target in "$dir"/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="fuzz/corpus-$name"
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  "$target" -max_total_time="$seconds" -max_len=4096 "$corpus"
done
