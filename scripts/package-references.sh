#!/usr/bin/env bash
# Writes the references of the agent skills from a built binary, so that they always match the
# release they ship in (scripts/skill-references.js says what goes into them).
# Usage: scripts/package-references.sh BINARY OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
node "$root/scripts/skill-references.js" "$(realpath "$1")" "$root/skills/kestrova-cli" "$2"
