# Debian's clang 19 with LLVM's C++ library (libc++ 19), on the build machine itself: the compiler major and
# the C++ library of the macOS module, run here (the sanitizer build of scripts/test.sh). Everything C++ that
# is linked must use libc++ too: GoogleTest is compiled in the build folder from Debian's googletest sources.
# libc++ and libc++abi (one archive in Debian) are linked statically, so that the module loads into a
# Node.js that uses libstdc++ and the test programs need no libc++ at run time.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_ASM_COMPILER clang-19)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-stdlib=libc++ -static-libstdc++ -fuse-ld=lld")
endforeach()
set(KELDO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to compile with the build")
