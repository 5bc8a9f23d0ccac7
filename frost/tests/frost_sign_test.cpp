#include "frost/frost_sign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "frost/frost_keygen.h"
#include "frost/tests/frost_test_support.h"

namespace keldo {

// A message body sent exactly as given, to hand peers malformed messages.
struct RawBody {
  Bytes bytes;
};
template <>
struct Codec<RawBody> {
  static void encode(Writer& w, const RawBody& b) { w.write(b.bytes); }
  static RawBody decode(Reader&) { return {}; }
};

namespace {

using test::Outcome;
using test::PartyRun;
using test::run_parties;

template <class Sig>
std::vector<typename Sig::KeyShare> keygen(std::uint16_t t, std::uint16_t n) {
  using Share = typename Sig::KeyShare;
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

// Signs with the shares of `signers` (party ids), each in a session of exactly those parties.
template <class Sig>
std::vector<Outcome<ByteArray<64>>> sign(const std::vector<typename Sig::KeyShare>& shares,
                                         const std::vector<PartyId>& signers, const Bytes& message) {
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    auto r = co_await frost_sign<Sig>(std::move(root), shares[id.value - 1], message);
    if (!r) co_return fail(r.error().display());
    co_return *r;
  };
  return run_parties(signers, party);
}

template <class Sig>
bool externally_valid(const ByteArray<64>& signature, const ByteArray<32>& key, const Bytes& message) {
  if constexpr (std::is_same_v<Sig, Ed25519Signing>) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
  } else {
    // The marker bit, then the sr25519 check (an independent verifier is run from the JavaScript tests).
    return (signature[63] & 0x80) != 0 && verify_sr25519_signature(signature, key, message);
  }
}

template <class Sig>
class FrostSign : public ::testing::Test {};
using Suites = ::testing::Types<Ed25519Signing, Sr25519Signing>;
TYPED_TEST_SUITE(FrostSign, Suites);

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TYPED_TEST(FrostSign, SignaturesVerifyUnderTheGroupKey) {
  using Sig = TypeParam;
  struct Case {
    std::uint16_t t, n;
    std::vector<PartyId> signers;
    Bytes message;
  };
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
    ASSERT_EQ(outcomes.size(), c.signers.size());
    for (auto& o : outcomes) {
      ASSERT_TRUE(o.has_value()) << o.error();
      EXPECT_EQ(*o, *outcomes[0]);
    }
    const auto& key = shares[0].group_public_key.to_bytes();
    EXPECT_TRUE(externally_valid<Sig>(*outcomes[0], key, c.message));
    Bytes other = c.message;
    other.push_back(0);
    EXPECT_FALSE(externally_valid<Sig>(*outcomes[0], key, other));
  }
}

TYPED_TEST(FrostSign, FewerSignersThanTheThresholdFailAtEveryParty) {
  using Sig = TypeParam;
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
template <class Sig>
struct Cheat {
  const char* name;
  // What party 3 broadcasts in round 1 and, if anything, in round 2, from its honest messages.
  std::function<Bytes(Bytes)> round1;
  std::function<Bytes(Bytes)> round2;  // empty: party 3 sends nothing more
  std::string text;
};

template <class Sig>
std::vector<Outcome<ByteArray<64>>> sign_with_cheater(const std::vector<typename Sig::KeyShare>& shares,
                                                      const Cheat<Sig>& cheat, const Bytes& message) {
  using G = typename Sig::Group;
  PartyRun<ByteArray<64>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    if (id.value != 3) {
      auto r = co_await frost_sign<Sig>(std::move(root), shares[id.value - 1], message);
      if (!r) co_return fail(r.error().display());
      co_return *r;
    }
    SigningCommitments<G> c;
    c.hiding = G::Point::mul_base(Ed25519Scalar::from_u64(5));
    c.binding = G::Point::mul_base(Ed25519Scalar::from_u64(7));
    c.identifier = PartyId{3};
    Bytes r1 = cheat.round1(*encode(c));
    (void)root.broadcast_message(RawBody{r1});
    if (cheat.round2) {
      SignatureShareMessage<G> s;
      s.share = Ed25519Scalar::from_u64(9);
      s.group_commitment = G::Point::mul_base(Ed25519Scalar::from_u64(11));
      Bytes r2 = cheat.round2(*encode(s));
      (void)root.broadcast_message(RawBody{r2});
    }
    co_return fail(std::string("cheater"));
  };
  return run_parties(test::ids_1_to(3), party);
}

template <class Sig>
std::vector<Cheat<Sig>> cheats() {
  const bool ed = std::is_same_v<Sig, Ed25519Signing>;
  const std::string bad_point = ed ? "Invalid EdwardsPoint" : "Invalid RistrettoPoint";
  auto keep = [](Bytes b) { return b; };
  std::vector<Cheat<Sig>> out = {
      {"identifier of another party", [](Bytes b) { b[64] = 2; return b; }, {}, "Received malicious data from 3"},
      {"round 1 of 65 bytes", [](Bytes b) { b.resize(65); return b; }, {}, "Communication Error: `Out of bounds`"},
      {"identifier 0", [](Bytes b) { b[64] = 0; b[65] = 0; return b; }, {},
       "Communication Error: `Zero value in a NonZero type`"},
      {"hiding commitment not a group element", [](Bytes b) { std::fill(b.begin(), b.begin() + 32, 0xff); return b; },
       {}, "Communication Error: `" + bad_point + "`"},
      {"round 1 of 67 bytes is read as 66, then another R", [](Bytes b) { b.push_back(1); return b; }, keep,
       "Created an invalid signature"},
      {"round 2 of 63 bytes", keep, [](Bytes b) { b.resize(63); return b; }, "Communication Error: `Out of bounds`"},
      {"share not canonical", keep, [](Bytes b) { std::fill(b.begin(), b.begin() + 32, 0xff); return b; },
       "Communication Error: `Invalid Scalar`"},
      {"group commitment not a group element", keep,
       [](Bytes b) { std::fill(b.begin() + 32, b.end(), 0xff); return b; }, "Communication Error: `" + bad_point + "`"},
  };
  if (ed) {
    // A point of order 8 decompresses but has a torsion component.
    out.push_back({"binding commitment of order 8",
                   [](Bytes b) {
                     const Bytes order8 =
                         *from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
                     std::copy(order8.begin(), order8.end(), b.begin() + 32);
                     return b;
                   },
                   {}, "Communication Error: `Invalid EdwardsPoint`"});
  }
  return out;
}

TYPED_TEST(FrostSign, MisbehavingSignerTable) {
  using Sig = TypeParam;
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
    auto r = co_await frost_sign<Sig>(std::move(root), shares[id.value - 1], id.value == 1 ? a : b);
    if (!r) co_return fail(r.error().display());
    co_return *r;
  };
  for (auto& o : run_parties(test::ids_1_to(2), party)) {
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), "Created an invalid signature");
  }
}

}  // namespace
}  // namespace keldo
