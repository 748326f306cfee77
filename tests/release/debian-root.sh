#!/usr/bin/env bash
# Makes, once per machine, a Debian 11 minbase root (glibc 2.31, no libcurl, no CA bundle) in a
# cache outside the clone, and prints its folder:
#   tests/release/debian-root.sh      (e.g. ~/.cache/kestrova-test-roots/bullseye-minbase-1f0c...)
# The tests copy it (as hard links) before putting anything into it. Needs root (debootstrap).
# Concurrent runs wait on a lock; the root is made in a temporary folder renamed into place.
set -euo pipefail

suite=bullseye
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kestrova-test-roots
[ "$(id -u)" -eq 0 ] || { echo "debian-root: debootstrap needs root" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debian-root: debootstrap is missing (scripts/install-deps.sh --test)" >&2; exit 1; }

# The Debian mirror of this machine's apt sources (its main archive, not the security one).
sources=()
for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
  [ -f "$file" ] && sources+=("$file")
done
mirror=$(awk '($1 == "URIs:" || $1 == "deb") {
  for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):\/\// && $i !~ /-security/) { print $i; exit } }' "${sources[@]}")
[ -n "$mirror" ] || { echo "debian-root: no Debian mirror in /etc/apt" >&2; exit 1; }

key=$(printf '%s\n' "$suite" "$mirror" "$(dpkg-query -W debootstrap)" | sha256sum | cut -c1-12)
root=$cache/$suite-minbase-$key
mkdir -p "$cache"
exec {lock_fd}>"$cache/lock"
flock "$lock_fd"
rm -rf "$cache"/build.* # holding the lock: left by a run that was killed
if [ ! -d "$root" ]; then
  work=$(mktemp -d "$cache/build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 1' INT TERM HUP
  if ! debootstrap --variant=minbase "$suite" "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 30 "$work/debootstrap.log" >&2
    echo "debian-root: debootstrap of $suite from $mirror failed" >&2
    exit 1
  fi
  mv "$work/root" "$root"
fi
echo "$root"
