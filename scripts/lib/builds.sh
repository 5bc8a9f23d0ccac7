# Sourced: the builds of the test stages, one function each, so that the stages (scripts/test.sh,
# scripts/cross/test_arm64.sh, scripts/cross/test_macos_arm64.sh) and the background lane of .ci/run
# (scripts/ci_prebuild.sh), which runs the later ones ahead while the earlier stages mostly wait, build the same
# thing into the same folder: a build the lane made is then only checked as up to date.
source scripts/lib/clang.sh
# Objects do not depend on the checkout's folder (test/support/paths.h), so the cache may ignore it.
export CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-16G}
# A warning in our own code fails the test and sanitizer builds (KELDO_WERROR).
keldo_test_build=(-DKELDO_TEST_BUILD=ON -DKELDO_BUILD_TESTS=ON -DKELDO_LINE_TABLES_ONLY=ON -DKELDO_WERROR=ON)

build_test() {
  env KELDO_BUILD_DIR=build-test bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo "${keldo_test_build[@]}"
}

# libsodium for the clang builds of the constant-time check: the macOS module's, built by clang 19 for the
# build's target (scripts/setup_ct_sodium.sh), not Debian's gcc-built archive.
keldo_ct_sodium() {  # [aarch64]
  local prefix
  prefix=$(bash scripts/setup_ct_sodium.sh "$@") || return 1
  echo "-DSODIUM_INCLUDE_DIR=$prefix/include"
  echo "-DSODIUM_STATIC_LIBRARY=$prefix/lib/libsodium.a"
}

# The constant-time check at -O3, where the optimiser sees furthest through a mask (clang 19 turned the OT
# extension's masks into branches at -O3 before they had barriers): Debian's clang 19 and libc++ 19 on x86-64,
# where memcheck runs at native speed, and only the executables whose code makes masks from secrets (the
# field's conditional swap and assignment, the OT extension and its PPRF), to keep it cheap. DWARF 4, which
# Valgrind 3.19 reads (CMakeLists.txt). The check at the module's -O2 runs on Arm (build_arm64_ct_clang).
keldo_ct_o3_executables=(keldo_core_ct_tests keldo_ecdsa_ct_tests)
build_ct_clang_o3() {
  local sodium
  sodium=$(keldo_ct_sodium) || return 1
  env KELDO_BUILD_DIR=build-ct-clang-o3 KELDO_TARGETS="${keldo_ct_o3_executables[*]}" bash scripts/build.sh \
    "-DCMAKE_TOOLCHAIN_FILE=$keldo_clang_toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O3 -g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O3 -g -DNDEBUG" \
    "${keldo_test_build[@]}" $sodium
}

# The sanitizer build is Debian's clang 19 with libc++ 19, the compiler and C++ library of the macOS
# module, which nothing here can run: its native tests and its module's JavaScript tests run our code as that
# compiler and library build it, and as the macOS module is built: RelWithDebInfo (-O2, C sources included) and
# one translation unit per target. An optimiser's fault shows at -O2 only (a thread-local's address kept across
# a co_await was one). It holds the fuzz harnesses' replay builds too.
build_sanitize() {
  env KELDO_BUILD_DIR=build-sanitize bash scripts/build.sh \
    "-DCMAKE_TOOLCHAIN_FILE=$keldo_clang_toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELDO_SANITIZE=ON "${keldo_test_build[@]}" -DKELDO_BUILD_FUZZ=ON -DKELDO_FUZZ_ENGINE=replay
}

# The freed-memory sweep is left to the x86-64 stages: what it checks (which heap blocks hold a secret when
# freed) is the same C++ on both machines, and under the emulator its life cycles would take most of the stage.
build_arm64() {
  env KELDO_BUILD_DIR=build-arm64 bash scripts/cross/build_arm64.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${keldo_test_build[@]}" -DKELDO_SECRET_SWEEP=OFF
}

# The constant-time check on the macOS module's compiler and library, on the Arm instruction set: clang 19 and
# libc++ 19 for Linux on 64-bit Arm (cmake/aarch64-linux-clang-libcxx.cmake) at the module's RelWithDebInfo
# (-O2, one translation unit per target, its hardening), which turns masks into branches where g++ does not.
# Only the executables with ConstantTime tests are built (keldo_ct_tests); DWARF 4, the marks from the
# sysroot's valgrind/memcheck.h, libsodium and OpenSSL built by that clang for Arm as the macOS module's are
# (scripts/setup_ct_sodium.sh, scripts/setup_ct_openssl.sh).
build_arm64_ct_clang() {
  local sodium openssl
  bash scripts/cross/setup_arm64.sh || return 1
  sodium=$(keldo_ct_sodium aarch64) || return 1
  openssl=$(bash scripts/setup_ct_openssl.sh) || return 1
  env KELDO_BUILD_DIR=build-arm64-ct-clang KELDO_TARGETS=keldo_ct_tests bash scripts/build.sh \
    "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/aarch64-linux-clang-libcxx.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${keldo_test_build[@]}" $sodium "-DOPENSSL_INCLUDE_DIR=$openssl/include" \
    "-DOPENSSL_CRYPTO_LIBRARY=$openssl/lib/libcrypto.a" "-DOPENSSL_SSL_LIBRARY=$openssl/lib/libssl.a"
}

# The Arm modules that ship, as scripts/release.sh builds them (its own function, folders and options): the Arm
# stages' module and select checks read these, not a module linked from test objects.
source scripts/release.sh
build_arm64_release() {
  release_build aarch64
}
build_macos() {
  release_build aarch64-macos
}
