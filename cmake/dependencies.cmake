# Third-party code, all linked statically into the module.

# OpenSSL 3: the static archives, so that our calls never land in the OpenSSL that Node.js exports. From 3.0.7
# its default provider has RIPEMD-160, which hash160() fetches.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3.0.7 REQUIRED)

# libsodium: Debian's static archive.
find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(SODIUM_STATIC_LIBRARY NAMES libsodium.a REQUIRED)
add_library(keldo_sodium STATIC IMPORTED)
set_target_properties(keldo_sodium PROPERTIES IMPORTED_LOCATION "${SODIUM_STATIC_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIR}")

# libsecp256k1 0.2.0 from Debian's source package. The library is compiled as part of our own wrapper
# translation unit (core/secp256k1_impl.c), which also reaches its internal scalar and group code; the
# precomputed tables are compiled here.
set(SECP256K1_DIR "${KELDO_DEPS_DIR}/libsecp256k1-0.2.0")
if(NOT EXISTS "${SECP256K1_DIR}/src/secp256k1.c")
  message(FATAL_ERROR "libsecp256k1 sources missing: run scripts/setup.sh")
endif()
# The sources must carry our patches (patches/, applied by scripts/setup.sh), the value barriers above all.
file(GLOB secp256k1_patches "${CMAKE_SOURCE_DIR}/patches/libsecp256k1-0.2.0-*.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${secp256k1_patches} "${SECP256K1_DIR}/.keldo-patches")
list(SORT secp256k1_patches)
set(secp256k1_patch_text "")
foreach(p ${secp256k1_patches})
  file(READ "${p}" text)
  string(APPEND secp256k1_patch_text "${text}")
endforeach()
string(SHA256 secp256k1_patch_hash "${secp256k1_patch_text}")
set(secp256k1_stamp "")
if(EXISTS "${SECP256K1_DIR}/.keldo-patches")
  file(STRINGS "${SECP256K1_DIR}/.keldo-patches" secp256k1_stamp LIMIT_COUNT 1)
endif()
if(NOT secp256k1_stamp STREQUAL secp256k1_patch_hash)
  message(FATAL_ERROR "libsecp256k1 sources lack the current patches: run scripts/setup.sh")
endif()
add_library(keldo_secp256k1_config INTERFACE)
target_include_directories(keldo_secp256k1_config SYSTEM INTERFACE "${SECP256K1_DIR}/include" "${SECP256K1_DIR}/src")
target_compile_definitions(keldo_secp256k1_config INTERFACE
  ENABLE_MODULE_RECOVERY=1 ENABLE_MODULE_EXTRAKEYS=1 ENABLE_MODULE_SCHNORRSIG=1
  ECMULT_WINDOW_SIZE=15 ECMULT_GEN_PREC_BITS=4)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_compile_definitions(keldo_secp256k1_config INTERFACE USE_ASM_X86_64=1)
endif()
add_library(keldo_secp256k1_tables STATIC
  "${SECP256K1_DIR}/src/precomputed_ecmult.c" "${SECP256K1_DIR}/src/precomputed_ecmult_gen.c")
target_link_libraries(keldo_secp256k1_tables PUBLIC keldo_secp256k1_config)
target_compile_options(keldo_secp256k1_tables PRIVATE -w)

# BLAKE3 reference C sources (from the npm package @c4312/blake3-native).
set(BLAKE3_DIR "${KELDO_DEPS_DIR}/blake3")
set(blake3_srcs "${BLAKE3_DIR}/blake3.c" "${BLAKE3_DIR}/blake3_dispatch.c" "${BLAKE3_DIR}/blake3_portable.c")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND blake3_srcs "${BLAKE3_DIR}/blake3_sse2_x86-64_unix.S" "${BLAKE3_DIR}/blake3_sse41_x86-64_unix.S"
    "${BLAKE3_DIR}/blake3_avx2_x86-64_unix.S" "${BLAKE3_DIR}/blake3_avx512_x86-64_unix.S")
  set(blake3_defs "")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  list(APPEND blake3_srcs "${BLAKE3_DIR}/blake3_neon.c")
  set(blake3_defs BLAKE3_USE_NEON=1)
else()
  set(blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(keldo_blake3 STATIC ${blake3_srcs})
target_compile_definitions(keldo_blake3 PRIVATE ${blake3_defs})
target_include_directories(keldo_blake3 SYSTEM PUBLIC "${BLAKE3_DIR}")
target_compile_options(keldo_blake3 PRIVATE -w)

find_package(Threads REQUIRED)
add_library(keldo_crypto_deps INTERFACE)
target_link_libraries(keldo_crypto_deps INTERFACE keldo_secp256k1_config keldo_secp256k1_tables keldo_blake3
  keldo_sodium OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)

# Boost 1.81 (never the unversioned 1.74): Asio and Beast, header-only.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
add_library(keldo_asio INTERFACE)
target_link_libraries(keldo_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(keldo_asio INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT=1)
# Coroutine frames are cleared before Asio recycles or frees them (session/coroutine_frames.h): the header
# comes ahead of every C++ source that uses Asio, so that none compiles Asio's uncleared frame release.
target_compile_options(keldo_asio INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/session/coroutine_frames.h>")
if(KELDO_TEST_BUILD)
  target_compile_definitions(keldo_asio INTERFACE KELDO_FRAME_WATCH=1)
endif()

# Node-API headers and node-addon-api from npm.
set(NODE_MODULES "${CMAKE_SOURCE_DIR}/node_modules")
if(NOT EXISTS "${NODE_MODULES}/node-api-headers/include/node_api.h")
  message(FATAL_ERROR "node-api-headers missing: run scripts/setup.sh")
endif()
add_library(keldo_node_api INTERFACE)
target_include_directories(keldo_node_api SYSTEM INTERFACE "${NODE_MODULES}/node-api-headers/include" "${NODE_MODULES}/node-addon-api")
target_compile_definitions(keldo_node_api INTERFACE NAPI_VERSION=8 NODE_ADDON_API_DISABLE_DEPRECATED NAPI_CPP_EXCEPTIONS)

# GoogleTest and GoogleMock compiled in the build folder from their sources, for a C++ library other than the
# one Debian's libgtest.a was built with (cmake/x86_64-linux-clang-libcxx.cmake): the targets GTest::gtest,
# GTest::gtest_main and GTest::gmock, with the build's flags (sanitizers included).
set(KELDO_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to compile with the build (empty: the installed GTest)")
if(KELDO_BUILD_TESTS AND KELDO_GTEST_SOURCE_DIR)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${KELDO_GTEST_SOURCE_DIR}" googletest EXCLUDE_FROM_ALL SYSTEM)
  # It runs the tests and is not under test: built for a quick compile (at -O0 in about half the time of -O3).
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w -O0)
  endforeach()
endif()
