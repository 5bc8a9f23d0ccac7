/*
 * Tests distributed key generation and resharing for both the Ed25519 and the Ristretto suite. The
 * upper half runs whole protocols between in-process parties and checks the shares by
 * interpolating them: the result must match the group key, stay the same across a reshare, and a
 * wrong key or sender must be refused. The lower half calls the DKG steps directly, in the order
 * round 1, keygen round, finish, with fixed generators so that single messages can be tampered
 * with. Encoding, Lagrange weights and the origin of the chain code are checked last.
 */
#include "frost/frost_keygen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frost/dkg.h"
#include "frost/tests/frost_test_support.h"
#include "session/lagrange.h"
#include "session/sub_session.h"

namespace keldo {
namespace {

using test::Outcome;
using test::PartyRun;
using test::run_parties;

// An empty fixture that exists to run each typed test once per suite.
template <class S>
class FrostKeygen : public ::testing::Test {};
using Suites = ::testing::Types<Ed25519Suite, RistrettoSuite>;
TYPED_TEST_SUITE(FrostKeygen, Suites);

// Σ λ_i·s_i over the given shares.
template <class Share>
Ed25519Scalar interpolate(const std::vector<Share>& shares) {
  // The ids are gathered before summing, since each weight depends on the complete set. Any subset
  // gives a scalar, but fewer than t shares give one unrelated to the key.
  std::vector<PartyId> ids;
  for (const auto& s : shares) ids.push_back(s.party_id);
  Ed25519Scalar secret;
  for (const auto& s : shares) secret += lagrange_coefficient_ed25519(s.party_id, ids) * s.signing_share;
  return secret;
}

template <class S>
std::vector<typename S::KeyShare> fresh_shares(std::uint16_t t, std::uint16_t n) {
  PartyRun<typename S::KeyShare> party = [t](PartyId, ExecutorHandle root) -> asio::awaitable<Outcome<typename S::KeyShare>> {
    auto r = co_await fresh_keygen<S>(std::move(root), t);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  auto outcomes = run_parties(test::ids_1_to(n), party);
  std::vector<typename S::KeyShare> shares;
  for (auto& o : outcomes) {
    // A failed party is reported here and then dropped, so the result may be shorter than n and
    // callers that index it check its size first.
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error());
    if (o) shares.push_back(std::move(*o));
  }
  return shares;
}

// Every share has the same key, the party's id and the counts, and every t of them give the key's secret.
template <class S>
void expect_sharing_of_one_key(const std::vector<typename S::KeyShare>& shares, std::uint16_t t, std::uint16_t n) {
  // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
  ASSERT_EQ(shares.size(), n);
  for (std::uint16_t i = 0; i < n; ++i) {
    EXPECT_EQ(shares[i].group_public_key, shares[0].group_public_key);
    EXPECT_EQ(shares[i].party_id, PartyId{static_cast<std::uint16_t>(i + 1)});
    EXPECT_EQ(shares[i].party_count.value(), n);
    EXPECT_EQ(shares[i].threshold.value(), t);
    if constexpr (S::has_chain_code) {
      EXPECT_EQ(shares[i].chain_code, shares[0].chain_code);
    }
  }
  // Two windows of t shares are tried, the first and the last. For 2-of-3 these are parties {1, 2}
  // and {2, 3}, for 3-of-5 {1, 2, 3} and {3, 4, 5}; when t = n they are the same set.
  const std::vector<typename S::KeyShare> first(shares.begin(), shares.begin() + t);
  const std::vector<typename S::KeyShare> last(shares.end() - t, shares.end());
  EXPECT_EQ(S::Point::mul_base(interpolate(first)), shares[0].group_public_key);
  EXPECT_EQ(S::Point::mul_base(interpolate(last)), shares[0].group_public_key);
  EXPECT_FALSE(shares[0].group_public_key.is_identity());
  if (t > 1) {  // fewer than t shares say nothing about the secret
    const std::vector<typename S::KeyShare> too_few(shares.begin(), shares.begin() + (t - 1));
    EXPECT_NE(S::Point::mul_base(interpolate(too_few)), shares[0].group_public_key);
  }
}

struct Shape {
  std::uint16_t t, n;
};
// Includes the edges: one party with no peers, t = 1 where the polynomial is a constant, and t = n
// where no share can be spared.
constexpr Shape SHAPES[] = {{1, 1}, {1, 3}, {3, 3}, {2, 3}, {3, 5}};

TYPED_TEST(FrostKeygen, FreshKeyGenerationSharesOneKeyForEveryShape) {
  for (const auto shape : SHAPES) {
    SCOPED_TRACE("t=" + std::to_string(shape.t) + " n=" + std::to_string(shape.n));
    auto shares = fresh_shares<TypeParam>(shape.t, shape.n);
    expect_sharing_of_one_key<TypeParam>(shares, shape.t, shape.n);
  }
}

TYPED_TEST(FrostKeygen, RefreshKeepsTheKeyAndChangesTheShares) {
  using S = TypeParam;
  using Share = typename S::KeyShare;
  for (const auto shape : SHAPES) {
    SCOPED_TRACE("t=" + std::to_string(shape.t) + " n=" + std::to_string(shape.n));
    const auto old = fresh_shares<S>(shape.t, shape.n);
    ASSERT_EQ(old.size(), shape.n);
    PartyRun<Share> party = [&old](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Share>> {
      ExecutorHandle child = derive_sub_executor(root, UcLabel::text("reshare"));
      // The list must be taken before the child executor is moved into the call below.
      std::vector<PartyId> all = child.parties();
      const Share& mine = old[id.value - 1];
      // Everyone holds an old share here, so all parties are named as participants and the
      // threshold stays as it was.
      auto r = co_await reshare_with_share<S>(std::move(child), mine, all, mine.threshold.value());
      if (!r) co_return fail(r.error().display());
      co_return std::move(*r);
    };
    auto outcomes = run_parties(test::ids_1_to(shape.n), party);
    std::vector<Share> fresh;
    for (auto& o : outcomes) {
      ASSERT_TRUE(o.has_value()) << o.error();
      fresh.push_back(std::move(*o));
    }
    expect_sharing_of_one_key<S>(fresh, shape.t, shape.n);
    EXPECT_EQ(fresh[0].group_public_key, old[0].group_public_key);
    if constexpr (S::has_chain_code) {
      EXPECT_EQ(fresh[0].chain_code, old[0].chain_code);
    }
    // With t = 1 every share is the secret itself.
    if (shape.t > 1) {
      // An equal share would mean that the refresh added no new randomness; a chance match is
      // negligible.
      EXPECT_FALSE(fresh[0].signing_share == old[0].signing_share);
    }
  }
}

// Old parties 1 and 2 of a 2-of-3 key remain; party 3 joins without a share.
template <class S>
std::vector<Outcome<typename S::KeyShare>> reshare_to_new_party(const std::vector<typename S::KeyShare>& old,
                                                                typename S::Point expected,
                                                                std::vector<PartyId> participants) {
  using Share = typename S::KeyShare;
  // A recognisable pattern in place of the group's chain code, so the test can tell which of the
  // two the joining party ends up with.
  ByteArray<32> handed_chain_code{};
  handed_chain_code.fill(0x5a);
  PartyRun<Share> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Share>> {
    if (id.value == 3) {
      // Having no old share, party 3 can't derive the group key on its own. It gets the expected
      // key from outside and compares the outcome with it.
      auto r = co_await keygen_without_share<S>(std::move(root), expected, handed_chain_code, 2);
      if (!r) co_return fail(r.error().display());
      co_return std::move(*r);
    }
    // Old holders take part with their share weighted over the participants list, so that list
    // must name exactly those who contribute one.
    auto r = co_await reshare_with_share<S>(std::move(root), old[id.value - 1], participants, 2);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  return run_parties(test::ids_1_to(3), party);
}

constexpr std::string_view NOT_SAME_SECRET =
    "Refresh is not of same secret, an outcome of a potentially compromised device in the group";

TYPED_TEST(FrostKeygen, ReshareToAJoiningPartyKeepsTheKey) {
  using S = TypeParam;
  const auto old = fresh_shares<S>(2, 3);
  ASSERT_EQ(old.size(), 3u);
  std::vector<PartyId> remaining = {PartyId{1}, PartyId{2}};
  auto outcomes = reshare_to_new_party<S>(old, old[0].group_public_key, remaining);
  std::vector<typename S::KeyShare> fresh;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o.has_value()) << o.error();
    fresh.push_back(std::move(*o));
  }
  for (const auto& f : fresh) {
    EXPECT_EQ(f.group_public_key, old[0].group_public_key);
    EXPECT_EQ(f.threshold.value(), 2);
    EXPECT_EQ(f.party_count.value(), 3);
  }
  // The new party's share has to work with the others: {1, 2} shows that the old holders still
  // share the key, {2, 3} that party 3 has joined the same polynomial.
  EXPECT_EQ(S::Point::mul_base(interpolate(std::vector{fresh[0], fresh[1]})), old[0].group_public_key);
  EXPECT_EQ(S::Point::mul_base(interpolate(std::vector{fresh[1], fresh[2]})), old[0].group_public_key);
  if constexpr (S::has_chain_code) {
    EXPECT_EQ(fresh[0].chain_code, old[0].chain_code);
    ByteArray<32> handed{};
    handed.fill(0x5a);
    // Party 3 keeps the bytes it was handed, though party 1 kept the old chain code. A caller who
    // wants them equal must hand over the group's own.
    EXPECT_EQ(fresh[2].chain_code, handed);
  }
}

TYPED_TEST(FrostKeygen, AChangedKeyIsRefused) {
  using S = TypeParam;
  const auto old = fresh_shares<S>(2, 3);
  ASSERT_EQ(old.size(), 3u);
  // The joining party expects another key: only it refuses, after a DKG that succeeded.
  auto wrong_expected = reshare_to_new_party<S>(old, S::Point::generator(), {PartyId{1}, PartyId{2}});
  ASSERT_EQ(wrong_expected.size(), 3u);
  // Parties 1 and 2 compare against the key in their old shares, which has not changed, so they
  // finish normally.
  EXPECT_TRUE(wrong_expected[0].has_value());
  EXPECT_TRUE(wrong_expected[1].has_value());
  ASSERT_FALSE(wrong_expected[2].has_value());
  EXPECT_EQ(wrong_expected[2].error(), NOT_SAME_SECRET);
  // Two shares of a 3-of-3 key do not determine the secret: every party ends with another key.
  const auto three_of_three = fresh_shares<S>(3, 3);
  ASSERT_EQ(three_of_three.size(), 3u);
  auto too_few = reshare_to_new_party<S>(three_of_three, three_of_three[0].group_public_key, {PartyId{1}, PartyId{2}});
  // The old holders refuse too, because the new key differs from the one stored in their shares.
  for (auto& o : too_few) {
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), NOT_SAME_SECRET);
  }
}

