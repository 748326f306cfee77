#!/usr/bin/env bash
# Installs the official MCP clients the server's tests drive, each pinned, into the project's own
# tools folder: the TypeScript SDK (its stdio client) and the Inspector's command line.
set -euo pipefail
bash "$(dirname "$0")/install-node-tool.sh" @modelcontextprotocol/sdk 1.32.2
bash "$(dirname "$0")/install-node-tool.sh" @modelcontextprotocol/inspector 2.12.0
