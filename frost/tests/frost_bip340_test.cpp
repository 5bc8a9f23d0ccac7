/*
 * Checks BIP-340 signing and the hashing beneath it against published vectors and against
 * libsodium and libsecp256k1 as independent judges. Message expansion is tested first, for its
 * output and for wiping its leftovers from freed memory, then verification on its own. The signing
 * tests deal shares of a secp256k1 key, run the chosen signers together and hand the common
 * signature to libsecp256k1. Odd and even keys both appear throughout, because an x-only public
 * key drops the sign of y and the shares have to follow the even-y form.
 */
#include "frost/frost_bip340.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <secp256k1_extrakeys.h>
#include <sodium.h>

#include <sstream>
#include <string>
#include <vector>

#include "frost/expand_message.h"
#include "frost/tests/frost_test_support.h"
#include "test/support/freed_blocks.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

// This binary's Bytes are freed past the watch.
KELDO_WATCH_FREED_BLOCKS()

namespace keldo {

namespace {

using ::keldo::test::arr;
using ::keldo::test::text;

using test::Outcome;
using test::PartyRun;
using test::run_parties;

Bytes hex(std::string_view s) {
  // A bad string fails the test but doesn't stop it: the caller carries on with empty bytes.
  auto b = from_hex(s);
  EXPECT_TRUE(b.has_value()) << s;
  return b ? *b : Bytes{};
}

class ExpandMessage : public ::testing::TestWithParam<const char*> {};

TEST_P(ExpandMessage, MatchesThePublishedVectors) {
  KELDO_REQUIRE_VECTORS(text, GetParam());
  const auto j = nlohmann::json::parse(text);
  const std::string dst = j["DST"];
  ASSERT_FALSE(j["tests"].empty());
  for (const auto& t : j["tests"]) {
    const std::string msg = t["msg"];
    // Base 16 also accepts a 0x prefix, so 0x20 is read as 32.
    const std::size_t len = std::stoul(t["len_in_bytes"].get<std::string>(), nullptr, 16);
    const SecretBytes out = expand_message_xmd_sha256(as_bytes(msg), as_bytes(dst), len);
    EXPECT_EQ(to_hex(out.bytes()), t["uniform_bytes"].get<std::string>()) << "msg=" << msg << " len=" << len;
  }
}

INSTANTIATE_TEST_SUITE_P(Rfc9380, ExpandMessage,
                         ::testing::Values("rfc9380_expand_message_xmd_SHA256_38.json",
                                           "rfc9380_expand_message_xmd_SHA256_256.json"));

// SHA-256 of the pieces in a row, by libsodium.
ByteArray<32> sha256_of(std::initializer_list<ByteSpan> pieces) {
  // The pieces are streamed into one state, which equals hashing their concatenation without
  // building it.
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (ByteSpan p : pieces) crypto_hash_sha256_update(&state, p.data(), p.size());
  ByteArray<32> out{};
  crypto_hash_sha256_final(&state, out.data());
  return out;
}

// A nonce is hashed from 48 expanded bytes, which take two 32-byte blocks: the 16 bytes of the second block
// that are cut off are wiped with the rest. The needle, those 16 bytes, is computed here from the
// construction's own steps.
TEST(ExpandMessageWipes, NothingOfTheExpansionIsFreedUnwiped) {
  const Bytes message = test::marker_bytes(0x91);
  const ByteSpan dst = as_bytes("KELDO-TEST-DST");
  const std::uint8_t dst_len = static_cast<std::uint8_t>(dst.size());
  // 64 zero bytes, one full input block of SHA-256, are hashed ahead of the message.
  const ByteArray<64> z_pad{};
  const std::uint8_t head[3] = {0, 48, 0};  // the length, two bytes, then a zero byte
  const ByteArray<32> b0 = sha256_of({z_pad, message, head, dst, {&dst_len, 1}});
  const std::uint8_t one = 1, two = 2;
  const ByteArray<32> b1 = sha256_of({b0, {&one, 1}, dst, {&dst_len, 1}});
  ByteArray<32> mixed{};
  // From the second block on, the input is the first digest XORed with the block before it, not
  // the previous block alone.
  for (std::size_t i = 0; i < 32; ++i) mixed[i] = b0[i] ^ b1[i];
  const ByteArray<32> b2 = sha256_of({mixed, {&two, 1}, dst, {&dst_len, 1}});
  const SecretBytes expanded = expand_message_xmd_sha256(message, dst, 48);
  // Proves the needle before it is used: 32 bytes of b1 and the first 16 of b2 make up the 48. If
  // the steps above were wrong, the search would look for bytes that never existed and pass for no
  // reason.
  ASSERT_EQ(to_hex(expanded.bytes()), to_hex(b1) + to_hex(ByteSpan(b2).first(16)));

  // Watches for bytes 16 to 31 of b2, which are absent from the 48-byte output. The watch starts
  // just before the call that has to clean up after itself.
  test::FreedBlockWatch watch(ByteSpan(b2).subspan(16));
  const Secp256k1Scalar scalar = hash_to_secp256k1_scalar(message, dst);
  // Zero hits mean something only if freed blocks were inspected at all.
  EXPECT_GT(watch.seen(), 0u);
  EXPECT_EQ(watch.hits(), 0u);
  EXPECT_FALSE(scalar.is_zero());
}

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for a negative char other than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Bip340Verify, PublishedVectors) {
  KELDO_REQUIRE_VECTORS(csv, "bip340_test_vectors.csv");
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  int checked = 0;
  while (std::getline(in, line)) {
    // getline strips only the newline, so a file with CRLF endings would leave a carriage return
    // on the last cell.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    // Columns up to index 6 are read: key at 2, message at 4, signature at 5, result at 6. Commas
    // in later text may add cells without harm.
    ASSERT_GE(f.size(), 7u) << line;
    Bytes key = hex(lower(f[2]));
    Bytes sig = hex(lower(f[5]));
    const Bytes msg = hex(lower(f[4]));
    const bool expected = f[6] == "TRUE";
    bool valid = false;
    // A key or signature of the wrong length can't fill the fixed arrays, so it counts as not
    // valid instead of being skipped.
    if (key.size() == 32 && sig.size() == 64) {
      ByteArray<32> k{};
      ByteArray<64> s{};
      std::copy(key.begin(), key.end(), k.begin());
      std::copy(sig.begin(), sig.end(), s.begin());
      valid = bip340_verify(k, msg, s);
    }
    EXPECT_EQ(valid, expected) << "vector " << f[0];
    ++checked;
  }
  EXPECT_GE(checked, 15);
}

std::vector<Outcome<ByteArray<64>>> sign(const std::vector<KeyShareCore>& shares, const std::vector<PartyId>& signers,
                                         const Bytes& message) {
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    // Shares are looked up by id − 1, so the vector must hold the full deal in id order even when
    // a subset signs. Signers {1, 3} use entries 0 and 2.
    auto r = co_await frost_bip340_sign(std::move(root), shares[id.value - 1], message);
    if (!r) co_return fail(r.error().display());
    co_return *r;
  };
  return run_parties(signers, party);
}

