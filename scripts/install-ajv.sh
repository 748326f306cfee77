#!/usr/bin/env bash
# Installs the JSON Schema validator the contract tests check result documents with: ajv, pinned
# (the major version the MCP SDK's client validates tool results with), into the project's own
# tools folder.
exec bash "$(dirname "$0")/install-node-tool.sh" ajv 8.17.1
