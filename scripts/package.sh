#!/usr/bin/env bash
# Builds and packs one release of the npm packages:
#   scripts/package.sh VERSION [DIST_DIR]          (DIST_DIR defaults to dist/)
# Release builds with VERSION stamped in: this machine's platform, and linux-arm64 with Debian's
# cross compiler where it is installed; the main package with the skills and their reference
# generated from the built binary; every package packed with `npm pack` into DIST_DIR. The
# platforms that cannot be built here are named at the end (the darwin ones need a Mac).
# Environment: PACKAGE_PLATFORMS (default: all four), PACKAGE_BUILD_ROOT (default build-package/),
# BUILD_DATE (default: today), JOBS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
version=${1:-}
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]]; then
  echo "usage: scripts/package.sh VERSION [DIST_DIR]   (VERSION like 0.3.0, got \"$version\")" >&2
  exit 2
fi
dist=$(mkdir -p "${2:-$root/dist}" && cd "${2:-$root/dist}" && pwd)
build_root=${PACKAGE_BUILD_ROOT:-$root/build-package}
platforms=${PACKAGE_PLATFORMS:-linux-x64 linux-arm64 darwin-arm64 darwin-x64}
build_date=${BUILD_DATE:-$(date -u +%Y-%m-%d)}
jobs=${JOBS:-$(nproc 2>/dev/null || sysctl -n hw.ncpu)}

host_platform() {
  local os cpu
  case "$(uname -s)" in Linux) os=linux ;; Darwin) os=darwin ;; *) os=unknown ;; esac
  case "$(uname -m)" in x86_64 | amd64) cpu=x64 ;; aarch64 | arm64) cpu=arm64 ;; *) cpu=unknown ;; esac
  echo "$os-$cpu"
}
host=$(host_platform)

# How a platform is built here: "native", "cross FILE" or why it cannot be.
build_method() {
  local platform=$1
  if [ "$platform" = "$host" ]; then
    echo native
  elif [ "$platform" = linux-arm64 ] && [ "${host%-*}" = linux ]; then
    if command -v aarch64-linux-gnu-g++ >/dev/null; then echo "cross $root/cmake/aarch64-linux-gnu.cmake"; else echo "needs g++-aarch64-linux-gnu"; fi
  else
    echo "needs a ${platform%-*} machine on ${platform#*-}"
  fi
}

strip_tool() {
  case "$1" in
    native) echo strip ;;
    cross*) echo aarch64-linux-gnu-strip ;;
  esac
}

# Plain arrays only: macOS still ships bash 3.2.
binary_args=()
host_binary=""
not_built=()
for platform in $platforms; do
  method=$(build_method "$platform")
  case "$method" in
    native | cross*) ;;
    *) not_built+=("$platform ($method)"); continue ;;
  esac
  dir="$build_root/$platform"
  toolchain=()
  if [ "${method%% *}" = cross ]; then toolchain=(-DCMAKE_TOOLCHAIN_FILE="${method#cross }"); fi
  echo "package: building $platform $version ($method)" >&2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF \
    -DKESTROVA_VERSION="$version" -DKESTROVA_BUILD_DATE="$build_date" ${toolchain[@]+"${toolchain[@]}"} >/dev/null
  cmake --build "$dir" --target kestrova-cli -j "$jobs" >/dev/null
  mkdir -p "$dir/release"
  cp "$dir/kestrova-cli" "$dir/release/kestrova-cli"
  "$(strip_tool "$method")" "$dir/release/kestrova-cli"
  binary_args+=(--binary "$platform=$dir/release/kestrova-cli")
  if [ "$platform" = "$host" ]; then host_binary="$dir/release/kestrova-cli"; fi
done

# The reference is written by a binary that runs here: this machine's own.
if [ -z "$host_binary" ]; then
  echo "package: the binary of this machine ($host) was not built, so the skills reference cannot be written" >&2
  exit 1
fi
stage="$build_root/stage-$version"
references="$build_root/references-$version"
bash "$root/scripts/package-references.sh" "$host_binary" "$references"
node "$root/npm/stage.js" --version "$version" --out "$stage" --skills "$root/skills/kestrova-cli" \
  --references "$references" "${binary_args[@]}" >/dev/null

for package in "$stage"/*/; do
  npm pack "$package" --pack-destination "$dist" --silent >/dev/null
done
echo "package: $version packed into $dist:"
(cd "$dist" && ls -1 -- *-"$version".tgz | sed 's/^/  /')
for entry in ${not_built[@]+"${not_built[@]}"}; do echo "package: not built: $entry"; done
