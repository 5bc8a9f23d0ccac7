/*
 * Runs distributed key generation in process, then checks that the pieces of a threshold key can
 * be put back together into the private key. One party's share and the weighted parts of its peers
 * go into the combine step, and the result must map to the group public key, while a spoiled part
 * must be refused. The remaining tests start from a seed or scalar instead of shares: they check
 * the expansion to an Ed25519 share or a Ristretto secret, and sr25519 verification against known
 * answers.
 */
#include "frost/extraction.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "frost/frost_keygen.h"
#include "frost/frost_sign.h"
#include "frost/tests/frost_test_support.h"
#include "session/lagrange.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::arr;

using test::Outcome;
using test::PartyRun;

PrivateKeyInput input(PrivateKeyInput::Kind kind, const ByteArray<32>& bytes) {
  PrivateKeyInput in;
  in.kind = kind;
  in.bytes = SecretArray<32>(bytes);
  return in;
}

template <class S>
std::vector<typename S::KeyShare> keygen_shares(std::uint16_t t, std::uint16_t n) {
  using Share = typename S::KeyShare;
  PartyRun<Share> party = [t](PartyId, ExecutorHandle root) -> asio::awaitable<Outcome<Share>> {
    auto r = co_await fresh_keygen<S>(std::move(root), t);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  std::vector<Share> shares;
  // A failed party is left out, which would shift later shares away from index id − 1. The count
  // check below is not fatal, so callers must assert the size before indexing.
  for (auto& o : test::run_parties(test::ids_1_to(n), party))
    if (o) shares.push_back(std::move(*o));
  EXPECT_EQ(shares.size(), n);
  return shares;
}

// Party 1 combines with the weighted parts of the next t − 1 parties; `nudge` spoils one received part.
template <class S>
auto combine_at_party_1(const std::vector<typename S::KeyShare>& shares, bool nudge) {
  const std::uint16_t t = shares[0].threshold.value();
  std::vector<PartyId> ids;
  for (std::uint16_t i = 1; i <= t; ++i) ids.push_back(PartyId{i});
  std::vector<ExtractedPart> parts;
  for (std::uint16_t i = 2; i <= t; ++i) {
    ExtractedPart p;
    p.from = PartyId{i};
    // The weight depends on the whole id set, so parts made for one set don't fit another. For ids
    // {1, 2} the weights are 2 and −1, and the secret is 2·s1 − s2.
    p.part = lagrange_coefficient_ed25519(PartyId{i}, ids) * shares[i - 1].signing_share;
    // One extra unit in a part moves the sum by one, so its public point is off by one generator.
    // With t = 1 this loop has no rounds and the flag does nothing.
    if (nudge && i == t) p.part += Ed25519Scalar::one();
    parts.push_back(std::move(p));
  }
  const Ed25519Scalar own = lagrange_coefficient_ed25519(PartyId{1}, ids) * shares[0].signing_share;
  // The two combine functions return different types. The discarded branch takes no part in
  // deducing the return type, so this must stay a constexpr choice.
  if constexpr (std::is_same_v<S, Ed25519Suite>) {
    return combine_extracted_shares(shares[0], own, std::move(parts));
  } else {
    return combine_extracted_shares_ristretto(shares[0], own, std::move(parts));
  }
}

template <class S>
class Combine : public ::testing::Test {};
using Suites = ::testing::Types<Ed25519Suite, RistrettoSuite>;
TYPED_TEST_SUITE(Combine, Suites);

TYPED_TEST(Combine, WeightedPartsOpenTheKeyAndASpoiledPartIsRefused) {
  using S = TypeParam;
  for (auto [t, n] : {std::pair<std::uint16_t, std::uint16_t>{1, 2}, {2, 3}, {3, 3}}) {
    SCOPED_TRACE("t=" + std::to_string(t));
    const auto shares = keygen_shares<S>(t, n);
    ASSERT_EQ(shares.size(), n);
    auto ok = combine_at_party_1<S>(shares, false);
    ASSERT_TRUE(ok.has_value());
    // The Ed25519 result carries a chain code beside the secret, whereas the Ristretto result is
    // the bare scalar.
    if constexpr (std::is_same_v<S, Ed25519Suite>) {
      EXPECT_EQ(Ed25519Point::mul_base(ok->secret), shares[0].group_public_key);
      EXPECT_EQ(ok->chain_code, shares[0].chain_code);
    } else {
      EXPECT_EQ(RistrettoPoint::mul_base(*ok), shares[0].group_public_key);
    }
    if (t > 1) {
      auto bad = combine_at_party_1<S>(shares, true);
      ASSERT_FALSE(bad.has_value());
      EXPECT_EQ(bad.error().display(), "The private key is invalid");
    }
  }
}

TEST(ExpandEd25519Secret, SeedGivesTheRfc8032KeyAndSigns) {
  // RFC 8032 test 1.
  const auto seed = arr<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  // An arbitrary non-zero pattern, so that a chain code left at zero would show up below.
  ByteArray<32> chain{};
  chain.fill(7);
  auto share = expand_ed25519_secret(input(PrivateKeyInput::Kind::Seed, seed), chain);
  ASSERT_TRUE(share.has_value());
  EXPECT_EQ(to_hex(share->group_public_key.to_bytes()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(share->chain_code, chain);
  EXPECT_EQ(share->party_id, PartyId{1});
  EXPECT_EQ(share->threshold.value(), 1);
  // The scalar input of the same key gives the same share.
  auto again = expand_ed25519_secret(input(PrivateKeyInput::Kind::Scalar, share->signing_share.to_bytes().bytes()), chain);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *share);
  // A zero scalar is refused; its public key would be the identity.
  EXPECT_FALSE(expand_ed25519_secret(input(PrivateKeyInput::Kind::Scalar, ByteArray<32>{}), chain).has_value());
  ByteArray<32> too_big{};
  // All ones is far above the group order, so the input must be refused rather than reduced to a
  // smaller scalar.
  too_big.fill(0xff);
  EXPECT_FALSE(expand_ed25519_secret(input(PrivateKeyInput::Kind::Scalar, too_big), chain).has_value());
}

TEST(ExpandMiniSecret, KnownSr25519PublicKeys) {
  KELDO_REQUIRE_VECTORS(text, "sr25519_known_answers.json");
  const auto j = nlohmann::json::parse(text);
  // Without this, an empty list would let the test pass with nothing compared.
  ASSERT_FALSE(j["from_seed"].empty());
  for (const auto& v : j["from_seed"]) {
    const auto mini = arr<32>(v["mini_secret"].get<std::string>());
    auto s = expand_mini_secret(input(PrivateKeyInput::Kind::Seed, mini));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(to_hex(RistrettoPoint::mul_base(*s).to_bytes()), v["public_key"].get<std::string>());
    // Clamping keeps the top byte of the Ed25519 scalar between 64 and 127. Dividing by the
    // cofactor 8 brings it to 8 through 15, as 64 / 8 = 8 and 127 / 8 gives 15.
    const std::uint8_t top = s->to_bytes().bytes()[31];
    EXPECT_GE(top, 8);
    EXPECT_LE(top, 15);
    // Eight times the mini-secret scalar is the Ed25519 expansion of the same seed.
    EXPECT_TRUE(Ed25519Scalar::from_u64(8) * *s == ed25519_seed_scalar(SecretArray<32>(mini)));
  }
  ByteArray<32> too_big{};
  too_big.fill(0xff);
  EXPECT_FALSE(expand_mini_secret(input(PrivateKeyInput::Kind::Scalar, too_big)).has_value());
}

TEST(Sr25519Verify, KnownAnswers) {
  KELDO_REQUIRE_VECTORS(text, "sr25519_known_answers.json");
  const auto j = nlohmann::json::parse(text);
  int checked = 0;
  for (const auto& v : j["verify"]) {
    // The verify call below takes no context argument, so entries for other contexts can't be
    // checked through it.
    if (v["context"].get<std::string>() != "substrate" || !v.contains("message_ascii")) continue;
    ByteArray<32> key{};
    if (v.contains("public_key")) {
      key = arr<32>(v["public_key"].get<std::string>());
    } else {
      auto s = expand_mini_secret(input(PrivateKeyInput::Kind::Seed,
                                        arr<32>(v["public_key_from_mini_secret"].get<std::string>())));
      ASSERT_TRUE(s.has_value());
      key = RistrettoPoint::mul_base(*s).to_bytes();
    }
    const std::string m = v["message_ascii"];
    const bool valid = verify_sr25519_signature(arr<64>(v["signature"].get<std::string>()), key,
                                                ByteSpan(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()));
    EXPECT_EQ(valid, v["expected"].get<bool>()) << v["source"].get<std::string>();
    ++checked;
  }
  // Guards against the filter above skipping the whole list.
  EXPECT_GE(checked, 1);
}

}  // namespace
}  // namespace keldo