using test::x_only;

TEST(FrostBip340Sign, SignaturesVerifyWithLibsecp256k1) {
  struct Case {
    std::uint16_t t, n;
    std::vector<PartyId> signers;
    bool odd_key;
    Bytes message;
  };
  // The shapes cover a lone signer, an empty message, a message longer than 32 bytes and signer
  // sets with gaps in their ids, where the Lagrange weights differ from those of a plain 1..t run.
  const std::vector<Case> cases = {
      {1, 1, {PartyId{1}}, false, text("single")},
      {1, 1, {PartyId{1}}, true, Bytes{}},
      {2, 3, {PartyId{1}, PartyId{3}}, false, text("two of three")},
      {2, 3, {PartyId{2}, PartyId{3}}, true, Bytes(33, 0x11)},
      {3, 4, {PartyId{1}, PartyId{2}, PartyId{4}}, true, text("three of four, odd key")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("t=" + std::to_string(c.t) + " n=" + std::to_string(c.n) + (c.odd_key ? " odd" : " even"));
    for (int run = 0; run < 2; ++run) {  // R of either parity turns up over a few runs
      const auto shares = test::deal_secp256k1(c.t, c.n, c.odd_key);
      auto outcomes = sign(shares, c.signers, c.message);
      ASSERT_EQ(outcomes.size(), c.signers.size());
      for (auto& o : outcomes) {
        ASSERT_TRUE(o.has_value()) << o.error();
        // All signers must end with the same 64 bytes, not merely with signatures that each
        // verify.
        EXPECT_EQ(*o, *outcomes[0]);
      }
      EXPECT_TRUE(test::libsecp256k1_bip340_valid(*outcomes[0], x_only(shares[0].public_key), c.message));
    }
  }
}

TEST(FrostBip340Sign, TweakedSharesSignForTheTweakedKey) {
  for (bool odd : {false, true}) {
    SCOPED_TRACE(odd ? "odd key" : "even key");
    const auto shares = test::deal_secp256k1(2, 3, odd);
    const auto tweak = arr<32>("0f0e0d0c0b0a09080706050403020100f0e0d0c0b0a090807060504030201000");
    std::vector<KeyShareCore> tweaked;
    for (const auto& s : shares) {
      // Each party tweaks its own share with the same value. That shifts the shared key by the
      // same amount, because Lagrange weights sum to one: for signers 1 and 2 they are 2 and −1.
      auto t = apply_bip340_tweak(s, tweak);
      ASSERT_TRUE(t.has_value());
      tweaked.push_back(*t);
    }
    const Bytes message = text("taproot spend");
    auto outcomes = sign(tweaked, {PartyId{1}, PartyId{2}}, message);
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[0].has_value()) << outcomes[0].error();
    const auto q = x_only(tweaked[0].public_key);
    EXPECT_TRUE(test::libsecp256k1_bip340_valid(*outcomes[0], q, message));
    // libsecp256k1 agrees that Q is the internal key tweaked by t.
    secp256k1_xonly_pubkey internal;
    const auto p = x_only(shares[0].public_key);
    ASSERT_TRUE(secp256k1_xonly_pubkey_parse(secp256k1_shared_context(), &internal, p.data()));
    // The x-only form of Q has lost the sign of y, so the check needs it separately. A compressed
    // point starts with 0x03 for odd y and 0x02 for even.
    const int parity = tweaked[0].public_key.to_compressed_bytes()[0] == 0x03 ? 1 : 0;
    EXPECT_EQ(secp256k1_xonly_pubkey_tweak_add_check(secp256k1_shared_context(), q.data(), parity, &internal,
                                                     tweak.data()),
              1);
  }
}

