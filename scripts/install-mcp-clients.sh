#!/usr/bin/env bash
# Installs the official MCP clients the server's tests drive, pinned, into the project's own tools
# folder, never globally: the TypeScript SDK (its stdio client) and the Inspector's command line.
# Idempotent. Prints nothing when they are already there.
set -euo pipefail
sdk=1.32.2
inspector=2.12.0
tools="$(cd "$(dirname "$0")/.." && pwd)/.tools"
prefix="$tools/mcp-clients-$sdk-$inspector"
if [ -f "$prefix/node_modules/@modelcontextprotocol/sdk/package.json" ] &&
  [ -x "$prefix/node_modules/.bin/mcp-inspector" ]; then
  exit 0
fi
mkdir -p "$prefix"
# A package.json of its own keeps npm from walking up into a project folder above.
[ -f "$prefix/package.json" ] || echo '{"private": true}' >"$prefix/package.json"
npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error \
  "@modelcontextprotocol/sdk@$sdk" "@modelcontextprotocol/inspector@$inspector"
