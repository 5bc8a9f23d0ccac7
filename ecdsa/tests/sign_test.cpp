#include "ecdsa/sign.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cstring>

#include "core/hash.h"
#include "ecdsa/tests/sign_support.h"

namespace keldo {
namespace {

using test::TestRuntime;
using ::testing::HasSubstr;

std::vector<PartyId> ids_of(std::initializer_list<std::uint16_t> values) {
  std::vector<PartyId> ids;
  for (auto v : values) ids.push_back(PartyId{v});
  return ids;
}

// Checks the outcome with libsecp256k1 alone: the signature verifies against Y, s is low, and the recovery
// id recovers Y.
void expect_valid_signature(const std::string& outcome, const ByteArray<32>& hash, const Secp256k1Point& y) {
  ASSERT_EQ(outcome.size(), 64u + 1 + 64 + 1 + 1) << outcome;
  auto r = from_hex(outcome.substr(0, 64));
  auto s = from_hex(outcome.substr(65, 64));
  const int recid = outcome.back() - '0';
  ASSERT_TRUE(r && s);
  ByteArray<64> compact{};
  std::memcpy(compact.data(), r->data(), 32);
  std::memcpy(compact.data() + 32, s->data(), 32);
  const secp256k1_context* ctx = secp256k1_shared_context();
  secp256k1_ecdsa_signature signature;
  ASSERT_TRUE(secp256k1_ecdsa_signature_parse_compact(ctx, &signature, compact.data()));
  secp256k1_ecdsa_signature normalized;
  EXPECT_EQ(secp256k1_ecdsa_signature_normalize(ctx, &normalized, &signature), 0) << "s is not low";
  secp256k1_pubkey public_key;
  const auto y_bytes = y.to_compressed_bytes();
  ASSERT_TRUE(secp256k1_ec_pubkey_parse(ctx, &public_key, y_bytes.data(), y_bytes.size()));
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &signature, hash.data(), &public_key), 1);
  secp256k1_ecdsa_recoverable_signature recoverable;
  ASSERT_TRUE(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, compact.data(), recid));
  secp256k1_pubkey recovered;
  ASSERT_TRUE(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()));
  ByteArray<33> recovered_bytes{};
  std::size_t length = 33;
  secp256k1_ec_pubkey_serialize(ctx, recovered_bytes.data(), &length, &recovered, SECP256K1_EC_COMPRESSED);
  EXPECT_EQ(recovered_bytes, y_bytes);
}

struct SignerCase {
  std::vector<std::uint16_t> signers;
  std::uint16_t threshold;
  std::uint16_t parties;
};

// Named by its fields: the default printer reads the padding bytes too.
void PrintTo(const SignerCase& c, std::ostream* out) {
  *out << "t=" << c.threshold << " n=" << c.parties << " signers=" << c.signers.size();
}

class SignerSets : public ::testing::TestWithParam<SignerCase> {};

TEST_P(SignerSets, EveryPartyGetsTheSameVerifyingSignature) {
  const SignerCase& c = GetParam();
  std::vector<PartyId> ids;
  for (auto v : c.signers) ids.push_back(PartyId{v});
  const auto shares = test::deal_key(c.threshold, c.parties);
  const ByteArray<32> hash = blake3(as_bytes("message to sign"));
  TestRuntime rt;
  const auto outcomes = test::run_signing(rt, ids, shares, hash);
  ASSERT_EQ(outcomes.size(), ids.size());
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, outcomes[0]);
  expect_valid_signature(outcomes[0], hash, shares.begin()->second.public_key);
}

INSTANTIATE_TEST_SUITE_P(Dealt, SignerSets,
                         ::testing::Values(SignerCase{{1}, 1, 1}, SignerCase{{1, 2}, 2, 2},
                                           SignerCase{{1, 2, 3}, 3, 3}, SignerCase{{2, 5, 9}, 3, 9},
                                           SignerCase{{1, 2, 3, 4, 5}, 3, 5}));

TEST(EcdsaSign, OneSignerWithAWrongShareFailsTheGammaCheck) {
  auto shares = test::deal_key(1, 1);
  shares.at(PartyId{1}).secret_share += Secp256k1Scalar::one();
  const ByteArray<32> hash = blake3(as_bytes("m"));
  TestRuntime rt;
  const auto outcomes = test::run_signing(rt, ids_of({1}), shares, hash);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], "presign: Unknown error in presigning");
}

