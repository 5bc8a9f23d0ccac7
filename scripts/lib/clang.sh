# Sourced: Debian's clang 19 and LLVM's C++ library 19 (the compiler and C++ library of the macOS module),
# which build the sanitizer build and the fuzz replay through cmake/x86_64-linux-clang-libcxx.cmake, and the
# same clang, which builds the libFuzzer harnesses; LLVM 19's tools for its archiver (the clang-built
# libsodium). GoogleTest comes as Debian's sources (googletest), compiled against libc++ in each build folder.
keldo_clang_packages=(clang-19 lld-19 llvm-19 libc++-19-dev libc++abi-19-dev libclang-rt-19-dev googletest)
keldo_clang_toolchain=cmake/x86_64-linux-clang-libcxx.cmake
keldo_clang_cc=clang-19
keldo_clang_cxx=clang++-19

# The shared AddressSanitizer runtime (UndefinedBehaviorSanitizer included), which Node.js preloads to load
# a sanitizer build's module.
keldo_asan_runtime() {
  "$keldo_clang_cc" -print-file-name=libclang_rt.asan-x86_64.so
}
