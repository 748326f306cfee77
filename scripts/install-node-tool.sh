#!/usr/bin/env bash
# Installs one npm package, pinned, into the project's own tools folder (.tools/NAME-VERSION),
# never globally, so that the tests that use it fetch nothing when they run. Idempotent. Prints
# nothing when it is already there.
# Usage: scripts/install-node-tool.sh NAME VERSION
set -euo pipefail
name=$1
version=$2
tools="$(cd "$(dirname "$0")/.." && pwd)/.tools"
prefix="$tools/$name-$version"
if [ -f "$prefix/node_modules/$name/package.json" ]; then
  exit 0
fi
mkdir -p "$prefix"
# A package.json of its own keeps npm from walking up into a project folder above.
[ -f "$prefix/package.json" ] || echo '{"private": true}' >"$prefix/package.json"
npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "$name@$version"
