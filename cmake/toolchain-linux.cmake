# Static Linux release builds: clang 22 and lld against a musl sysroot with LLVM's libc++ and
# compiler-rt, built by scripts/release-toolchain.sh; programs are static PIE executables.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux.cmake -DKESTROVA_TARGET_ARCH=aarch64 \
#         -DKESTROVA_TOOLCHAIN_DIR="$(bash scripts/release-toolchain.sh)" ...
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
kestrova_toolchain(linux "x86_64;aarch64")

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KESTROVA_TARGET_ARCH})
set(CMAKE_SYSROOT ${kestrova_platform_dir}/sysroot)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET ${KESTROVA_TARGET_ARCH}-unknown-linux-musl)
  set(CMAKE_${lang}_FLAGS_INIT "-resource-dir=${kestrova_platform_dir}/resource")
endforeach()
string(APPEND CMAKE_CXX_FLAGS_INIT " -stdlib=libc++")
# Static PIE keeps address randomisation; its one cost is the start-up relocation of every pointer
# in the data. Dropping unreferenced sections and folding identical functions (those whose address
# is never taken) removes some of those pointers and a twentieth of the binary. Packed relative
# relocations (-z pack-relative-relocs) would shrink the table further, but musl 1.2.3 cannot
# apply them.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fuse-ld=lld --rtlib=compiler-rt --unwindlib=libunwind -static-pie -Wl,--gc-sections -Wl,--icf=safe")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Beside the sysroot only nlohmann_json, taken from the build machine.
set(CMAKE_FIND_ROOT_PATH ${KESTROVA_TOOLCHAIN_DIR}/host/json)
# The sysroot holds only static libraries; FindOpenSSL then also links what libcrypto needs.
set(OPENSSL_USE_STATIC_LIBS TRUE)
