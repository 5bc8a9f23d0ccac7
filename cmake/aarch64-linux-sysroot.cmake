# Linux on 64-bit Arm with the sysroot that scripts/cross/setup_arm64.sh unpacks, for the cross toolchain files
# (aarch64-linux-gnu.cmake, aarch64-linux-clang-libcxx.cmake), which name the compilers. --sysroot puts the
# sysroot's include folders where the compiler would otherwise search the host's /usr/include (and with it
# the host's OpenSSL headers).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

get_filename_component(keldo_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KELDO_ARM64_SYSROOT "${keldo_source_root}/.deps/sysroot-arm64" CACHE PATH "The unpacked arm64 Debian sysroot")
set(CMAKE_SYSROOT "${KELDO_ARM64_SYSROOT}")

# Libraries, headers and CMake packages come from the sysroot only; programs (node, the code generators)
# from the host.
set(CMAKE_FIND_ROOT_PATH "${KELDO_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test programs (and GoogleTest's discovery) through qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR "${keldo_source_root}/scripts/cross/qemu-aarch64.sh")

# The sysroot's include folders are the compiler's own: a -isystem for them (from a found package) would put
# them ahead of the C++ library's headers. The compiler's list is also read back from its output, where a
# compiler launcher that rewrites paths (ccache with a base directory) can leave them out, so they are named
# here after each project() as well.
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu-implicit.cmake")
