/*
 * Runs key generation between in-process parties and checks the result from outside: the parties
 * must agree on one public key, and enough shares, combined by Lagrange interpolation, must
 * rebuild the secret behind it. An outcome is nested: the outer Result tells whether the party's
 * task could be joined, the inner one whether key generation succeeded, so the outer is checked
 * first. The later tests take the polynomial arithmetic and the discrete-log proof on their own,
 * without a session.
 */
#include "ecdsa/keygen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "session/lagrange.h"

#include "ecdsa/tests/keygen_test_support.h"
#include "ecdsa/zkp_dlog.h"
#include "session/sub_session.h"

namespace keldo {
namespace {

using test::Outcome;
using KeygenOutcome = Result<KeyShareCore, KeygenError>;
using namespace std::chrono_literals;

struct Shape {
  std::uint16_t n;
  std::uint16_t t;
};

class KeygenShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(KeygenShapes, AnyThresholdOfSharesOpensTheGroupKeyAndFewerDoNot) {
  const auto [n, t] = GetParam();
  const NumberOfParties threshold = *NumberOfParties::try_from(t);
  auto outcomes = test::run_session<KeygenOutcome>(
      test::ids_1_to(n), [threshold](PartyId, ExecutorHandle h) -> asio::awaitable<KeygenOutcome> {
        co_return co_await run_keygen_with_chaincode(std::move(h), threshold);
      });
  // run_session returns an empty list when the run gives no result, so the size is settled before
  // anything is indexed. Outcomes follow the order of the ids, which puts party i + 1 at index i.
  ASSERT_EQ(outcomes.size(), n);
  std::vector<KeyShareCore> shares;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o) << o.error().display();
    ASSERT_TRUE(*o) << o->error().display();
    shares.push_back(**o);
  }
  const ByteArray<32> chain_code = child_uc_tag(root_uc_tag(), UcLabel::text("BIP32 Chaincode")).bytes;
  for (std::uint16_t i = 0; i < n; ++i) {
    EXPECT_EQ(shares[i].public_key, shares[0].public_key);
    EXPECT_EQ(shares[i].chain_code, chain_code);
    EXPECT_EQ(shares[i].party_id, PartyId{static_cast<std::uint16_t>(i + 1)});
    EXPECT_EQ(shares[i].threshold.value(), t);
    EXPECT_EQ(shares[i].party_count.value(), n);
    // Each share's public point is consistent with the sharing: no share is zero-weighted garbage.
    EXPECT_FALSE(shares[i].secret_share.is_zero());
  }

  // The seed is fixed per shape, 503 for n = 5 and t = 3, so a failing trial picks the same subset
  // again on the next run.
  std::mt19937 pick(n * 100 + t);
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<const KeyShareCore*> subset;
    for (auto& s : shares) subset.push_back(&s);
    std::shuffle(subset.begin(), subset.end(), pick);
    subset.resize(t);
    EXPECT_TRUE(test::opens_to(test::combine(subset), shares[0].public_key)) << "trial " << trial;
    // With t = 1, dropping a share would leave none to combine, so this half starts at t = 2.
    // There t - 1 points no longer fix the polynomial, and interpolating them misses the secret
    // except with negligible probability.
    if (t > 1) {
      subset.pop_back();
      EXPECT_FALSE(test::opens_to(test::combine(subset), shares[0].public_key)) << "trial " << trial;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KeygenShapes,
                         ::testing::Values(Shape{1, 1}, Shape{2, 2}, Shape{3, 2}, Shape{5, 3}, Shape{16, 9}));

TEST(Keygen, ThresholdAboveThePartyCountFailsBeforeAnyMessage) {
  auto outcomes = test::run_session<KeygenOutcome>(test::ids_1_to(3), [](PartyId, ExecutorHandle h)
                                                                          -> asio::awaitable<KeygenOutcome> {
    // 4 is a valid count by itself, hence the plain dereference; it is too big only against the
    // three parties of this session.
    co_return co_await run_keygen_with_chaincode(std::move(h), *NumberOfParties::try_from(4));
  });
  ASSERT_EQ(outcomes.size(), 3u);
  for (auto& o : outcomes) {
    ASSERT_TRUE(o);
    ASSERT_FALSE(*o);
    EXPECT_EQ(o->error().kind(), KeygenError::Kind::InvalidThreshold);
    EXPECT_EQ(o->error().display(), "The threshold Is bigger than the number of parties");
    EXPECT_EQ(o->error().threshold().value(), 4);
    EXPECT_EQ(o->error().num_parties().value(), 3);
  }
}

// The ids of a sub-session need not be 1..n: the own id is the evaluation point.
TEST(Keygen, SparsePartyIds) {
  // The gaps are uneven and 65535 is the largest 16-bit id, so coefficients computed from
  // positions in the list instead of ids would not open the key.
  const std::vector<PartyId> ids = {PartyId{3}, PartyId{7}, PartyId{1000}, PartyId{65535}};
  auto outcomes = test::run_session<KeygenOutcome>(ids, [](PartyId, ExecutorHandle h)
                                                             -> asio::awaitable<KeygenOutcome> {
    co_return co_await run_keygen_with_chaincode(std::move(h), *NumberOfParties::try_from(3));
  });
  ASSERT_EQ(outcomes.size(), ids.size());
  std::vector<const KeyShareCore*> shares;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o && *o);
    shares.push_back(&**o);
  }
  EXPECT_EQ(shares[3]->party_id, PartyId{65535});
  // Dropping party 3 leaves 7, 1000 and 65535, exactly the three shares the threshold asks for.
  // The check above indexes the full list, so it has to come first.
  shares.erase(shares.begin());
  EXPECT_TRUE(test::opens_to(test::combine(shares), shares[0]->public_key));
}