// The body sizes that one pair exchanges in one signing, measured on the wire.
TEST(EcdsaSign, MessageSizesOfOnePair) {
  const auto shares = test::deal_key(2, 2);
  const ByteArray<32> hash = blake3(as_bytes("sizes"));
  test::WireTap tap;
  TestRuntime rt;
  const PartyId alice{1}, bob{2};
  const auto outcomes = test::run_signing(rt, ids_of({1, 2}), shares, hash, &tap);
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_FALSE(test::is_failure(outcomes[0])) << outcomes[0];
  using T = test::SigningTags;
  const UcTag pre = T::preprocess_pair(alice, bob);
  EXPECT_EQ(tap.sizes_of(T::base_ot(pre), bob, alice), std::vector<std::size_t>{64});
  EXPECT_EQ(tap.sizes_of(T::base_ot(pre), alice, bob), std::vector<std::size_t>{4099});
  EXPECT_EQ(tap.sizes_of(T::rote(pre), bob, alice), std::vector<std::size_t>{10240});
  const UcTag pair = T::sign_pair(alice, bob);
  EXPECT_EQ(tap.sizes_of(T::rote(pair), bob, alice), (std::vector<std::size_t>{13671, 40}));
  EXPECT_EQ(tap.sizes_of(T::rote(pair), alice, bob), std::vector<std::size_t>{64});
  EXPECT_EQ(tap.sizes_of(T::cote(pair), alice, bob), std::vector<std::size_t>{3 + 1664 * 64});
  // Message 5, then the two finishes' lists.
  EXPECT_EQ(tap.sizes_of(pair, alice, bob), (std::vector<std::size_t>{13441, 65, 65}));
  EXPECT_EQ(tap.sizes_of(pair, bob, alice), (std::vector<std::size_t>{65, 65}));
  std::size_t total = 0;
  for (const auto& [key, list] : tap.sizes) {
    if (key.tag == pre || key.tag == T::base_ot(pre) || key.tag == T::rote(pre) || key.tag == pair ||
        key.tag == T::cote(pair) || key.tag == T::rote(pair)) {
      for (auto size : list) total += size;
    }
  }
  EXPECT_EQ(total, 148378u);
  EXPECT_EQ(tap.sizes_of(T::phi(), alice, bob), (std::vector<std::size_t>{32, 32}));
  EXPECT_EQ(tap.sizes_of(T::u(), alice, bob), (std::vector<std::size_t>{32, 33}));
  EXPECT_EQ(tap.sizes_of(T::vt(), alice, bob), (std::vector<std::size_t>{32, 33}));
  EXPECT_EQ(tap.sizes_of(T::gammas(), alice, bob), (std::vector<std::size_t>{32, 66}));
}

// Tampering with one message of party 2 to party 1 in a two-party signing; party 1's outcome must hold the
// text.
struct SignTamperCase {
  const char* name;
  std::function<UcTag()> tag;
  PartyId from;
  std::size_t index;
  std::function<void(Bytes&)> change;
  const char* expected;  // a part of party 1's outcome (or of party 2's when from is 1)
};

Bytes encoded(const auto& value) { return *encode(value); }

void flip_every_correction_bit(Bytes& body) {
  auto corrections = decode<std::array<std::vector<std::uint64_t>, 63>>(body);
  for (auto& c : *corrections) c[3] ^= 1;
  body = encoded(*corrections);
}

void extend_first_correction(Bytes& body) {
  auto corrections = decode<std::array<std::vector<std::uint64_t>, 63>>(body);
  (*corrections)[0].push_back(0);
  body = encoded(*corrections);
}

Bytes generator_point() { return encoded(Secp256k1Point::generator()); }

