#!/usr/bin/env bash
# The MCP server against the command line, in one run: the time of tools/list on a connection,
# and 20 local trims (stream copy of a 10-second 720p clip) through tools/call on one connection,
# the server's start-up and end included, against the same 20 trims run as commands.
# Target: within 1.1x of the commands. The best of ROUNDS rounds counts.
# Usage: bench/mcp.sh [build-dir]   (CALLS=n trims per connection, ROUNDS=n rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
calls=${CALLS:-20}
rounds=${ROUNDS:-3}
cli=$build/kestrova-cli
[ -x "$cli" ] || { echo "mcp.sh: $cli not built" >&2; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A private home, no API key and no update check: both sides do the same work on the same files.
export HOME=$work/home KESTROVA_DISABLE_UPDATE_CHECK=1 KESTROVA_OUTPUT_PATH=$work/out
unset KESTROVA_API_KEY KESTROVA_ENDPOINT
mkdir -p "$HOME" "$work/out"
clip=$work/clip.mp4
ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=25:duration=10 -f lavfi -i sine=duration=10 \
  -c:v mpeg4 -q:v 5 -g 25 -c:a aac -shortest "$clip"
"$cli" doctor >/dev/null  # fills the environment cache and the probe memo
node bench/mcp_driver.js "$cli" "$clip" "$work/out" "$calls" "$rounds"