TEST(FrostBip340Tweak, Bounds) {
  const auto even = test::deal_secp256k1(1, 1, false)[0];
  const auto odd = test::deal_secp256k1(1, 1, true)[0];
  const ByteArray<32> zero{};
  EXPECT_EQ(*apply_bip340_tweak(even, zero), even);
  // Even a zero tweak is not a no-op for an odd key: the point and the share are both negated to
  // reach even y.
  auto negated = apply_bip340_tweak(odd, zero);
  ASSERT_TRUE(negated.has_value());
  EXPECT_EQ(negated->public_key, -odd.public_key);
  EXPECT_TRUE(negated->secret_share == -odd.secret_share);
  // The order of the group. A tweak must lie below it: n itself is refused instead of wrapping to
  // zero, and n − 1 is the largest accepted value.
  const auto n = arr<32>("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  const auto n_minus_1 = arr<32>("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
  EXPECT_FALSE(apply_bip340_tweak(even, n).has_value());
  EXPECT_TRUE(apply_bip340_tweak(even, n_minus_1).has_value());
  // A tweak that cancels the even-y key: t = n − x.
  KeyShareCore one = even;
  // Share and public key are replaced together to stay a matching pair, x = 1 and P = G. The tweak
  // n − 1 then gives 1 + (n − 1) = n, which is zero, and its point would be the identity.
  one.secret_share = Secp256k1Scalar::one();
  one.public_key = Secp256k1Point::generator();  // G has even y
  EXPECT_FALSE(apply_bip340_tweak(one, n_minus_1).has_value());
}

}  // namespace
}  // namespace keldo