const std::vector<SignTamperCase>& tamper_cases() {
  using T = test::SigningTags;
  static const PartyId p1{1}, p2{2};
  static const std::vector<SignTamperCase> cases = {
      {"OtCurveKeyOnTwist", [] { return T::base_ot(T::preprocess_pair(PartyId{1}, PartyId{2})); }, p2, 0,
       [](Bytes& b) { std::fill(b.begin(), b.begin() + 32, 0); b[0] = 3; }, "Point is on the wrong curve"},
      {"OtTwistKeyOnCurve", [] { return T::base_ot(T::preprocess_pair(PartyId{1}, PartyId{2})); }, p2, 0,
       [](Bytes& b) { std::fill(b.begin() + 32, b.end(), 0); b[32] = 9; }, "Point is on the wrong curve"},
      {"OtSenderMessageTooShort", [] { return T::base_ot(T::preprocess_pair(PartyId{1}, PartyId{2})); }, p2, 0,
       [](Bytes& b) { b.resize(63); }, "Out of bounds"},
      {"OtReceiverCountTooSmall", [] { return T::base_ot(T::preprocess_pair(PartyId{1}, PartyId{2})); }, p1, 0,
       [](Bytes& b) { b = encoded(Bytes(4064, 7)); }, "Received message of invalid size"},
      {"OtReceiverCountTooLarge", [] { return T::base_ot(T::preprocess_pair(PartyId{1}, PartyId{2})); }, p1, 0,
       [](Bytes& b) { b = encoded(Bytes(4097, 7)); }, "Received message of invalid size"},
      {"SetupMessageTooShort", [] { return T::rote(T::preprocess_pair(PartyId{1}, PartyId{2})); }, p2, 0,
       [](Bytes& b) { b.resize(10239); }, "Out of bounds"},
      {"SetupHashChanged", [] { return T::rote(T::preprocess_pair(PartyId{1}, PartyId{2})); }, p2, 0,
       [](Bytes& b) { b[5] ^= 1; }, "The received PPRF hashes are not consistent with the computed ones"},
      {"ExtensionFlippedBitInU", [] { return T::rote(T::sign_pair(PartyId{1}, PartyId{2})); }, p2, 0,
       flip_every_correction_bit, "The received consistency check response is not consistent with the computed one"},
      {"ExtensionCorrectionTooLong", [] { return T::rote(T::sign_pair(PartyId{1}, PartyId{2})); }, p2, 0,
       extend_first_correction, "The received PPRF hashes are not consistent with the computed ones"},
      {"ExtensionWrongDigest", [] { return T::rote(T::sign_pair(PartyId{1}, PartyId{2})); }, p2, 1,
       [](Bytes& b) { b[20] ^= 0x10; }, "The received consistency check response is not consistent with the computed one"},
      {"ExtensionWrongHu", [] { return T::rote(T::sign_pair(PartyId{1}, PartyId{2})); }, p2, 1,
       [](Bytes& b) { b[0] ^= 1; }, "The received consistency check response is not consistent with the computed one"},
      {"ExtensionResponseTooShort", [] { return T::rote(T::sign_pair(PartyId{1}, PartyId{2})); }, p2, 1,
       [](Bytes& b) { b.resize(39); }, "Out of bounds"},
      {"MultiplicationCheckValue", [] { return T::sign_pair(PartyId{1}, PartyId{2}); }, p1, 0,
       [](Bytes& b) { b[40 * 32 + 31] ^= 1; b[40 * 32] = 0; }, "Received invalid value from alice"},
      {"MultiplicationShortU", [] { return T::sign_pair(PartyId{1}, PartyId{2}); }, p1, 0,
       [](Bytes& b) { b.resize(13312 + 1 + 96); b[13312] = 3; }, "Received invalid value from alice"},
      {"MultiplicationTauListShort", [] { return T::cote(T::sign_pair(PartyId{1}, PartyId{2})); }, p1, 0,
       [](Bytes& b) { auto l = decode<std::vector<std::pair<Secp256k1Scalar, Secp256k1Scalar>>>(b); l->pop_back(); b = encoded(*l); },
       "Failed extending: Received message of invalid size"},
      {"FinishListTooLong", [] { return T::sign_pair(PartyId{1}, PartyId{2}); }, p2, 0,
       [](Bytes& b) { auto l = decode<std::vector<Secp256k1Scalar>>(b); l->push_back(Secp256k1Scalar::one()); b = encoded(*l); },
       "Received invalid value from other party"},
      {"PhiOpening", [] { return T::phi(); }, p2, 1, [](Bytes& b) { b[31] ^= 1; b[0] = 0; },
       "Received an invalid commitment"},
      {"UOpening", [] { return T::u(); }, p2, 1, [](Bytes& b) { b = generator_point(); }, "Received an invalid commitment"},
      {"VtOpening", [] { return T::vt(); }, p2, 1, [](Bytes& b) { b = generator_point(); },
       "Received an invalid commitment"},
      {"GammaOpening", [] { return T::gammas(); }, p2, 1,
       [](Bytes& b) { auto g = generator_point(); std::copy(g.begin(), g.end(), b.begin()); }, "Received an invalid commitment"},
      {"GammaOpeningOf65Bytes", [] { return T::gammas(); }, p2, 1, [](Bytes& b) { b.resize(65); }, "Out of bounds"},
  };
  return cases;
}

