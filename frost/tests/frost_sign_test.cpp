/*
 * Runs whole signing sessions in one process, a coroutine per party, and checks what the honest
 * parties end with. Each test first makes shares with keygen<Sig>, then starts parties that either
 * call frost_sign or broadcast hand-made round messages. Honest runs must give every signer the
 * same signature, valid under the group key; the others must end in an exact error text.
 * SuiteFacts holds what differs between the suites, so the test bodies are shared. Shares are kept
 * in id order: party i signs with shares[i - 1].
 */
#include "frost/frost_sign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "frost/frost_bip340.h"
#include "frost/frost_keygen.h"
#include "frost/tests/frost_test_support.h"
#include "test/support/helpers.h"
#include "test/support/raw_body.h"

namespace keldo {
namespace {

using test::RawBody;

using ::keldo::test::text;

using test::Outcome;
using test::PartyRun;
using test::run_parties;

// What the tests need of each suite: its keys, a verifier that is not ours where there is one, and the
// suite's wire facts for the misbehaving signer.
template <class Sig>
struct SuiteFacts;

// Runs one key generation among parties 1 to n and collects their shares. A failed party is
// recorded as a test failure and left out, so the result can be shorter than n. Callers check the
// size before indexing by id: if party 2 of 3 failed, shares[1] would belong to party 3.
template <class Sig>
std::vector<typename Sig::KeyShare> frost_keygen(std::uint16_t t, std::uint16_t n) {
  using Share = typename Sig::KeyShare;
  // A coroutine lambda reads its captures through the closure object, so the closure must outlive
  // the run. It does: party is a local and run_parties returns before it goes out of scope.
  PartyRun<Share> party = [t](PartyId, ExecutorHandle root) -> asio::awaitable<Outcome<Share>> {
    auto r = co_await fresh_keygen<typename Sig::Group>(std::move(root), t);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  std::vector<Share> shares;
  for (auto& o : run_parties(test::ids_1_to(n), party)) {
    EXPECT_TRUE(o.has_value());
    if (o) shares.push_back(std::move(*o));
  }
  return shares;
}

// A byte changed so that a compressed Edwards or Ristretto element no longer decodes.
Bytes not_an_element_at(Bytes b, std::size_t at) {
  // Read as a little-endian number below the sign bit, this is 2^255 - 1, which is above the field
  // prime 2^255 - 19 and so not a canonical encoding. The caller must leave at least 32 bytes from
  // at.
  std::fill(b.begin() + at, b.begin() + at + 32, 0xff);
  return b;
}

// The two SHA-512 suites: FROST key generation over their group, 32-byte elements.
template <class Sig>
struct EdwardsFacts {
  // Also fixes the offsets in a round-1 message: hiding commitment at 0, binding commitment at 32,
  // identifier at 64.
  static constexpr std::size_t point_size = 32;
  static std::vector<typename Sig::KeyShare> keygen(std::uint16_t t, std::uint16_t n) {
    return frost_keygen<Sig>(t, n);
  }
  static Bytes not_a_point(Bytes b) { return not_an_element_at(std::move(b), 0); }
};

template <>
struct SuiteFacts<Ed25519Signing> : EdwardsFacts<Ed25519Signing> {
  static constexpr std::string_view bad_point = "Invalid EdwardsPoint";
  static bool verify(const ByteArray<64>& signature, const FrostEd25519KeyShare& share, const Bytes& message) {
    // libsodium returns 0 for a valid signature and -1 otherwise. The temporary from to_bytes()
    // lives until the end of the full expression, so its data() stays valid during the call.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       share.group_public_key.to_bytes().data()) == 0;
  }
};

template <>
struct SuiteFacts<Sr25519Signing> : EdwardsFacts<Sr25519Signing> {
  static constexpr std::string_view bad_point = "Invalid RistrettoPoint";
  // The marker bit, then the sr25519 check (an independent verifier is run from the JavaScript tests).
  static bool verify(const ByteArray<64>& signature, const FrostSr25519KeyShare& share, const Bytes& message) {
    // Byte 63 is the top byte of the little-endian s. A reduced scalar is below 2^253, which
    // leaves the high bit free for the marker.
    return (signature[63] & 0x80) != 0 && verify_sr25519_signature(signature, share.group_public_key.to_bytes(), message);
  }
};

template <>
struct SuiteFacts<Bip340Signing> {
  static constexpr std::size_t point_size = 33;
  static constexpr std::string_view bad_point = "Invalid Compressed AffinePoint";
  // BIP-340 keys come from the ECDSA key generation; a dealt sharing stands in for it.
  static std::vector<KeyShareCore> keygen(std::uint16_t t, std::uint16_t n) { return test::deal_secp256k1(t, n); }
  static Bytes not_a_point(Bytes b) {
    // Compressed points start with 0x02 or 0x03. 0x04 announces the 65-byte uncompressed form, so
    // changing this one byte is enough.
    b[0] = 0x04;
    return b;
  }
  static bool verify(const ByteArray<64>& signature, const KeyShareCore& share, const Bytes& message) {
    // The helper drops the key's parity prefix and verifies under x alone, as BIP-340 does.
    return test::libsecp256k1_bip340_valid(signature, share.public_key, message);
  }
};

template <class Sig>
std::vector<typename Sig::KeyShare> keygen(std::uint16_t t, std::uint16_t n) {
  return SuiteFacts<Sig>::keygen(t, n);
}

// Signs with the shares of `signers` (party ids), each in a session of exactly those parties.
template <class Sig>
std::vector<Outcome<ByteArray<64>>> sign(const std::vector<typename Sig::KeyShare>& shares,
                                         const std::vector<PartyId>& signers, const Bytes& message) {
  // Captures by reference are enough because run_parties blocks until the session has ended.
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    // The share is picked by party id, not by position in signers: for signers 1 and 3 these are
    // shares[0] and shares[2].
    auto r = co_await frost_sign<Sig>(std::move(root), shares[id.value - 1], message);
    if (!r) co_return fail(r.error().display());
    co_return *r;
  };
  return run_parties(signers, party);
}

template <class Sig>
class FrostSign : public ::testing::Test {};
using SigningSuites = ::testing::Types<Ed25519Signing, Sr25519Signing, Bip340Signing>;
// Each TYPED_TEST below is instantiated once per suite in SigningSuites, with the suite as
// TypeParam.
TYPED_TEST_SUITE(FrostSign, SigningSuites);

TYPED_TEST(FrostSign, SignaturesVerifyUnderTheGroupKey) {
  using Sig = TypeParam;
  struct Case {
    std::uint16_t t, n;
    std::vector<PartyId> signers;
    Bytes message;
  };
  // The cases cover a lone signer, a signer set with a gap, exactly t signers and more than t. The
  // interpolation coefficients depend on who signs, so these sets exercise different ones for the
  // same t and n.
  const std::vector<Case> cases = {
      {1, 1, {PartyId{1}}, text("one party")},
      {1, 1, {PartyId{1}}, Bytes{}},
      {2, 3, {PartyId{1}, PartyId{3}}, text("two of three")},
      {2, 3, {PartyId{2}, PartyId{3}}, Bytes(1000, 0xab)},
      {2, 3, {PartyId{1}, PartyId{2}, PartyId{3}}, text("more signers than needed")},
      {3, 3, {PartyId{1}, PartyId{2}, PartyId{3}}, text("all of three")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("t=" + std::to_string(c.t) + " n=" + std::to_string(c.n) + " signers=" +
                 std::to_string(c.signers.size()) + " message bytes=" + std::to_string(c.message.size()));
    const auto shares = keygen<Sig>(c.t, c.n);
    ASSERT_EQ(shares.size(), c.n);
    auto outcomes = sign<Sig>(shares, c.signers, c.message);
    // run_parties returns an empty vector when the run gives no results, so this must hold before
    // outcomes[0] is read.
    ASSERT_EQ(outcomes.size(), c.signers.size());
    for (auto& o : outcomes) {
      ASSERT_TRUE(o.has_value()) << o.error();
      // All parties must hold identical bytes, which is why verifying the first signature below is
      // enough.
      EXPECT_EQ(*o, *outcomes[0]);
    }
    EXPECT_TRUE(SuiteFacts<Sig>::verify(*outcomes[0], shares[0], c.message));
    Bytes other = c.message;
    // The longer message must be rejected, which shows that the verifier does not simply accept
    // everything. For the empty message this compares zero bytes with a single zero byte.
    other.push_back(0);
    EXPECT_FALSE(SuiteFacts<Sig>::verify(*outcomes[0], shares[0], other));
  }
}

TYPED_TEST(FrostSign, FewerSignersThanTheThresholdFailAtEveryParty) {
  using Sig = TypeParam;
  // With t = 3 the key sits on a polynomial of degree 2, which two shares cannot interpolate. The
  // signers still go through the rounds, and the failure appears when the finished signature is
  // checked.
  const auto shares = keygen<Sig>(3, 3);
  ASSERT_EQ(shares.size(), 3u);
  auto outcomes = sign<Sig>(shares, {PartyId{1}, PartyId{2}}, text("not enough"));
  ASSERT_EQ(outcomes.size(), 2u);
  for (auto& o : outcomes) {
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), "Created an invalid signature");
  }
}

// Party 3 of three signers misbehaves in one round; parties 1 and 2 must stop with the given text.
struct Cheat {
  const char* name;
  // What party 3 broadcasts in round 1 and, if anything, in round 2, from its honest messages.
  std::function<Bytes(Bytes)> round1;
  // An empty std::function tests as false, which is how sign_with_cheater knows to stop after
  // round 1. That suits rows where the honest parties already fail on the first message.
  std::function<Bytes(Bytes)> round2;  // empty: party 3 sends nothing more
  std::string text;
};

// Party 3's round-1 message with a fixed pair of commitments.
template <class Sig>
Bytes cheater_commitments() {
  using G = typename Sig::Group;
  SigningCommitments<G> c;
  // Small fixed scalars give valid points, so the unaltered message decodes and a row fails for
  // its own change alone.
  c.hiding = G::Point::mul_base(G::Scalar::from_u64(5));
  c.binding = G::Point::mul_base(G::Scalar::from_u64(7));
  c.identifier = PartyId{3};
  return *encode(c);
}

template <class Sig>
std::vector<Outcome<ByteArray<64>>> sign_with_cheater(const std::vector<typename Sig::KeyShare>& shares,
                                                      const Cheat& cheat, const Bytes& message) {
  using G = typename Sig::Group;
  // Parties 1 and 2 run the real protocol; party 3 broadcasts raw bytes, so malformed messages can
  // be sent that the typed encoder would not produce.
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    if (id.value != 3) {
      auto r = co_await frost_sign<Sig>(std::move(root), shares[id.value - 1], message);
      if (!r) co_return fail(r.error().display());
      co_return *r;
    }
    (void)root.broadcast_message(RawBody{cheat.round1(cheater_commitments<Sig>())});
    if (cheat.round2) {
      SignatureShareMessage<G, typename Sig::WireCommitment> s;
      s.share = G::Scalar::from_u64(9);
      // 11 times the generator is unrelated to the commitments sent in round 1, so even an
      // unaltered round-2 message disagrees with the honest parties' R. wire_commitment turns the
      // point into the form the suite sends.
      s.group_commitment = Sig::wire_commitment(G::Point::mul_base(G::Scalar::from_u64(11)));
      (void)root.broadcast_message(RawBody{cheat.round2(*encode(s))});
    }
    // Fills the cheater's slot in the outcomes; the test looks at the first two only.
    co_return fail(std::string("cheater"));
  };
  return run_parties(test::ids_1_to(3), party);
}