// Party 2's commitment to party 1 held back (what follows it on that link waits behind it): the others,
// who have every commitment, send party 1 their openings meanwhile, in the same sub-session. A few parties
// under exactly the bounds an honest run of that size is given; with KELDO_SCALE_PARTIES set, that many
// parties under the session's own bounds.
std::vector<Outcome<KeygenOutcome>> keygen_with_late_message(std::uint16_t n, std::uint16_t t,
                                                             test::SessionOptions options,
                                                             std::chrono::milliseconds delay) {
  const UcTag proof = child_uc_tag(root_uc_tag(), UcLabel::text("DLComZK"));
  // options is this function's own copy, so the hold set here does not reach the caller, which may
  // pass the same options to several runs.
  options.held = HeldMessage{PartyId{2}, PartyId{1}, child_uc_tag(proof, UcLabel::text("DLComZK to Com")), 0, delay};
  return test::run_session<KeygenOutcome>(
      test::ids_1_to(n),
      [t](PartyId, ExecutorHandle h) -> asio::awaitable<KeygenOutcome> {
        co_return co_await run_keygen_with_chaincode(std::move(h), test::count(t));
      },
      options);
}

void expect_one_key(const std::vector<Outcome<KeygenOutcome>>& outcomes, std::uint16_t n) {
  ASSERT_EQ(outcomes.size(), n);
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    // The message reads the inner error only if the task was joined; since the assertion has
    // failed, the inner result must then hold an error. At k = 0 this also makes sure that
    // outcomes[0] has a share before later rounds compare with it.
    ASSERT_TRUE(outcomes[k] && *outcomes[k]) << "party " << k + 1
                                              << (outcomes[k] ? ": " + outcomes[k]->error().display() : "");
    EXPECT_EQ((*outcomes[k])->public_key, (*outcomes[0])->public_key);
  }
}

TEST(Keygen, OneLateMessageDoesNotEndTheRun) {
  const std::uint16_t n = 6;
  test::SessionOptions options;
  options.limits = honest_run_limits(n);
  for (const std::uint16_t t : {2, 3}) expect_one_key(keygen_with_late_message(n, t, options, 300ms), n);
}

TEST(Keygen, OneLateMessageDoesNotEndARunAtScale) {
  const auto n = test::scale_parties();
  if (!n) GTEST_SKIP() << "set KELDO_SCALE_PARTIES to run";
  test::SessionOptions options;
  options.time_limit = std::chrono::seconds(1800);
  expect_one_key(keygen_with_late_message(*n, 2, options, 20s), *n);
}

TEST(Polynomial, HornerMatchesTheDirectSum) {
  std::vector<Secp256k1Scalar> c = {Secp256k1Scalar::from_u64(5), Secp256k1Scalar::from_u64(7),
                                    Secp256k1Scalar::from_u64(11)};
  // 5 + 7·9 + 11·81 = 959
  EXPECT_EQ(evaluate_polynomial(c, PartyId{9}), Secp256k1Scalar::from_u64(959));
  // A single coefficient is a constant polynomial: the id drops out and 5 comes back.
  EXPECT_EQ(evaluate_polynomial(std::span<const Secp256k1Scalar>(c.data(), 1), PartyId{9}),
            Secp256k1Scalar::from_u64(5));
}