class Tamper : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Tamper, FailsWithTheLayersText) {
  const SignTamperCase& c = tamper_cases()[GetParam()];
  const auto shares = test::deal_key(2, 2);
  const ByteArray<32> hash = blake3(as_bytes("tamper"));
  const UcTag tag = c.tag();
  const PartyId victim = c.from == PartyId{1} ? PartyId{2} : PartyId{1};
  test::WireTap tap;
  tap.mutation = [&](const test::WireTap::Key& key, std::size_t index, Bytes& body) {
    if (key.tag == tag && key.from == c.from && index == c.index) c.change(body);
  };
  TestRuntime rt;
  const auto outcomes = test::run_signing(rt, ids_of({1, 2}), shares, hash, &tap);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_THAT(outcomes[victim.value - 1], HasSubstr(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Messages, Tamper, ::testing::Range<std::size_t>(0, tamper_cases().size()),
                         [](const auto& info) { return std::string(tamper_cases()[info.param].name); });

TEST(EcdsaSign, GammaOpeningOf67BytesIsAcceptedWithItsLastByteIgnored) {
  const auto shares = test::deal_key(2, 2);
  const ByteArray<32> hash = blake3(as_bytes("long gamma"));
  const UcTag tag = test::SigningTags::gammas();
  test::WireTap tap;
  tap.mutation = [&](const test::WireTap::Key& key, std::size_t index, Bytes& body) {
    if (key.tag == tag && key.from == PartyId{2} && index == 1) body.push_back(0xAB);
  };
  TestRuntime rt;
  const auto outcomes = test::run_signing(rt, ids_of({1, 2}), shares, hash, &tap);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], outcomes[1]);
  expect_valid_signature(outcomes[0], hash, shares.begin()->second.public_key);
  EXPECT_EQ(tap.sizes_of(tag, PartyId{2}, PartyId{1}), (std::vector<std::size_t>{32, 67}));
}

// Two peers send the victim bad data in the same joined step (the pairwise preprocessing), one a second after
// the other: the victim reports the error of the one that came first, whichever it is. The join lists the
// victim's peers in ascending order, so the case where party 3 comes first is the one a join reporting in
// list order would get wrong. Party 1, the lower id of its pair, sends a base OT count of the wrong size;
// party 3, the higher of its pair, a short base OT message.
TEST(EcdsaSign, OfTwoBadPeersInOneStepTheFirstInTimeIsReported) {
  using T = test::SigningTags;
  const PartyId one{1}, victim{2}, three{3};
  const auto shares = test::deal_key(3, 3);
  const ByteArray<32> hash = blake3(as_bytes("two bad peers"));
  for (const PartyId first : {one, three}) {
    const PartyId later = first == one ? three : one;
    test::WireTap tap;
    tap.mutation = [&](const test::WireTap::Key& key, std::size_t index, Bytes& body) {
      if (key.to != victim || index != 0) return;
      if (key.from == one && key.tag == T::base_ot(T::preprocess_pair(one, victim))) body = encoded(Bytes(4064, 7));
      if (key.from == three && key.tag == T::base_ot(T::preprocess_pair(victim, three))) body.resize(63);
    };
    tap.delay = [&](const test::WireTap::Key& key, std::size_t) {
      return key.from == later && key.to == victim ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0);
    };
    TestRuntime rt;
    const auto outcomes = test::run_signing(rt, ids_of({1, 2, 3}), shares, hash, &tap);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_THAT(outcomes[victim.value - 1],
                HasSubstr(first == one ? "Received message of invalid size" : "Out of bounds"))
        << "party " << first.value << " came first";
  }
}

// Three signers; party 1 sends the victim bad data in one wait of a step that joins several, while another
// party sends the victim nothing in another wait of the same join. The victim must fail at once with party
// 1's error, as it does when that party answers, and not wait for it until the deadline (which stands in for
// the relay's frame deadline).
struct Wait {
  // The sub-session between the sender and the victim, and which of its messages are touched: every one in
  // the pair's tree of sub-sessions, or the one at `index` on the sub-session alone.
  UcTag (*tag)(PartyId from, PartyId to);
  bool whole_tree;
  std::size_t index;
};

struct FirstFailureCase {
  const char* name;
  Wait bad;     // from party 1
  Wait silent;  // from `silent_party`
  PartyId victim{2};
  PartyId silent_party{3};
  const char* bad_text = "";  // what the victim reports of party 1's data (cut in half)

  friend void PrintTo(const FirstFailureCase& c, std::ostream* os) { *os << c.name; }
};

bool in_pair_tree(const UcTag& tag, const UcTag& pair) {
  using T = test::SigningTags;
  return tag == pair || tag == T::cote(pair) || tag == T::rote(pair) || tag == T::base_ot(pair);
}

class FirstFailure : public ::testing::TestWithParam<FirstFailureCase> {};