template <class Sig>
std::vector<Cheat> cheats() {
  using Facts = SuiteFacts<Sig>;
  // The identifier follows the two commitments: offset 64 for the 32-byte suites, 66 for BIP-340.
  // Being constexpr, it can be used in the lambdas below without a capture.
  constexpr std::size_t id_at = 2 * Facts::point_size;
  const std::string bad_point = "Communication Error: `" + std::string(Facts::bad_point) + "`";
  auto keep = [](Bytes b) { return b; };
  // Rows rejected in round 1 leave round 2 empty. The row with a surplus byte needs keep, since
  // its first message is accepted and the session goes on to fail over R. Round 2 is a 32-byte
  // share and a 32-byte commitment, so 63 bytes is one short. A share of all 0xff exceeds the
  // group order in either byte order.
  std::vector<Cheat> out = {
      {"identifier of another party", [](Bytes b) { b[id_at] = 1; return b; }, {}, "Received malicious data from 3"},
      {"round 1 one byte short", [](Bytes b) { b.resize(id_at + 1); return b; }, {},
       "Communication Error: `Out of bounds`"},
      {"identifier 0", [](Bytes b) { b[id_at] = 0; b[id_at + 1] = 0; return b; }, {},
       "Communication Error: `Zero value in a NonZero type`"},
      {"hiding commitment not a group element", &Facts::not_a_point, {}, bad_point},
      {"round 1 one byte long is read as it stands, then another R", [](Bytes b) { b.push_back(1); return b; }, keep,
       "Created an invalid signature"},
      {"round 2 of 63 bytes", keep, [](Bytes b) { b.resize(63); return b; }, "Communication Error: `Out of bounds`"},
      {"share not canonical", keep, [](Bytes b) { std::fill(b.begin(), b.begin() + 32, 0xff); return b; },
       "Communication Error: `Invalid Scalar`"},
  };
  // The commitment follows the 32-byte share, hence offset 32.
  if constexpr (!std::is_same_v<Sig, Bip340Signing>) {
    // BIP-340 sends x(R) as raw bytes: any 32 bytes are read.
    out.push_back({"group commitment not a group element", keep, [](Bytes b) { return not_an_element_at(std::move(b), 32); },
                   bad_point});
  }
  // Only the Edwards curve needs this row: Ristretto encodes a group of prime order, and secp256k1
  // has cofactor 1.
  if constexpr (std::is_same_v<Sig, Ed25519Signing>) {
    // A point of order 8 decompresses but has a torsion component.
    out.push_back({"binding commitment of order 8",
                   [](Bytes b) {
                     const Bytes order8 =
                         *from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
                     // Offset 32 is the binding commitment; the hiding one before it stays valid,
                     // so the error must come from this point.
                     std::copy(order8.begin(), order8.end(), b.begin() + 32);
                     return b;
                   },
                   {}, "Communication Error: `Invalid EdwardsPoint`"});
  }
  return out;
}

