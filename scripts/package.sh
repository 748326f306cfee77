#!/usr/bin/env bash
# Builds and packs one release of the npm packages on Linux x64:
#   scripts/package.sh VERSION [DIST_DIR]          (DIST_DIR defaults to dist/)
# Release builds with VERSION stamped in for every platform of npm/kestrova-cli/lib/platforms.js:
# static Linux binaries (musl, libcurl with OpenSSL and zlib linked in) and macOS binaries, all
# cross-built with clang 22 against the toolchain of scripts/release-toolchain.sh, stripped with
# llvm-strip; the macOS ones checked with scripts/check-macho.py. Then the main package with the
# skills and their reference generated from the linux-x64 binary, and every package packed with
# `npm pack` into DIST_DIR.
# Environment: PACKAGE_PLATFORMS (a subset of the platforms, default all), PACKAGE_BUILD_ROOT
# (default build-package/; the builds stay there, so a new version rebuilds only what changed),
# BUILD_DATE (default: today), JOBS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
version=${1:-}
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]]; then
  echo "usage: scripts/package.sh VERSION [DIST_DIR]   (VERSION like 0.3.0, got \"$version\")" >&2
  exit 2
fi
fail() {
  echo "package: $*" >&2
  exit 1
}
[ "$(uname -s)-$(uname -m)" = Linux-x86_64 ] ||
  fail "release builds are made on Linux x64 (this is $(uname -s) $(uname -m)); see the README's release steps"
dist=$(mkdir -p "${2:-$root/dist}" && cd "${2:-$root/dist}" && pwd)
build_root=${PACKAGE_BUILD_ROOT:-$root/build-package}
build_date=${BUILD_DATE:-$(date -u +%Y-%m-%d)}
jobs=${JOBS:-$(nproc)}
llvm_version=22

# The toolchain's processor name of a platform ("linux-x64" -> x86_64, "darwin-arm64" -> arm64).
target_arch() {
  case $1 in
    *-x64) echo x86_64 ;;
    linux-arm64) echo aarch64 ;;
    darwin-arm64) echo arm64 ;;
    *) fail "no release toolchain for $1" ;;
  esac
}

# The platforms are the npm packages' own list.
all_platforms=$(node -p "Object.keys(require('$root/npm/kestrova-cli/lib/platforms.js').PLATFORMS).join(' ')")
platforms=${PACKAGE_PLATFORMS:-$all_platforms}
for platform in $platforms; do
  [[ " $all_platforms " == *" $platform "* ]] || fail "unknown platform $platform (the platforms: $all_platforms)"
  target_arch "$platform" >/dev/null
done
reference_platform=linux-x64 # the one that runs here and writes the skills reference
[[ " $platforms " == *" $reference_platform "* ]] ||
  fail "PACKAGE_PLATFORMS must include $reference_platform, whose binary writes the skills reference"

# Runs a command quietly; when it fails, shows what it printed.
quietly() {
  local output
  if ! output=$("$@" 2>&1); then
    printf '%s\n' "$output" >&2
    fail "failed: $*"
  fi
}

toolchain=$(bash "$root/scripts/release-toolchain.sh")
binary_args=()
for platform in $platforms; do
  os=${platform%%-*}
  dir=$build_root/$platform
  echo "package: building $platform $version" >&2
  # A build folder keeps what CMake found out about its first toolchain (flags, the compiler's
  # own include folders): one made with another toolchain starts afresh.
  if [ "$(cat "$dir/release-toolchain" 2>/dev/null)" != "$toolchain" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "$toolchain" >"$dir/release-toolchain"
  fi
  # Linux binaries link libcurl and libcrypto; macOS opens the system's libcurl at run time.
  linked=OFF
  [ "$os" = linux ] && linked=ON
  quietly cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$os.cmake" -DKESTROVA_TOOLCHAIN_DIR="$toolchain" \
    -DKESTROVA_TARGET_ARCH="$(target_arch "$platform")" -DKESTROVA_LINKED_LIBRARIES=$linked \
    -DKESTROVA_VERSION="$version" -DKESTROVA_BUILD_DATE="$build_date"
  quietly cmake --build "$dir" --target kestrova-cli -j "$jobs"
  mkdir -p "$dir/release"
  # llvm-strip reads both formats and keeps the ad hoc signature of arm64 Mach-O files valid.
  llvm-strip-$llvm_version -o "$dir/release/kestrova-cli" "$dir/kestrova-cli"
  if [ "$os" = darwin ]; then
    quietly python3 "$root/scripts/check-macho.py" --arch "$(target_arch "$platform")" "$dir/release/kestrova-cli"
  fi
  binary_args+=(--binary "$platform=$dir/release/kestrova-cli")
done

stage=$build_root/stage-$version
references=$build_root/references-$version
bash "$root/scripts/package-references.sh" "$build_root/$reference_platform/release/kestrova-cli" "$references"
node "$root/npm/stage.js" --version "$version" --out "$stage" --skills "$root/skills/kestrova-cli" \
  --references "$references" "${binary_args[@]}" >/dev/null

for package in "$stage"/*/; do
  npm pack "$package" --pack-destination "$dist" --silent >/dev/null
done
echo "package: $version packed into $dist:"
(cd "$dist" && ls -1 -- *-"$version".tgz | sed 's/^/  /')
