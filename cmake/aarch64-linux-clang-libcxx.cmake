# clang 19 with libc++ 19 for Linux on 64-bit Arm: the macOS module's compiler and C++ library on the Arm
# instruction set, for the constant-time check on clang's Arm code (build_arm64_ct_clang). The sysroot is the
# g++ cross build's, with Debian's arm64 libc++ unpacked into it: its headers and archives, not the build
# machine's, and the sysroot's GCC for the start files and the unwinder.
# The processor is clang's default for the target, Armv8.0-A, not the Apple M1 that the macOS module is
# compiled for: with the M1's instructions clang signs returns with retaa and loads with ldapr, which
# Valgrind 3.19's arm64 memcheck cannot decode (and without pointer authentication the returns go unsigned).
include("${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-sysroot.cmake")
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET aarch64-linux-gnu)
endforeach()
# The sysroot's libc++ headers, not those next to the compiler (the build machine's package).
set(keldo_libcxx_compile_flags "-nostdinc++ -isystem ${KELDO_ARM64_SYSROOT}/usr/lib/llvm-19/include/c++/v1")
set(keldo_libcxx_link_flags "-L${KELDO_ARM64_SYSROOT}/usr/lib/llvm-19/lib")
include("${CMAKE_CURRENT_LIST_DIR}/clang-libcxx.cmake")
