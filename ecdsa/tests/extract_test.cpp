/*
 * Runs extraction sessions in which the holders of a key send their parts to one recipient, who
 * alone ends up with the extended private key. The tests cover the recipient's key and its xprv
 * text, a wrong number of holders, a damaged share, and a single holder checked against published
 * BIP-32 vectors. Outcomes come back in the order of the holders, so an index into them is a
 * position in that list and not a party id.
 */
#include "ecdsa/extract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base58.h"
#include "core/hash.h"
#include "ecdsa/tests/keygen_test_support.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ExtractOutcome = Result<std::optional<ExtendedPrivateKey>, ExtractError>;

// The shares of `holders` (old ids) meet in a sub-session over the same ids.
std::vector<test::Outcome<ExtractOutcome>> extract(const std::vector<KeyShareCore>& shares,
                                                   const std::vector<PartyId>& holders, PartyId recipient) {
  // Shares are looked up by old id, so the vector must reach up to the highest holder id even when
  // some parties stay away.
  return test::run_session<ExtractOutcome>(holders, [&](PartyId id, ExecutorHandle h)
                                                        -> asio::awaitable<ExtractOutcome> {
    co_return co_await ecdsa_extract_protocol(std::move(h), shares[id.value - 1], recipient);
  });
}

TEST(Extract, RecipientGetsAMasterXprvOfTheGroupKey) {
  const auto shares = test::generate_shares(5, 3);
  ASSERT_EQ(shares.size(), 5u);
  const std::vector<PartyId> holders = {PartyId{2}, PartyId{4}, PartyId{5}};
  auto outcomes = extract(shares, holders, PartyId{4});
  ASSERT_EQ(outcomes.size(), 3u);
  // Positions 0 and 2 are parties 2 and 5. As senders they succeed with an empty optional; the key
  // is at position 1, party 4.
  for (std::size_t i : {0u, 2u}) {
    ASSERT_TRUE(outcomes[i] && *outcomes[i]);
    EXPECT_FALSE(**outcomes[i]);
  }
  ASSERT_TRUE(outcomes[1] && *outcomes[1] && **outcomes[1]);
  const ExtendedPrivateKey& key = ***outcomes[1];
  EXPECT_TRUE(test::opens_to(key.secret_key, shares[0].public_key));

  const std::string text = encode_xprv(key);
  EXPECT_EQ(text.size(), 111u);
  EXPECT_EQ(text.substr(0, 4), "xprv");
  // The record, read back with the checksum checked.
  auto parsed = parse_xprv(text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->depth, 0);
  EXPECT_EQ(parsed->child_number, 0u);
  EXPECT_EQ(parsed->parent_fingerprint, (ByteArray<4>{}));
  EXPECT_EQ(parsed->chain_code, shares[0].chain_code);
  EXPECT_TRUE(test::opens_to(parsed->secret_key, shares[0].public_key));
  // 82 bytes are the 78-byte record plus a 4-byte checksum.
  auto raw = base58_decode(text, 82);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 82u);
  // Four version bytes, then depth (1), parent fingerprint (4) and child number (4), which are all
  // zero for a master key.
  EXPECT_EQ(to_hex(ByteSpan(raw->data(), 13)), "0488ade4000000000000000000");
  // After the 13 header bytes and the 32-byte chain code, offset 45 holds the zero byte that pads
  // the 32-byte secret to 33.
  EXPECT_EQ((*raw)[45], 0);
  const ByteArray<32> digest = sha256(sha256(ByteSpan(raw->data(), 78)));
  EXPECT_EQ(to_hex(ByteSpan(raw->data() + 78, 4)), to_hex(ByteSpan(digest.data(), 4)));
}

TEST(Extract, MorePartiesThanTheThresholdFailBeforeSending) {
  const auto shares = test::generate_shares(3, 2);
  ASSERT_EQ(shares.size(), 3u);
  // Extraction wants exactly the threshold number of holders: three parties on a 2-of-3 key is an
  // error for each of them, the recipient included.
  auto outcomes = extract(shares, test::ids_1_to(3), PartyId{1});
  ASSERT_EQ(outcomes.size(), 3u);
  for (auto& o : outcomes) {
    ASSERT_TRUE(o && !*o);
    EXPECT_EQ(o->error().display(), "Expected 2 participants, but received 3");
  }
}

// A wrong share makes the recipient fail; the senders only know that their message went out.
TEST(Extract, SendersSucceedWhenTheRecipientFails) {
  auto shares = test::generate_shares(3, 3);
  ASSERT_EQ(shares.size(), 3u);
  // With a threshold of 3 all the shares go into the key, so changing one by 1 gives a key that no
  // longer matches the public key.
  shares[2].secret_share += Secp256k1Scalar::one();
  auto outcomes = extract(shares, test::ids_1_to(3), PartyId{1});
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[0] && !*outcomes[0]);
  EXPECT_EQ(outcomes[0]->error().display(), "The private key is invalid");
  for (std::size_t i : {1u, 2u}) {
    ASSERT_TRUE(outcomes[i] && *outcomes[i]);
    EXPECT_FALSE(**outcomes[i]);
  }
}

// One party holding a whole key (t = n = 1) extracts it alone; for the master keys of the published BIP-32
// vectors the text must be the published xprv.
TEST(Extract, SingleHolderMatchesPublishedMasterKeys) {
  KELDO_REQUIRE_VECTORS(text, "bip32_test_vectors.json");
  const auto json = nlohmann::json::parse(text);
  int checked = 0;
  for (const auto& v : json.at("valid")) {
    const auto seed = from_hex(v.at("seed").get<std::string>());
    ASSERT_TRUE(seed);
    // BIP-32 master derivation: the left 32 bytes of the HMAC are the secret key and the right 32
    // the chain code. With one holder the share is the whole key.
    const ByteArray<64> i = hmac_sha512(as_bytes("Bitcoin seed"), *seed);
    ByteArray<32> il{}, ir{};
    std::copy(i.begin(), i.begin() + 32, il.begin());
    std::copy(i.begin() + 32, i.end(), ir.begin());
    KeyShareCore share;
    share.secret_share = *Secp256k1Scalar::from_bytes(il);
    share.public_key = Secp256k1Point::mul_base(share.secret_share);
    share.chain_code = ir;
    std::vector<KeyShareCore> shares(1, share);
    auto outcomes = extract(shares, test::ids_1_to(1), PartyId{1});
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0] && *outcomes[0] && **outcomes[0]);
    // The first entry of a vector's chains is the master key itself, before any child derivation.
    EXPECT_EQ(encode_xprv(***outcomes[0]), v.at("chains").at(0).at("ext_prv").get<std::string>());
    ++checked;
  }
  // Without a minimum count, a file with an empty list would pass with nothing compared.
  EXPECT_GE(checked, 4);
}

}  // namespace
}  // namespace keldo
