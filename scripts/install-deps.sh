#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages of the chosen groups, each with the groups it builds on:
#   --build  compiling the program            --run    build + running it (ffmpeg)
#   --release  build + the release builds of every platform (make package)
#   --test   run + release + the test suite (default)
#   --bench  test + the benchmark and fuzzing tools
#   --lint   build + clang-tidy
# Idempotent: asks dpkg what is missing, runs `apt-get update` at most once, installs only that.
# Usage: scripts/install-deps.sh [--build|--run|--release|--test|--lint|--bench]...
set -euo pipefail

# Package names that Debian 12 and Ubuntu 24.04 both have. libcurl and libcrypto, which the
# program opens on first use, come with their -dev packages (their own names differ by release).
build_packages=(
  g++ cmake ninja-build make pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
)
# The local capabilities run ffmpeg and ffprobe; subtitle calls and doctor ask fontconfig
# (fc-list, fc-match) which characters the installed fonts cover.
run_packages=(ffmpeg fontconfig)
# Release builds: clang 22, lld (ld.lld, ld64.lld) and LLVM's tools (llvm-ar, llvm-strip) build
# all four platforms here; dpkg-dev unpacks the Debian source packages of the toolchain
# (scripts/release-toolchain.sh), npm packs the packages.
release_packages=(clang-22 lld-22 llvm-22 dpkg-dev xz-utils openssl python3)
test_packages=(
  # the fake servers (openssl makes the certificates of the TLS test servers)
  libgtest-dev libgmock-dev libcpp-httplib-dev openssl
  # the completion scripts and terminal sessions run in real shells
  bash bash-completion zsh fish tmux python3
  # the .pc files behind doctor's library probes, so that tests see a complete machine
  libass-dev libfreetype-dev libfontconfig-dev libfribidi-dev libharfbuzz-dev
  zlib1g-dev libpng-dev libjpeg-dev
  # the release binaries: arm64 under qemu user emulation, x64 in a Debian 11 root
  qemu-user debootstrap
  # Chinese subtitles drawn with real glyphs
  fonts-noto-cjk
)
# Packing and the npm tests need Node 20 and npm 9 or later; the machines come with both, and
# Debian's are the fallback where they are missing (steps_test checks the versions).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  release_packages+=(nodejs npm)
fi
# clang 14 cannot parse std::expected with libstdc++ 12: lint and the fuzzers take clang 19.
lint_packages=(clang-tidy-19 clang-format-19)
bench_packages=(hyperfine clang-19 libclang-rt-19-dev curl time)

# A group's steps beyond Debian packages are a function named after it (steps_test, ...), run
# once every package is installed, with as_root for what needs root rights.
steps_test() {
  local node_major npm_major
  node_major=$(node -p 'process.versions.node.split(".")[0]')
  npm_major=$(npm --version | cut -d. -f1)
  if [ "$node_major" -lt 20 ] || [ "$npm_major" -lt 9 ]; then
    echo "install-deps: the npm tests need Node 20 or later and npm 9 or later (found node $(node --version), npm $(npm --version))" >&2
    exit 1
  fi
  # Verdaccio, the registry the packaging tests publish to, and ajv, the JSON Schema validator
  # of the contract tests, into the project's own tools folder.
  bash "$(dirname "$0")/install-verdaccio.sh"
  bash "$(dirname "$0")/install-ajv.sh"
  # The official MCP clients the server's tests drive, pinned, into the same folder.
  bash "$(dirname "$0")/install-mcp-clients.sh"
}

# Each group with the groups it builds on, in installation order.
declare -A group_closure=(
  [build]="build"
  [run]="build run"
  [release]="build release"
  [test]="build run release test"
  [lint]="build lint"
  [bench]="build run release test bench"
)

groups=()
for arg in "${@:---test}"; do
  case $arg in
    --build | --run | --release | --test | --lint | --bench) ;;
    *)
      echo "install-deps: unknown option $arg (groups: --build --run --release --test --lint --bench)" >&2
      exit 2
      ;;
  esac
  for g in ${group_closure[${arg#--}]}; do
    [[ " ${groups[*]} " == *" $g "* ]] || groups+=("$g")
  done
done

missing=()
for g in "${groups[@]}"; do
  declare -n packages="${g}_packages"
  for p in "${packages[@]}"; do
    if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
      missing+=("$p")
    fi
  done
  unset -n packages
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: run as root: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  # sudo drops the environment, so the non-interactive front end is passed through env.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # The release builds take Debian 12's clang 22: where this machine's sources lack one of their
  # packages (an Ubuntu release, say), they and their tests are left out, and the rest installs.
  unavailable=()
  for p in "${release_packages[@]}"; do
    if [[ " ${missing[*]} " == *" $p "* ]] && ! apt-cache show --no-all-versions "$p" >/dev/null 2>&1; then
      unavailable+=("$p")
    fi
  done
  if [ ${#unavailable[@]} -gt 0 ]; then
    echo "install-deps: not in this machine's package sources: ${unavailable[*]}; the release builds" \
      "(make package) and the tests of the release packages need them, and are left out" >&2
    kept=()
    for p in "${missing[@]}"; do [[ " ${unavailable[*]} " == *" $p "* ]] || kept+=("$p"); done
    missing=(${kept[@]+"${kept[@]}"})
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

for g in "${groups[@]}"; do
  if declare -F "steps_$g" >/dev/null; then
    "steps_$g"
  fi
done
