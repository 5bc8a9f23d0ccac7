// Signing with every party's secrets marked for the constant-time check: the key shares here, and
// everything the parties draw (nonces, multiplication masks, OT choices) where the generator marks it.
// Under memcheck any branch or table index on them is reported; elsewhere the marks do nothing.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "core/secret_marking.h"
#include "ecdsa/tests/sign_support.h"

namespace keldo {
namespace {

TEST(ConstantTimeEcdsa, Sign2of2) {
  auto shares = test::deal_key(2, 2);
  for (auto& [id, core] : shares) ct::secret(core.secret_share);
  const ByteArray<32> hash = blake3(as_bytes("constant time"));
  test::TestRuntime rt;
  const auto outcomes = test::run_signing(rt, {PartyId{1}, PartyId{2}}, shares, hash);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], outcomes[1]);
  EXPECT_FALSE(test::is_failure(outcomes[0])) << outcomes[0];
}

}  // namespace
}  // namespace keldo
