# Debian's clang 19 with libc++ 19 on the build machine itself: the compiler and the C++ library of the
# macOS module, run here (the sanitizer build of scripts/test.sh, the constant-time check's clang builds).
include("${CMAKE_CURRENT_LIST_DIR}/clang-libcxx.cmake")
