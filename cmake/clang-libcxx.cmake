# Debian's clang 19 with LLVM's C++ library (libc++ 19), the compiler and the C++ library of the macOS
# module, for the toolchain files that build with them (x86_64-linux-clang-libcxx.cmake on the build machine,
# aarch64-linux-clang-libcxx.cmake for Linux on 64-bit Arm). Everything C++ that is linked must use libc++
# too: GoogleTest is compiled in the build folder from Debian's googletest sources. libc++ and libc++abi (one
# archive in Debian) are linked statically, so that the module loads into a Node.js that uses libstdc++ and
# the test programs need no libc++ at run time. A toolchain file whose libc++ is not the compiler's own sets
# keldo_libcxx_compile_flags (its headers, in place of -stdlib) and keldo_libcxx_link_flags (its archives)
# before including this one.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_ASM_COMPILER clang-19)
if(NOT DEFINED keldo_libcxx_compile_flags)
  set(keldo_libcxx_compile_flags -stdlib=libc++)
endif()
set(CMAKE_CXX_FLAGS_INIT "${keldo_libcxx_compile_flags}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-stdlib=libc++ -static-libstdc++ -fuse-ld=lld ${keldo_libcxx_link_flags}")
endforeach()
set(KELDO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to compile with the build")