TYPED_TEST(FrostSign, MisbehavingSignerTable) {
  using Sig = TypeParam;
  // One key serves every row. Two shares would meet the threshold, yet the session has three
  // signers, so parties 1 and 2 must fail rather than finish without party 3.
  const auto shares = keygen<Sig>(2, 3);
  ASSERT_EQ(shares.size(), 3u);
  for (const auto& cheat : cheats<Sig>()) {
    SCOPED_TRACE(cheat.name);
    auto outcomes = sign_with_cheater<Sig>(shares, cheat, text("message"));
    ASSERT_EQ(outcomes.size(), 3u);
    for (std::size_t i : {0u, 1u}) {
      ASSERT_FALSE(outcomes[i].has_value());
      EXPECT_EQ(outcomes[i].error(), cheat.text);
    }
  }
}

TYPED_TEST(FrostSign, SignersThatDisagreeOnTheMessageFail) {
  using Sig = TypeParam;
  const auto shares = keygen<Sig>(2, 2);
  ASSERT_EQ(shares.size(), 2u);
  const Bytes a = text("a"), b = text("b");
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    // The message enters the binding factors, so the two parties derive different factors, a
    // different R and a different challenge. Neither can end with a valid signature.
    auto r = co_await frost_sign<Sig>(std::move(root), shares[id.value - 1], id.value == 1 ? a : b);
    if (!r) co_return fail(r.error().display());
    co_return *r;
  };
  for (auto& o : run_parties(test::ids_1_to(2), party)) {
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), "Created an invalid signature");
  }
}

