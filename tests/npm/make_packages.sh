#!/usr/bin/env bash
# Test fixture: packs the releases 0.3.0 (every platform) and 0.3.1 (linux-x64) with the release
# script, into OUT/dist. The release builds stay in OUT/build, so a later run rebuilds only what changed.
# Usage: tests/npm/make_packages.sh OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
rm -rf "$out/dist"
mkdir -p "$out/dist"
export PACKAGE_BUILD_ROOT="$out/build" BUILD_DATE=2026-12-20 JOBS="${JOBS:-$(nproc)}"
bash "$root/scripts/package.sh" 0.3.0 "$out/dist"
PACKAGE_PLATFORMS="linux-x64" bash "$root/scripts/package.sh" 0.3.1 "$out/dist"