TEST_P(FirstFailure, EndsTheJoinWhileAnotherPeerIsSilent) {
  const FirstFailureCase& c = GetParam();
  const PartyId one{1};
  const UcTag bad_tag = c.bad.tag(one, c.victim), silent_tag = c.silent.tag(c.silent_party, c.victim);
  const auto shares = test::deal_key(3, 3);
  const ByteArray<32> hash = blake3(as_bytes("first failure"));
  // Waiting for the silent party takes the whole deadline; failing at party 1's data takes what the run
  // takes until then, well under half of it even under the sanitizers on a loaded machine.
  constexpr std::chrono::milliseconds DEADLINE{20000};
  const auto touched = [&](const test::WireTap::Key& key, std::size_t index, PartyId from, const UcTag& tag,
                           const Wait& wait) {
    if (key.from != from || key.to != c.victim) return false;
    return wait.whole_tree ? in_pair_tree(key.tag, tag) : key.tag == tag && index == wait.index;
  };
  const auto run = [&](bool silent, std::map<PartyId, std::chrono::milliseconds>& settled) {
    test::WireTap tap;
    tap.mutation = [&](const test::WireTap::Key& key, std::size_t index, Bytes& body) {
      if (touched(key, index, one, bad_tag, c.bad)) body.resize(body.size() / 2);
    };
    if (silent) {
      tap.drop = [&](const test::WireTap::Key& key, std::size_t index) {
        return touched(key, index, c.silent_party, silent_tag, c.silent);
      };
    }
    TestRuntime rt;
    return test::run_signing(rt, ids_of({1, 2, 3}), shares, hash, &tap, DEADLINE, &settled);
  };
  std::map<PartyId, std::chrono::milliseconds> answered_at, silent_at;
  const auto answered = run(false, answered_at);
  const auto silent = run(true, silent_at);
  ASSERT_EQ(answered.size(), 3u);
  ASSERT_EQ(silent.size(), 3u);
  const std::size_t victim = c.victim.value - 1;
  EXPECT_TRUE(test::is_failure(answered[victim])) << answered[victim];
  // Party 1's error, and not the deadline's, in both runs.
  EXPECT_EQ(answered[victim], c.bad_text);
  EXPECT_EQ(silent[victim], answered[victim]) << "the victim reports party 1's error";
  EXPECT_LT(silent_at.at(c.victim), DEADLINE / 2) << "the victim waited for the silent party: " << silent[victim];
}

using Tags = test::SigningTags;
UcTag phi_of(PartyId, PartyId) { return Tags::phi(); }
UcTag vt_of(PartyId, PartyId) { return Tags::vt(); }

INSTANTIATE_TEST_SUITE_P(
    Steps, FirstFailure,
    ::testing::Values(FirstFailureCase{"Preprocessing", {&Tags::preprocess_pair, true, 0},
                                       {&Tags::preprocess_pair, true, 0}, PartyId{2}, PartyId{3},
                                       "preprocess: Out of bounds"},
                      FirstFailureCase{"MultiplicationSetUp", {&Tags::sign_pair, true, 0}, {&Tags::sign_pair, true, 0},
                                       PartyId{2}, PartyId{3},
                                       "presign: Sample error: `Bob preprocess error: `Failed extending: Out of bounds``"},
                      // The pair handle carries Alice's set-up message and both finishing messages of each
                      // side: Alice's second and Bob's first belong to the product tree, the last of each side
                      // to the second multiplication. Party 3 meets parties 1 and 2 at the tree's second
                      // level, together.
                      FirstFailureCase{"ProductTreeLevel", {&Tags::sign_pair, false, 1}, {&Tags::sign_pair, false, 1},
                                       PartyId{3}, PartyId{2},
                                       "presign: Sample error: `Input and adjust error: `Communication error: `Out of "
                                       "bounds```"},
                      // The two openings after the commitments to Vt, each the second message on its handle.
                      FirstFailureCase{"VtOpeningWhilePhiIsSilent", {&vt_of, false, 1}, {&phi_of, false, 1},
                                       PartyId{2}, PartyId{3},
                                       "presign: Sample error: `Decommit failed: `Failed to receive a message: Out of "
                                       "bounds``"},
                      FirstFailureCase{"PhiOpeningWhileVtIsSilent", {&phi_of, false, 1}, {&vt_of, false, 1},
                                       PartyId{2}, PartyId{3},
                                       "presign: Sample error: `Decommit failed: `Failed to receive a message: Out of "
                                       "bounds``"},
                      FirstFailureCase{"SecondMultiplication", {&Tags::sign_pair, false, 2},
                                       {&Tags::sign_pair, false, 1}, PartyId{2}, PartyId{3},
                                       "presign: Input and adjust error: `Communication error: `Out of bounds``"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldo
