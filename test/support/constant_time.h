#pragma once
// The constant-time check's controls (checks/ct_memcheck/ct_memcheck.sh). Each runs under memcheck with its executable's
// other ConstantTime tests, and the stage fails unless memcheck reports it, from within the helper below that
// it calls: a check that reports nothing on them checks nothing.
// - KELDO_BRANCH_ON_SECRET_CONTROL() defines ConstantTimeControl.BranchOnSecretIsReported, a branch on a
//   marked secret, in the test executable that uses it (every executable with ConstantTime tests does, so
//   that each one's build is shown to carry the marks);
// - expect_secret() asks memcheck whether bytes that the product itself marks (a generator's output, a
//   received private body) are still undefined: with the product's mark gone, memcheck has nothing to say.

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/random.h"
#include "core/secret_marking.h"
#include "test/support/memcheck_test_markers.h"

namespace keldo::test {

// A comparison that returns at the first difference, as a careless check of a key would.
[[gnu::noinline]] inline bool equal_until_first_difference(const std::uint8_t* a, const std::uint8_t* b,
                                                          std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Compares a marked random key with a copy that differs in its last bit, branching on every byte. Not inlined,
// as expect_secret: the stage finds it in the report's stack.
[[gnu::noinline]] inline bool branch_on_marked_secret() {
  const SecretArray<32> key(random_array<32>());
  ByteArray<32> guess = key.bytes();
  guess[31] ^= 1;
  ct::secret(key);
  const bool equal = equal_until_first_difference(key.data(), guess.data(), key.size());
  ct::declassify(key);
  return equal;
}

// Under memcheck, reports the bytes if any is undefined (as a client check, which the stage looks for), and
// then makes them defined so that the test goes on; elsewhere it does nothing.
[[gnu::noinline]] inline void expect_secret(const void* data, std::size_t size) {
#if defined(KELDO_CT_CHECKS) && __has_include(<valgrind/memcheck.h>)
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(data, size);
#endif
  KELDO_DECLASSIFY(data, size);
}

}  // namespace keldo::test

#define KELDO_BRANCH_ON_SECRET_CONTROL()                         \
  TEST(ConstantTimeControl, BranchOnSecretIsReported) {          \
    EXPECT_FALSE(::keldo::test::branch_on_marked_secret());      \
  }
