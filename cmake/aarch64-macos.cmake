# Cross build for macOS on 64-bit Arm (11.0 and later) with Debian's clang 19 and Zig 0.14's libc++ 19, which
# scripts/cross/setup_macos_arm64.sh installs with the static OpenSSL and libsodium and macOS 11's libSystem
# stub (KELDO_ZIG_DIR, KELDO_MACOS_PREFIXES, KELDO_LIBSYSTEM_TBD); Debian's ld64.lld-19 links the modules
# (scripts/cross/macos_link.sh, set in aarch64-macos-implicit.cmake). The compiler wrappers in Zig's bin/
# name the target, the processor and the header folders.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)

set(KELDO_ZIG_DIR "" CACHE PATH "The Zig install of scripts/cross/setup_macos_arm64.sh")
set(KELDO_MACOS_PREFIXES "" CACHE STRING "The folders of the libraries built for macOS (OpenSSL, libsodium, GoogleTest)")
set(KELDO_LIBSYSTEM_TBD "" CACHE FILEPATH "The libSystem stub of macOS 11 that modules link against")
if(NOT KELDO_ZIG_DIR OR NOT KELDO_LIBSYSTEM_TBD)
  message(FATAL_ERROR "KELDO_ZIG_DIR or KELDO_LIBSYSTEM_TBD is not set: build with scripts/cross/build_macos_arm64.sh")
endif()
# try_compile projects get the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELDO_ZIG_DIR KELDO_MACOS_PREFIXES KELDO_LIBSYSTEM_TBD)

set(CMAKE_C_COMPILER "${KELDO_ZIG_DIR}/bin/cc")
set(CMAKE_CXX_COMPILER "${KELDO_ZIG_DIR}/bin/c++")
set(CMAKE_ASM_COMPILER "${KELDO_ZIG_DIR}/bin/cc")
# The compilers are Debian's clang, which has no linker for macOS: Zig's driver links executables (the test
# executables of --tests, and CMake's own probes), as it did when it was the compiler too.
set(CMAKE_C_LINK_EXECUTABLE
  "${KELDO_ZIG_DIR}/bin/zig-cc <FLAGS> <CMAKE_C_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE
  "${KELDO_ZIG_DIR}/bin/zig-c++ <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_AR "${KELDO_ZIG_DIR}/bin/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${KELDO_ZIG_DIR}/bin/ranlib" CACHE FILEPATH "")
# The target's minimum version comes from the wrappers' -target; no SDK folder, no -arch.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")

# Libraries and their headers come from the macOS builds only; programs (node, the code generators) from the
# host. CMake packages are looked for in the macOS builds first (GoogleTest), then on the host, which has
# Boost's (its headers are the same on every platform).
set(CMAKE_FIND_ROOT_PATH ${KELDO_MACOS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The host's multiarch folder is not searched for a Darwin target.
file(GLOB keldo_host_boost "/usr/lib/*/cmake/Boost-1.81.0")
if(keldo_host_boost)
  list(GET keldo_host_boost 0 keldo_host_boost)
  set(Boost_DIR "${keldo_host_boost}" CACHE PATH "")
endif()

# The host's /usr/include holds glibc's headers, which must never come ahead of the macOS ones: it is named
# as a system folder the compiler already has (so CMake drops Boost's -isystem /usr/include), and only the
# header-only libraries taken from it are searched, after the compiler's own folders.
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/aarch64-macos-implicit.cmake")

# The test executables cannot run here: GoogleTest's discovery waits until CTest runs them.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
