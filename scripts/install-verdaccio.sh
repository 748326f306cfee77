#!/usr/bin/env bash
# Installs the npm registry the packaging tests publish to: Verdaccio, pinned (6.8.0 is the newest
# release that runs on Node 20), into the project's own tools folder, never globally.
# Idempotent. Prints nothing when it is already there.
set -euo pipefail
version=6.8.0
tools="$(cd "$(dirname "$0")/.." && pwd)/.tools"
prefix="$tools/verdaccio-$version"
if [ -x "$prefix/node_modules/.bin/verdaccio" ]; then
  exit 0
fi
mkdir -p "$prefix"
# A package.json of its own keeps npm from walking up into a project folder above.
[ -f "$prefix/package.json" ] || echo '{"private": true}' >"$prefix/package.json"
npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "verdaccio@$version"
