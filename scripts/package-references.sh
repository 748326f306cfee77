#!/usr/bin/env bash
# Writes the capability reference of the agent skills from a built binary, so that it always
# matches the release it ships in: README.md (the domain and full capability indexes) and
# DOMAIN/CAPABILITY.md (the capability's help and its schema, under local-first and cloud-first).
# Usage: scripts/package-references.sh BINARY OUT_DIR
set -euo pipefail
binary=$(realpath "$1")
out=$2

# A user with no configuration and no update check: the texts depend on nothing of this machine.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cli() { env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 KESTROVA_DISABLE_UPDATE_CHECK=1 "$binary" "$@"; }

rm -rf "$out"
mkdir -p "$out"
{
  echo "# kestrova-cli capability reference"
  echo
  echo "Generated from \`kestrova-cli $(cli version | head -n1 | cut -d' ' -f2)\`. One file per capability: \`DOMAIN/CAPABILITY.md\`."
  echo
  echo '```text'
  cli --domains
  echo
  cli --help-full
  echo '```'
} >"$out/README.md"

# The full index names every capability as "  查看详情: kestrova-cli DOMAIN CAPABILITY --help".
cli --help-full | sed -n 's/^  查看详情: kestrova-cli \([a-z0-9-]*\) \([a-z0-9-]*\) --help$/\1 \2/p' |
  while read -r domain capability; do
    mkdir -p "$out/$domain"
    local_schema=$(cli "$domain" "$capability" --schema --local)
    cloud_schema=$(cli "$domain" "$capability" --schema --cloud)
    {
      echo "# kestrova-cli $domain $capability"
      echo
      echo '```text'
      cli "$domain" "$capability" --help
      echo '```'
      echo
      if [ "$local_schema" = "$cloud_schema" ]; then
        echo "## Schema (\`--schema\`)"
        printf '\n```json\n%s\n```\n' "$local_schema"
      else
        echo "## Schema when it runs locally (\`--schema --local\`)"
        printf '\n```json\n%s\n```\n\n' "$local_schema"
        echo "## Schema when it runs in the cloud (\`--schema --cloud\`)"
        printf '\n```json\n%s\n```\n' "$cloud_schema"
      fi
    } >"$out/$domain/$capability.md"
  done
count=$(find "$out" -mindepth 2 -name '*.md' | wc -l)
[ "$count" -gt 0 ] || { echo "package-references: no capability found in --help-full" >&2; exit 1; }
