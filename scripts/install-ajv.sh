#!/usr/bin/env bash
# Installs the JSON Schema validator the contract tests check result documents with: ajv, pinned
# (the major version the MCP SDK's client validates tool results with), into the project's own
# tools folder, never globally. Idempotent. Prints nothing when it is already there.
set -euo pipefail
version=8.17.1
tools="$(cd "$(dirname "$0")/.." && pwd)/.tools"
prefix="$tools/ajv-$version"
if [ -f "$prefix/node_modules/ajv/package.json" ]; then
  exit 0
fi
mkdir -p "$prefix"
# A package.json of its own keeps npm from walking up into a project folder above.
[ -f "$prefix/package.json" ] || echo '{"private": true}' >"$prefix/package.json"
npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "ajv@$version"
