#!/usr/bin/env bash
# Installs every Debian package that building, testing and running kestrova-cli needs.
# Idempotent: asks dpkg what is missing, runs `apt-get update` at most once, installs only that.
# Usage: scripts/install-deps.sh [--bench]   (--bench adds the benchmark and fuzzing tools)
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build make pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  # run time: the HTTP client opens libcurl.so.4 with its first request, the MD5 digest
  # libcrypto.so.3 with the first digest
  libcurl4 libssl3
  # tests (openssl makes the certificates of the TLS test servers)
  libgtest-dev libgmock-dev libcpp-httplib-dev openssl
  bash bash-completion zsh fish tmux python3
  fonts-noto-cjk fontconfig  # Chinese subtitles drawn with real glyphs; fc-list/fc-match for the font checks
  # local capabilities and the library probes behind doctor
  ffmpeg libass-dev libfreetype-dev libfontconfig-dev libfribidi-dev libharfbuzz-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev
)
if [ "${1:-}" = "--bench" ]; then
  # clang 14 cannot compile std::expected with libstdc++ 12; the fuzzers need clang 19.
  packages+=(hyperfine clang-19 libclang-rt-19-dev curl time)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
