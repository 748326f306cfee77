# macOS release builds made on Linux: clang 22 and ld64.lld against a stub SDK (the macOS libc
# headers and libSystem.tbd) with a static libc++, built by scripts/release-toolchain.sh. The
# programs need macOS 11 or later and link only /usr/lib/libSystem.B.dylib; ld64.lld signs arm64
# output ad hoc, as Apple silicon requires.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-darwin.cmake -DKESTROVA_TARGET_ARCH=arm64 \
#         -DKESTROVA_TOOLCHAIN_DIR="$(bash scripts/release-toolchain.sh)" ...
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
kestrova_toolchain(darwin "arm64;x86_64")

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${KESTROVA_TARGET_ARCH})
set(CMAKE_OSX_ARCHITECTURES ${KESTROVA_TARGET_ARCH})
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(CMAKE_OSX_SYSROOT ${kestrova_platform_dir}/sdk)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET ${KESTROVA_TARGET_ARCH}-apple-macos11.0)
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-${kestrova_llvm_version})
# libcurl is opened at run time from /usr/lib, so only its headers are needed: they and the other
# headers taken from the build machine sit in the host root, which holds no C library headers.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${KESTROVA_TOOLCHAIN_DIR}/host/macos/usr/include)
set(CMAKE_FIND_ROOT_PATH ${kestrova_platform_dir}/sdk ${KESTROVA_TOOLCHAIN_DIR}/host/json
                         ${KESTROVA_TOOLCHAIN_DIR}/host/macos)
