#!/usr/bin/env bash
# The packaged linux-arm64 binary runs: started under qemu user emulation, it prints its
# version, the full index and a schema.
# Usage: tests/npm/arm64_qemu_test.sh DIST_DIR
set -euo pipefail
dist=$1
tarball="$dist/zentrovale-kestrova-cli-linux-arm64-0.3.0.tgz"
[ -f "$tarball" ] || { echo "FAIL: $tarball is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
binary="$work/package/bin/kestrova-cli"
file_type=$(od -An -tx1 -j18 -N2 "$binary" | tr -d ' ')
[ "$file_type" = "b700" ] || { echo "FAIL: $binary is not an aarch64 ELF file (e_machine $file_type)" >&2; exit 1; }

mkdir -p "$work/home"
cli() {
  env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 KESTROVA_DISABLE_UPDATE_CHECK=1 \
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$binary" "$@"
}
failures=0
check() {
  local what=$1 expected=$2 actual=$3
  if [[ "$actual" == *"$expected"* ]]; then
    echo "ok: $what"
  else
    echo "FAIL: $what: expected \"$expected\" in: $actual" >&2
    failures=$((failures + 1))
  fi
}
check "--version" "kestrova-cli version 0.3.0" "$(cli --version)"
check "version" "kestrova-cli 0.3.0" "$(cli version)"
check "--help-full" "kestrova-cli editing trim-video --help" "$(cli --help-full)"
check "--schema" '"name": "trim_video"' "$(cli editing trim-video --schema)"
check "no positional for a domain" 'unknown command "x" for "kestrova-cli editing"' "$(cli editing x 2>&1 || true)"
echo "$((5 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
