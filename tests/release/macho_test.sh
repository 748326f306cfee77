#!/usr/bin/env bash
# The packed macOS binaries pass scripts/check-macho.py (architecture, libraries only under
# /usr/lib/, minos 11.0, the arm64 signature's page hashes), and the checker finds the faults it
# is there for: a changed page, the wrong architecture, a file that is no Mach-O.
# Usage: tests/release/macho_test.sh DIST_DIR
set -euo pipefail
dist=$1
checker=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-macho.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
expect() {
  local what=$1 want=$2
  shift 2
  local got=0
  python3 "$checker" "$@" >"$work/out" 2>&1 || got=$?
  if { [ "$want" = pass ] && [ "$got" -eq 0 ]; } || { [ "$want" = fail ] && [ "$got" -eq 1 ]; }; then
    passed=$((passed + 1))
    echo "ok: $what: $(cat "$work/out")"
  else
    failed=$((failed + 1))
    echo "FAIL: $what: expected the check to $want (exit $got): $(cat "$work/out")" >&2
  fi
}

for platform in darwin-arm64:arm64 darwin-x64:x86_64; do
  name=${platform%%:*} arch=${platform#*:}
  mkdir -p "$work/$name"
  tar -xzf "$dist/zentrovale-kestrova-cli-$name-0.3.0.tgz" -C "$work/$name"
  expect "$name" pass --arch "$arch" "$work/$name/package/bin/kestrova-cli"
done
expect "wrong architecture" fail --arch x86_64 "$work/darwin-arm64/package/bin/kestrova-cli"
expect "not Mach-O" fail --arch arm64 "$checker"

# One byte changed inside the signed range: that page's hash no longer matches.
cp "$work/darwin-arm64/package/bin/kestrova-cli" "$work/changed"
printf 'X' | dd of="$work/changed" bs=1 seek=20000 conv=notrunc status=none
expect "changed page" fail --arch arm64 "$work/changed"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