// Public shares on a line interpolate to one key over every window; a point off the line breaks a window.
TEST(Interpolation, WindowsAgreeOnlyOnOnePolynomial) {
  const auto ids = test::ids_1_to(5);
  const std::vector<Secp256k1Scalar> c = {Secp256k1Scalar::from_u64(42), Secp256k1Scalar::from_u64(17)};
  std::map<PartyId, Secp256k1Point> shares;
  // The line is 42 + 17·id, so parties 1 to 5 hold 59, 76, 93, 110 and 127 times the generator.
  // The key is the value at zero, 42 times the generator.
  for (PartyId id : ids) shares[id] = Secp256k1Point::mul_base(evaluate_polynomial(c, id));
  const NumberOfParties two = *NumberOfParties::try_from(2);
  auto key = interpolate_public_key(ids, two, shares);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(42)));
  // Party 4 moves from 110 to 111 times the generator. The line through parties 4 and 5 now has
  // slope 16 and the value 127 - 5·16 = 47 at zero, while parties 1 and 2 still give 42.
  shares[PartyId{4}] += Secp256k1Point::generator();
  EXPECT_FALSE(interpolate_public_key(ids, two, shares));
  // With N = t there is one window and nothing to compare.
  EXPECT_TRUE(interpolate_public_key(std::span<const PartyId>(ids.data(), 2), two, shares));
}

// The window sum against the plain Σ λ_j·X_j, over many windows (so many different coefficients), with the
// identity among the shares.
TEST(Interpolation, WindowSumMatchesTheDirectSum) {
  std::mt19937 pick(7);
  std::map<PartyId, Secp256k1Point> shares;
  std::vector<PartyId> ids;
  for (int k = 0; k < 40; ++k) {
    const PartyId id{static_cast<std::uint16_t>(1 + pick() % 65535)};
    // A repeated id would put a zero difference into the denominator of a Lagrange coefficient, so
    // it is skipped, and the list can end up shorter than 40.
    if (shares.count(id)) continue;
    ids.push_back(id);
    shares[id] = k == 3 ? Secp256k1Point::identity() : Secp256k1Point::mul_base(Secp256k1Scalar::random());
  }
  std::sort(ids.begin(), ids.end());
  for (std::size_t t : {1u, 2u, 5u, 17u}) {
    // The bound keeps the whole window inside the list. With 40 ids and t = 17 the starts run from
    // 0 to 21, eight windows.
    for (std::size_t start = 0; start + t <= ids.size(); start += 3) {
      const std::span<const PartyId> window(ids.data() + start, t);
      Secp256k1Point expected;
      for (PartyId j : window) expected += lagrange_coefficient(j, window) * shares[j];
      EXPECT_EQ(lagrange_sum_points(window, shares), expected) << "t " << t << " start " << start;
    }
  }
}

// Computed with @noble/hashes and @noble/curves: derive-key "KELDO ZKPOK DLOG PROOF V0" over 32 bytes of 0x11,
// 0200, 3·G and 5·G compressed, read big-endian modulo n.
TEST(DlogProof, ChallengeMatchesAnIndependentComputation) {
  UcTag tag;
  tag.bytes.fill(0x11);
  const Secp256k1Scalar c = dlog_challenge(tag, PartyId{2}, Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(3)),
                                           Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(5)));
  EXPECT_EQ(to_hex(c.to_bytes().bytes()), "14df17ffa2fdd7f0b88534ac957932f3b1b27304428e1044a23e7fd085064d36");
}

TEST(DlogProof, BindsTagAndProver) {
  const UcTag tag = child_uc_tag(root_uc_tag(), UcLabel::text("DLComZK"));
  SecretArray<32> key;
  key.bytes()[0] = 1;
  ExecutorRng rng(key);
  const Secp256k1Scalar x = random_scalar(rng);
  const Secp256k1Point X = Secp256k1Point::mul_base(x);
  const CommittedDlogProof proof = prove_dlog(x, X, tag, PartyId{2}, rng);
  EXPECT_TRUE(verify_dlog_proof(proof, tag, PartyId{2}));
  // Tag and prover id both go into the challenge, so checking under another id or tag yields
  // another challenge, which the same response no longer fits.
  EXPECT_FALSE(verify_dlog_proof(proof, tag, PartyId{3}));
  EXPECT_FALSE(verify_dlog_proof(proof, root_uc_tag(), PartyId{2}));
  CommittedDlogProof bad = proof;
  bad.response += Secp256k1Scalar::one();
  EXPECT_FALSE(verify_dlog_proof(bad, tag, PartyId{2}));
  auto bytes = encode(proof);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 98u);
}

}  // namespace
}  // namespace keldo
