#!/usr/bin/env bash
# Shows kestrova-cli at work: help, indexes, a capability's help and schema, and a real probe of
# the local FFmpeg tools.
# Usage: scripts/demo.sh path/to/kestrova-cli
set -euo pipefail
cli=${1:?usage: scripts/demo.sh path/to/kestrova-cli}
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

# A private home, so the demo neither reads nor writes the user's ~/.kestrova.
home=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-demo-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home KESTROVA_DISABLE_UPDATE_CHECK=1

show() {
  printf '\n$ kestrova-cli %s\n' "$*"
  "$cli" "$@"
}

show --version
show
show --domains
show --help-full
show editing trim-video --help
show editing trim-video --schema
show doctor
