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
  # local capabilities and the library probes behind doctor
  ffmpeg libass-dev libfreetype-dev libfontconfig-dev libfribidi-dev libharfbuzz-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev
)

# npm packaging and its tests: Node 20 and npm 11 (the machines come with both; Debian's are the
# fallback), the arm64 cross compiler and qemu user emulation for the linux-arm64 package, and
# Verdaccio, the local registry the packages are published to (from the npm registry, into the
# project's own tools folder).
npm_side() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
  fi
  packages+=(g++-aarch64-linux-gnu qemu-user)
}
check_npm_side() {
  local node_major npm_major
  node_major=$(node -p 'process.versions.node.split(".")[0]')
  npm_major=$(npm --version | cut -d. -f1)
  if [ "$node_major" -lt 20 ] || [ "$npm_major" -lt 9 ]; then
    echo "install-deps: the npm tests need Node 20 or later and npm 9 or later (found node $(node --version), npm $(npm --version))" >&2
    exit 1
  fi
  bash "$(dirname "$0")/install-verdaccio.sh"
}
npm_side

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
if [ ${#missing[@]} -eq 0 ]; then
  check_npm_side
  exit 0
fi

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
check_npm_side
