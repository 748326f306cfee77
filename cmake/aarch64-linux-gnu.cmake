# Cross build for linux-arm64 with Debian's g++-aarch64-linux-gnu. libcurl and libcrypto are
# opened at run time, so nothing of theirs is linked: only their headers are read, for the types
# and constants of the few entry points. The build machine's copies serve (both are 64-bit
# little-endian Linux, where these headers agree); they are searched after the target's own
# include folders, so arm64 copies win where Debian's arm64 -dev packages are installed, and the
# C library's headers always come from the target. nlohmann_json is header-only and found among
# the build machine's packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

execute_process(COMMAND gcc -print-multiarch OUTPUT_VARIABLE host_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(host_multiarch)
  set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include/${host_multiarch}")
endif()
