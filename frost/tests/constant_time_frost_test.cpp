// FROST signing over each suite with every party's secrets marked for the constant-time check: the signing
// shares as the test gives them, the nonces (and the key generation's coefficients) where the generator
// draws them. Under memcheck any branch or table index on them is reported; elsewhere the marks do nothing.
// The signature is checked with a verifier that is not ours where there is one.
#include <gtest/gtest.h>
#include <sodium.h>

#include "core/secret_marking.h"
#include "frost/frost_bip340.h"
#include "frost/frost_keygen.h"
#include "frost/frost_sign.h"
#include "frost/tests/frost_test_support.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using test::Outcome;
using test::PartyRun;

// Shares of a fresh key for parties 1..n, t needed, with the signing shares marked.
template <class Sig>
std::vector<typename Sig::KeyShare> marked_frost_shares(std::uint16_t t, std::uint16_t n) {
  using Share = typename Sig::KeyShare;
  std::vector<Share> shares;
  if constexpr (std::is_same_v<Share, KeyShareCore>) {
    shares = test::deal_secp256k1(t, n, true);  // an odd key: the signing negates the shares
    for (Share& s : shares) ct::secret(s.secret_share);
  } else {
    PartyRun<Share> party = [t](PartyId, ExecutorHandle root) -> asio::awaitable<Outcome<Share>> {
      auto r = co_await fresh_keygen<typename Sig::Group>(std::move(root), t);
      if (!r) co_return fail(r.error().display());
      co_return std::move(*r);
    };
    for (auto& o : test::run_parties(test::ids_1_to(n), party)) {
      EXPECT_TRUE(o.has_value());
      if (o) shares.push_back(std::move(*o));
    }
    for (Share& s : shares) ct::secret(s.signing_share);
  }
  return shares;
}

bool verified_elsewhere(const ByteArray<64>& sig, const FrostEd25519KeyShare& share, const Bytes& message) {
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(),
                                     share.group_public_key.to_bytes().data()) == 0;
}
bool verified_elsewhere(const ByteArray<64>& sig, const FrostSr25519KeyShare& share, const Bytes& message) {
  return verify_sr25519_signature(sig, share.group_public_key.to_bytes(), message);
}
bool verified_elsewhere(const ByteArray<64>& sig, const KeyShareCore& share, const Bytes& message) {
  return test::libsecp256k1_bip340_valid(sig, share.public_key, message);
}

template <class Sig>
class ConstantTimeFrost : public ::testing::Test {};
using ConstantTimeSigningSuites = ::testing::Types<Ed25519Signing, Sr25519Signing, Bip340Signing>;
TYPED_TEST_SUITE(ConstantTimeFrost, ConstantTimeSigningSuites);

TYPED_TEST(ConstantTimeFrost, Sign2of3) {
  using Sig = TypeParam;
  const auto shares = marked_frost_shares<Sig>(2, 3);
  ASSERT_EQ(shares.size(), 3u);
  const Bytes message = test::text("constant time");
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    auto r = co_await frost_sign<Sig>(std::move(root), shares[id.value - 1], message);
    if (!r) co_return fail(r.error().display());
    co_return *r;
  };
  auto outcomes = test::run_parties({PartyId{1}, PartyId{3}}, party);
  ASSERT_EQ(outcomes.size(), 2u);
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(*o, *outcomes[0]);
  }
  EXPECT_TRUE(verified_elsewhere(*outcomes[0], shares[0], message));
}

}  // namespace
}  // namespace keldo
