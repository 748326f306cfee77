# What the release toolchain files share: the cached toolchain folder, the target architecture,
# LLVM's compiler and tools, and finding libraries and headers only in the toolchain's roots.
set(kestrova_llvm_version 22)

# Checks KESTROVA_TOOLCHAIN_DIR and KESTROVA_TARGET_ARCH (one of ARCHES) for OS, sets
# kestrova_platform_dir and the tools, and hands both settings on to CMake's test projects.
macro(kestrova_toolchain os arches)
  set(KESTROVA_TOOLCHAIN_DIR "${KESTROVA_TOOLCHAIN_DIR}" CACHE PATH "Folder printed by scripts/release-toolchain.sh")
  set(KESTROVA_TARGET_ARCH "${KESTROVA_TARGET_ARCH}" CACHE STRING "Target processor")
  set(kestrova_arches ${arches})
  if(NOT KESTROVA_TARGET_ARCH IN_LIST kestrova_arches)
    message(FATAL_ERROR "KESTROVA_TARGET_ARCH must be one of ${arches} (got \"${KESTROVA_TARGET_ARCH}\")")
  endif()
  set(kestrova_platform_dir ${KESTROVA_TOOLCHAIN_DIR}/${os}-${KESTROVA_TARGET_ARCH})
  if(NOT IS_DIRECTORY "${kestrova_platform_dir}")
    message(FATAL_ERROR "no ${os}-${KESTROVA_TARGET_ARCH} toolchain in \"${KESTROVA_TOOLCHAIN_DIR}\": "
                        "set KESTROVA_TOOLCHAIN_DIR to the folder that scripts/release-toolchain.sh prints")
  endif()
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTROVA_TOOLCHAIN_DIR KESTROVA_TARGET_ARCH)
  set(CMAKE_C_COMPILER clang-${kestrova_llvm_version})
  set(CMAKE_CXX_COMPILER clang++-${kestrova_llvm_version})
  set(CMAKE_ASM_COMPILER clang-${kestrova_llvm_version})
  set(CMAKE_AR llvm-ar-${kestrova_llvm_version})
  set(CMAKE_RANLIB llvm-ranlib-${kestrova_llvm_version})
  set(CMAKE_NM llvm-nm-${kestrova_llvm_version})
  set(CMAKE_STRIP llvm-strip-${kestrova_llvm_version})
  # Libraries, headers and CMake packages come only from the toolchain's roots, programs from here.
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()