// A signer whose round-1 identifier names another party is named as soon as its message arrives, even while
// another signer has not sent anything yet.
TYPED_TEST(FrostSign, ForgedIdentifierFailsBeforeASilentSignerSends) {
  using Sig = TypeParam;
  using G = typename Sig::Group;
  const auto shares = keygen<Sig>(2, 3);
  ASSERT_EQ(shares.size(), 3u);
  constexpr auto silence = std::chrono::milliseconds(2000);
  // Timed inside party 1, because run_parties waits for every party and so takes the full silence
  // even when party 1 stops at once.
  std::chrono::steady_clock::duration honest_took{};
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    if (id.value == 1) {
      const auto start = std::chrono::steady_clock::now();
      auto r = co_await frost_sign<Sig>(std::move(root), shares[0], text("message"));
      // Taken before the result is examined, so a failing run, the expected one, is timed too.
      honest_took = std::chrono::steady_clock::now() - start;
      if (!r) co_return fail(r.error().display());
      co_return *r;
    }
    if (id.value == 3) {
      Bytes forged = cheater_commitments<Sig>();
      // Claims the id of the silent party 2, while the error must name the real sender, party 3.
      forged[2 * SuiteFacts<Sig>::point_size] = 2;
      (void)root.broadcast_message(RawBody{forged});
      co_return fail(std::string("forger"));
    }
    // Party 2 keeps silent for a while, then sends commitments of its own, so that a signer that waits for
    // every message before it checks any still ends.
    co_await test::sleep_for(silence);
    SigningCommitments<G> late;
    late.hiding = G::Point::mul_base(G::Scalar::from_u64(13));
    late.binding = G::Point::mul_base(G::Scalar::from_u64(17));
    late.identifier = PartyId{2};
    (void)root.broadcast_message(late);
    co_return fail(std::string("silent"));
  };
  auto outcomes = run_parties(test::ids_1_to(3), party);
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_FALSE(outcomes[0].has_value());
  EXPECT_EQ(outcomes[0].error(), "Received malicious data from 3");
  // A signer that waited for party 2 would need at least 2000 ms. The limit of 1000 ms separates
  // that from an immediate stop and leaves room for a slow machine.
  EXPECT_LT(honest_took, silence / 2);
}

}  // namespace
}  // namespace keldo
