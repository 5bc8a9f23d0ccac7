/*
 * Runs the BIP-340 forms of key generation, refresh, extraction, import and reshare as multi-party
 * sessions and checks that the group key survives them. A lambda called with each party's id
 * chooses that party's protocol and input, and run_session hands back one outcome per party, in id
 * order. The shares inside are then combined and held against the public key, or against the
 * imported scalar itself. Shares from one session feed the next, so sizes and outcomes are
 * asserted before anything is indexed or dereferenced.
 */
#include "ecdsa/bip340_key.h"

#include <gtest/gtest.h>

#include "ecdsa/tests/keygen_test_support.h"

namespace keldo {
namespace {

using test::count;
using Bip340KeygenOutcome = Result<KeyShareCore, bip340::KeygenError>;
using Bip340ShareOutcome = Result<KeyShareCore, bip340::RefreshError>;

// Runs a t-of-n key generation and returns the shares with party id at index id − 1. An outcome
// has two layers, the party's run and the protocol's own Result, and a failure in either gives an
// empty vector. Callers therefore check the size before they index.
std::vector<KeyShareCore> bip340_shares(std::uint16_t n, std::uint16_t t) {
  auto outcomes = test::run_session<Bip340KeygenOutcome>(test::ids_1_to(n), [t](PartyId, ExecutorHandle h)
                                                                          -> asio::awaitable<Bip340KeygenOutcome> {
    co_return co_await bip340::bip340_keygen(std::move(h), count(t));
  });
  std::vector<KeyShareCore> out;
  for (auto& o : outcomes) {
    if (!o || !*o) return {};
    out.push_back(**o);
  }
  return out;
}

TEST(Bip340Key, KeygenRefreshAndExtractKeepTheXOnlyKey) {
  const auto shares = bip340_shares(3, 2);
  ASSERT_EQ(shares.size(), 3u);
  // The key-generation sub-session is the BIP-340 child, so its chain code is that child's.
  const UcTag child = child_uc_tag(root_uc_tag(), UcLabel::text(bip340::KEYGEN_LABEL));
  EXPECT_EQ(shares[0].chain_code, child_uc_tag(child, UcLabel::text("BIP32 Chaincode")).bytes);
  // At threshold 2 two shares are enough; parties 1 and 3 are taken, so the ids are not
  // consecutive.
  std::vector<const KeyShareCore*> two = {&shares[0], &shares[2]};
  EXPECT_TRUE(test::opens_to(test::combine(two), shares[0].public_key));

  auto refreshed = test::run_session<Bip340ShareOutcome>(test::ids_1_to(3), [&shares](PartyId id, ExecutorHandle h)
                                                                          -> asio::awaitable<Bip340ShareOutcome> {
    co_return co_await bip340::bip340_refresh(std::move(h), shares[id.value - 1]);
  });
  std::vector<KeyShareCore> fresh;
  for (auto& o : refreshed) {
    ASSERT_TRUE(o && *o);
    fresh.push_back(**o);
  }
  // Compares x alone, which P and −P have in common, so this line says nothing about the parity of
  // y.
  for (const auto& s : fresh) EXPECT_EQ(bip340::x_only_key(s.public_key), bip340::x_only_key(shares[0].public_key));

  using ExtractOutcome = Result<std::optional<ExtendedPrivateKey>, bip340::ExtractError>;
  const std::vector<PartyId> pair = {PartyId{1}, PartyId{2}};
  auto extracted = test::run_session<ExtractOutcome>(pair, [&fresh](PartyId id, ExecutorHandle h)
                                                               -> asio::awaitable<ExtractOutcome> {
    co_return co_await bip340::bip340_extract(std::move(h), fresh[id.value - 1], PartyId{2});
  });
  ASSERT_EQ(extracted.size(), 2u);
  // Party 2 is the recipient and sits at index 1. Three layers are tested in turn: the run, the
  // protocol's Result, and the optional that holds the key. The next line needs all three before
  // it dereferences three times.
  ASSERT_TRUE(extracted[1] && *extracted[1] && **extracted[1]);
  EXPECT_TRUE(test::opens_to((***extracted[1]).secret_key, shares[0].public_key));
}

// Import of x = 1 (G, even y) and x = n − 1 (−G, odd y): the recipients accept either parity from the x-only
// key, a wrong x-only key is refused and shown as 32 numbers, and the importer succeeds regardless.
TEST(Bip340Key, ImportChecksTheXOnlyKeyOfEitherParity) {
  struct Case {
    Secp256k1Scalar x;
    bool corrupt_expected;
  };
  const std::vector<Case> cases = {{Secp256k1Scalar::one(), false}, {-Secp256k1Scalar::one(), false},
                                   {Secp256k1Scalar::one(), true}};
  for (const Case& c : cases) {
    const Secp256k1Point key = Secp256k1Point::mul_base(c.x);
    ByteArray<32> expected = bip340::x_only_key(key);
    // Flips the lowest bit of the big-endian x; for G the last byte goes from 0x98 to 0x99. Only
    // the new parties are given this value. Party 1 works from c.x, which is why its outcome is
    // asserted the same way in all cases.
    if (c.corrupt_expected) expected[31] ^= 1;
    const ByteArray<32> chain_code{};
    auto outcomes = test::run_session<Bip340ShareOutcome>(test::ids_1_to(3), [&](PartyId id, ExecutorHandle h)
                                                                           -> asio::awaitable<Bip340ShareOutcome> {
      // Party 1 brings the whole key; parties 2 and 3 start with no share and know only the x-only
      // key, the chain code and the threshold.
      if (id == PartyId{1}) {
        co_return co_await bip340::bip340_import_private_key(std::move(h), c.x, chain_code, count(2));
      }
      co_return co_await bip340::bip340_reshare_new_party(std::move(h), expected, chain_code, count(2));
    });
    ASSERT_EQ(outcomes.size(), 3u);
    ASSERT_TRUE(outcomes[0] && *outcomes[0]);
    EXPECT_EQ((*outcomes[0])->public_key, key);
    for (std::size_t i : {1u, 2u}) {
      // Only the outer layer is asserted here, because in the corrupted case the inner Result has
      // to be an error.
      ASSERT_TRUE(outcomes[i]);
      if (!c.corrupt_expected) {
        ASSERT_TRUE(*outcomes[i]) << outcomes[i]->error().display();
        EXPECT_EQ((*outcomes[i])->public_key, key);
        continue;
      }
      ASSERT_FALSE(*outcomes[i]);
      std::string shown = "[";
      // The bytes appear in decimal, separated by a comma and a space, with none before the first.
      // They are the corrupted bytes the party was given, so for G the list ends in 153 (0x99).
      for (std::size_t k = 0; k < 32; ++k) shown += (k ? ", " : "") + std::to_string(expected[k]);
      EXPECT_EQ(outcomes[i]->error().display(), "Malformed Public Key `" + shown + "]`");
    }
    if (!c.corrupt_expected) {
      // The two recipients rebuild the key without the importer's share. The result must equal c.x
      // exactly, so for x = n − 1 a negated key, which has the same x-only form, would not pass.
      std::vector<const KeyShareCore*> two = {&**outcomes[1], &**outcomes[2]};
      EXPECT_TRUE(test::combine(two) == c.x);
    }
  }
}

// Share holders keep their key under a new threshold; a new party joins with the x-only key.
TEST(Bip340Key, ReshareWithANewParty) {
  const auto shares = bip340_shares(2, 2);
  ASSERT_EQ(shares.size(), 2u);
  const ByteArray<32> expected = bip340::x_only_key(shares[0].public_key);
  const std::vector<PartyId> holders = test::ids_1_to(2);
  auto outcomes = test::run_session<Bip340ShareOutcome>(test::ids_1_to(3), [&](PartyId id, ExecutorHandle h)
                                                                         -> asio::awaitable<Bip340ShareOutcome> {
    // Parties 1 and 2 come with their old shares and the list of holders; party 3 has public data
    // only. The 2-of-2 key becomes 2-of-3.
    if (id.value <= 2) {
      co_return co_await bip340::bip340_reshare_with_share(std::move(h), shares[id.value - 1], holders, count(2));
    }
    co_return co_await bip340::bip340_reshare_new_party(std::move(h), expected, shares[0].chain_code, count(2));
  });
  std::vector<KeyShareCore> fresh;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o && *o);
    fresh.push_back(**o);
  }
  // One old holder and the newcomer, parties 2 and 3: the key opens only if the newcomer's share
  // is a full part of the new sharing.
  std::vector<const KeyShareCore*> pair = {&fresh[1], &fresh[2]};
  EXPECT_TRUE(test::opens_to(test::combine(pair), shares[0].public_key));
}

}  // namespace
}  // namespace keldo