TYPED_TEST(FrostKeygen, APackageUnderAThirdPartysIdNamesItsSender) {
  using S = TypeParam;
  using Share = typename S::KeyShare;
  PartyRun<Share> party = [](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Share>> {
    if (id.value == 2) {
      // The label has to be the one key generation itself uses, otherwise the package would land
      // in another sub-session and the honest parties would not see it.
      ExecutorHandle sub = derive_sub_executor(root, UcLabel::text(FROST_KEYGEN_LABEL));
      // The package is built for id 3 from the start, so its proof is consistent with the claimed
      // id. What gives it away is that party 2 is the one broadcasting it.
      auto round1 = dkg_round1<S>(sub.rng(), sub.uc_tag(), 2, 3, PartyId{3}, Ed25519Scalar::one());
      (void)sub.broadcast_message(round1.second);
      co_return fail(std::string("cheater"));
    }
    auto r = co_await fresh_keygen<S>(std::move(root), 2);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  auto outcomes = run_parties(test::ids_1_to(3), party);
  ASSERT_EQ(outcomes.size(), 3u);
  // Index 1 is the cheating party, which returned its own error above. The two honest ones must
  // blame the actual sender, 2, and not the id written in the package.
  for (std::size_t i : {0u, 2u}) {
    ASSERT_FALSE(outcomes[i].has_value());
    EXPECT_EQ(outcomes[i].error(), "Received malicious data from 2");
  }
}

// The DKG steps by themselves, three parties, t = 2, with fixed generators.
template <class S>
struct ThreeDealers {
  // One tag is shared by the three dealers, as in a real session, while each has its own generator
  // key and secret.
  UcTag tag;
  std::vector<DkgRound1Secret<S>> secrets;
  std::vector<DkgRound1Package<S>> packages;

  ThreeDealers(std::uint16_t t = 2) {
    tag.bytes.fill(0x42);
    for (std::uint16_t i = 1; i <= 3; ++i) {
      SecretArray<32> key;
      // The key bytes are the party number, so the dealers draw different randomness but a rebuilt
      // set repeats the same values. The secrets passed in are 101, 102 and 103.
      key.bytes().fill(static_cast<std::uint8_t>(i));
      ExecutorRng rng(key);
      auto [secret, package] = dkg_round1<S>(rng, tag, t, 3, PartyId{i}, Ed25519Scalar::from_u64(100 + i));
      secrets.push_back(std::move(secret));
      packages.push_back(std::move(package));
    }
  }
  std::vector<DkgRound1Package<S>> others_of(std::uint16_t i) const {
    std::vector<DkgRound1Package<S>> out;
    // Keeps ascending sender order. For party 1 this leaves sender 2 at index 0 and sender 3 at
    // index 1, and the tampering cases rely on those positions.
    for (const auto& p : packages)
      if (p.sender.value != i) out.push_back(p);
    return out;
  }
};

TYPED_TEST(FrostKeygen, KeygenRoundRefusals) {
  using S = TypeParam;
  struct Case {
    const char* name;
    std::function<void(std::vector<DkgRound1Package<S>>&)> tamper;
    std::string text;
  };
  // Party 1 is the receiver, so p[0] comes from party 2 and p[1] from party 3. Structural changes
  // are answered with the message count error, while a changed proof, point or id names the
  // sender. A copied package fails under a new id because its proof is tied to the original one.
  const std::vector<Case> cases = {
      {"missing package", [](auto& p) { p.pop_back(); }, "Received incorrect number of messages"},
      {"one commitment too many", [](auto& p) { p[1].commitments.push_back(S::Point::generator()); },
       "Received incorrect number of messages"},
      {"no commitments", [](auto& p) { p[0].commitments.clear(); }, "Received incorrect number of messages"},
      {"response changed", [](auto& p) { p[1].proof_response += Ed25519Scalar::one(); },
       "Received malicious data from 3"},
      {"constant commitment changed",
       [](auto& p) { p[0].constant_commitment += S::Point::generator(); }, "Received malicious data from 2"},
      {"package re-sent under another id", [](auto& p) { p[0] = p[1]; p[0].sender = PartyId{2}; },
       "Received malicious data from 2"},
      {"two bad packages: the lower sender is named",
       [](auto& p) {
         p[0].proof_response += Ed25519Scalar::one();
         p[1].proof_response += Ed25519Scalar::one();
       },
       "Received malicious data from 2"},
      {"proof checked before count",
       [](auto& p) {
         p[0].commitments.push_back(S::Point::generator());
         p[1].proof_response += Ed25519Scalar::one();
       },
       "Received incorrect number of messages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because the round below consumes party 1's secret and the
    // tampering alters the packages.
    ThreeDealers<S> d;
    auto received = d.others_of(1);
    c.tamper(received);
    auto r = dkg_keygen_round<S>(std::move(d.secrets[0]), std::move(received));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
  }
}

TYPED_TEST(FrostKeygen, FinishRefusals) {
  using S = TypeParam;
  // Party 1's round-2 secret and the shares the others deal to it.
  auto setup = [] {
    ThreeDealers<S> d;
    std::vector<DkgRound2Secret<S>> round2;
    for (std::uint16_t i = 1; i <= 3; ++i) {
      // Each party moves its own secret into the round and receives the packages of the other two,
      // so all three must exist before this loop starts.
      auto r = dkg_keygen_round<S>(std::move(d.secrets[i - 1]), d.others_of(i));
      EXPECT_TRUE(r.has_value());
      round2.push_back(std::move(*r));
    }
    // Picks the shares addressed to party 1 in dealer order: index 0 comes from party 2 and index
    // 1 from party 3. They are copied out before party 1's round-2 secret is moved into the
    // result.
    std::vector<DkgRound2Share> to_1;
    for (auto& r : round2)
      for (auto& s : r.outgoing_shares)
        if (s.recipient.value == 1) to_1.push_back(s);
    return std::pair(std::move(round2[0]), std::move(to_1));
  };
  {
    // The untouched run comes first as a control: without it, a broken setup could make the
    // refusals below pass.
    auto [secret, shares] = setup();
    auto ok = dkg_finish<S>(std::move(secret), std::move(shares));
    ASSERT_TRUE(ok.has_value());
  }
  struct Case {
    const char* name;
    std::function<void(std::vector<DkgRound2Share>&)> tamper;
    std::string text;
  };
  // A wrong share is traced to its dealer through that dealer's commitments. The duplicate case
  // still holds two entries, but both are from party 2 and none from party 3, so counting the
  // entries alone would not catch it.
  const std::vector<Case> cases = {
      {"forged share", [](auto& s) { s[1].share += Ed25519Scalar::one(); }, "Received malicious data from 3"},
      {"missing share", [](auto& s) { s.pop_back(); }, "Received incorrect number of messages"},
      {"share for another party", [](auto& s) { s[0].recipient = PartyId{3}; }, "Received malicious data from 2"},
      {"two shares of one dealer", [](auto& s) { s[1] = s[0]; }, "Received incorrect number of messages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [secret, shares] = setup();
    c.tamper(shares);
    auto r = dkg_finish<S>(std::move(secret), std::move(shares));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
  }
}

TYPED_TEST(FrostKeygen, MessageLayoutAndDecodingRefusals) {
  using S = TypeParam;
  ThreeDealers<S> d2(2);
  auto bytes = *encode(d2.packages[0]);
  // For t = 2 the layout is 32 bytes of R, 32 of response, 32 for the constant commitment, 1 byte,
  // 32 for the further commitment and 2 for the sender, 131 in all. The offsets used for tampering
  // below depend on this.
  EXPECT_EQ(bytes.size(), 131u);
  ThreeDealers<S> d1(1);
  // With t = 1 there is no further commitment, which takes away 32 bytes: 131 − 32 = 99.
  EXPECT_EQ(encode(d1.packages[0])->size(), 99u);
  // 32 of the 36 bytes are the scalar.
  EXPECT_EQ(encode(DkgRound2Share{})->size(), 36u);

  const std::string bad_point = std::is_same_v<S, Ed25519Suite> ? "Invalid EdwardsPoint" : "Invalid RistrettoPoint";
  struct Case {
    const char* name;
    std::function<void(Bytes&)> tamper;
    std::string text;
  };
  // Each case damages one field: the length cut to 130 leaves half a sender id, bytes 129 and 130
  // are the sender, 32 to 63 the response, 0 to 31 R and 97 to 128 the further commitment. The
  // rest stays valid, so the error text shows which field was refused.
  const std::vector<Case> cases = {
      {"short", [](Bytes& b) { b.resize(130); }, "Out of bounds"},
      {"zero sender", [](Bytes& b) { b[129] = b[130] = 0; }, "Zero value in a NonZero type"},
      {"response not canonical", [](Bytes& b) { std::fill(b.begin() + 32, b.begin() + 64, 0xff); }, "Invalid Scalar"},
      {"R not a group element", [](Bytes& b) { std::fill(b.begin(), b.begin() + 32, 0xff); }, bad_point},
      // 0x01 followed by zeros and the top bit: the identity's encoding with the sign bit of x = 0 set; a
      // point of order 4 is 00..00 for Edwards: neither decodes in either group.
      {"commitment not a group element", [](Bytes& b) { std::fill(b.begin() + 97, b.begin() + 129, 0xff); },
       bad_point},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so one case's damage doesn't carry over to the next.
    Bytes b = bytes;
    c.tamper(b);
    auto r = decode_budgeted<DkgRound1Package<S>>(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
  }
  // Trailing bytes are not read.
  Bytes longer = bytes;
  // Decoding stops after the sender id, so a message one byte longer still gives a package.
  longer.push_back(7);
  EXPECT_TRUE(decode_budgeted<DkgRound1Package<S>>(longer).has_value());
}

TEST(FrostKeygenEd25519, PointsWithATorsionComponentAreRefused) {
  // The point of order 2 (y = −1).
  ByteArray<32> order2{};
  // Builds −1 modulo 2^255 − 19 in little-endian form: the prime starts with 0xed and ends with
  // 0x7f, so one less starts with 0xec.
  order2.fill(0xff);
  order2[0] = 0xec;
  order2[31] = 0x7f;
  ThreeDealers<Ed25519Suite> d;
  Bytes b = *encode(d.packages[0]);
  // Offset 64 holds the constant commitment. The bytes written are a real curve point, so it is
  // the membership in the prime-order group that fails here, not the decompression.
  std::copy(order2.begin(), order2.end(), b.begin() + 64);
  auto r = decode_budgeted<DkgRound1Package<Ed25519Suite>>(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Invalid EdwardsPoint");
}

// Weights are taken at x = 0 as the product of j / (j − i) over the other ids. For party 1 that is
// 2/1 · 3/2 = 3, for party 2 it is 1/(−1) · 3/1 = −3, for party 3 it is 1/(−2) · 2/(−1) = 1, and
// together they sum to one.
TEST(FrostLagrange, CoefficientsOverThreeParties) {
  const std::vector<PartyId> p = {PartyId{1}, PartyId{2}, PartyId{3}};
  EXPECT_TRUE(lagrange_coefficient_ristretto(PartyId{1}, p) == Ed25519Scalar::from_u64(3));
  EXPECT_TRUE(lagrange_coefficient_ristretto(PartyId{2}, p) == -Ed25519Scalar::from_u64(3));
  EXPECT_TRUE(lagrange_coefficient_ristretto(PartyId{3}, p) == Ed25519Scalar::one());
  // With no other ids the product is empty, so a lone signer's weight is one whatever its id.
  EXPECT_TRUE(lagrange_coefficient_ristretto(PartyId{2}, std::vector<PartyId>{PartyId{2}}) == Ed25519Scalar::one());
}

TEST(FrostKeygenEd25519, ChainCodeComesFromTheSubSessionTag) {
  auto shares = fresh_shares<Ed25519Suite>(2, 2);
  ASSERT_EQ(shares.size(), 2u);
  // The chain code is derived in two steps, from the root tag to the key generation tag and then
  // to the chain code label. It depends on the session tag and not on the parties' randomness, so
  // changing either label changes the chain code of new keys.
  const UcTag sub = child_uc_tag(root_uc_tag(), UcLabel::text(FROST_KEYGEN_LABEL));
  EXPECT_EQ(shares[0].chain_code, child_uc_tag(sub, UcLabel::text("chaincode")).bytes);
}

}  // namespace
}  // namespace keldo
