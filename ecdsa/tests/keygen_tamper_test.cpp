// One dealer misbehaves in a way the protocol must catch; the honest parties fail with the error's text and
// none of them returns a share.

#include <gtest/gtest.h>

#include "ecdsa/keygen.h"
#include "ecdsa/refresh.h"
#include "ecdsa/reshare.h"
#include "ecdsa/tests/keygen_test_support.h"
#include "ecdsa/zkp_dlog.h"
#include "session/commitment.h"
#include "session/sub_session.h"

namespace keldo {
namespace {

using test::count;

enum class DealerTamper { None, OpeningDiffersFromCommitment, WrongDlogProof, ShareOffThePolynomial, ShareNotAScalar };

// The dealer's side of a key-generation run, built from the protocol's own pieces, with one fault.
asio::awaitable<std::string> cheating_dealer(ExecutorHandle h, NumberOfParties t, DealerTamper tamper) {
  const PartyId me = h.my_party_id();
  const std::vector<Secp256k1Scalar> coefficients = sample_polynomial(random_scalar(h.rng()), t, h.rng());
  const PartyId victim = h.parties().back();
  if (tamper == DealerTamper::ShareNotAScalar) {
    // 2^256 − 1 is not below n; the cheater then leaves.
    ByteArray<32> not_a_scalar;
    not_a_scalar.fill(0xFF);
    if (!h.broadcast_message(not_a_scalar)) co_return "send failed";
    co_return "cheater left";
  }
  for (const PartyId j : h.parties()) {
    if (j == me) continue;
    Secp256k1Scalar share = evaluate_polynomial(coefficients, j);
    if (tamper == DealerTamper::ShareOffThePolynomial && j == victim) share += Secp256k1Scalar::one();
    if (!h.send_message(j, share)) co_return "send failed";
  }
  auto x = co_await sum_received_shares(h, evaluate_polynomial(coefficients, me));
  if (!x) co_return "receive failed";
  ExecutorHandle z = derive_sub_executor(h, UcLabel::text("DLComZK"));
  CommittedDlogProof proof = prove_dlog(*x, Secp256k1Point::mul_base(*x), z.uc_tag(), me, z.rng());
  if (tamper == DealerTamper::WrongDlogProof) proof.response += Secp256k1Scalar::one();
  ExecutorHandle c = derive_sub_executor(z, UcLabel::text("DLComZK to Com"));
  auto committed = co_await commit_round(std::move(c), std::move(proof));
  if (!committed) co_return "commit failed";
  if (tamper == DealerTamper::OpeningDiffersFromCommitment) committed->own.commitment += Secp256k1Point::generator();
  auto opened = co_await open_commitments(std::move(*committed));
  co_return opened ? "cheater done" : "cheater refused";
}

struct TamperCase {
  const char* name;
  DealerTamper tamper;
  std::uint16_t n, t;
  const char* text;
};

constexpr TamperCase TAMPER_CASES[] = {
    // The dealer written from the message layout, sub-session labels and all, meets the library's parties.
    {"none", DealerTamper::None, 4, 3, "share"},
    {"opening", DealerTamper::OpeningDiffersFromCommitment, 3, 2,
     "Invalid Committed ZkPoK: `Invalid commitment: `Received an invalid commitment``"},
    {"proof", DealerTamper::WrongDlogProof, 3, 3, "Invalid Committed ZkPoK: `Received an invalid proof`"},
    {"share", DealerTamper::ShareOffThePolynomial, 5, 3, "One of the lagrange sums is not equal to the rest"},
    {"scalar", DealerTamper::ShareNotAScalar, 3, 2, "Communication Error: `Invalid Scalar`"},
};

TEST(KeygenTamper, HonestPartiesRefuseTheRun) {
  for (const TamperCase& c : TAMPER_CASES) {
    SCOPED_TRACE(c.name);
    const NumberOfParties t = count(c.t);
    auto outcomes = test::run_session<std::string>(test::ids_1_to(c.n), [&c, t](PartyId id, ExecutorHandle h)
                                                                             -> asio::awaitable<std::string> {
      if (id == PartyId{1}) co_return co_await cheating_dealer(std::move(h), t, c.tamper);
      auto share = co_await run_keygen_with_chaincode(std::move(h), t);
      co_return share ? std::string("share") : share.error().display();
    });
    ASSERT_EQ(outcomes.size(), c.n);
    for (std::size_t i = 1; i < c.n; ++i) {
      ASSERT_TRUE(outcomes[i]);
      EXPECT_EQ(*outcomes[i], c.text) << "party " << i + 1;
    }
  }
}

// The off-polynomial share needs N > t: with N = t there is one window and nothing to compare it with.

// A proof copied from another party does not verify under the copier's id.
TEST(KeygenTamper, ProofReplayedUnderAnotherIdFails) {
  const UcTag tag = child_uc_tag(root_uc_tag(), UcLabel::text("DLComZK"));
  SecretArray<32> key;
  ExecutorRng rng(key);
  const Secp256k1Scalar x = random_scalar(rng);
  const CommittedDlogProof proof = prove_dlog(x, Secp256k1Point::mul_base(x), tag, PartyId{1}, rng);
  EXPECT_FALSE(verify_dlog_proof(proof, tag, PartyId{2}));
}

using ShareOutcome = Result<KeyShareCore, RefreshError>;

// Party 2 refreshes with a share that is not its own: the key moves and every party refuses the result.
TEST(RefreshTamper, RefreshThatChangesTheKey) {
  auto old = test::generate_shares(3, 2);
  ASSERT_EQ(old.size(), 3u);
  old[1].secret_share += Secp256k1Scalar::one();
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(3), [&old](PartyId id, ExecutorHandle h)
                                                                          -> asio::awaitable<ShareOutcome> {
    co_return co_await refresh_share(std::move(h), old[id.value - 1]);
  });
  ASSERT_EQ(outcomes.size(), 3u);
  for (auto& o : outcomes) {
    ASSERT_TRUE(o && !*o);
    EXPECT_EQ(o->error().kind(), RefreshError::Kind::RefreshIsNotOfSameSecret);
    EXPECT_EQ(o->error().display(),
              "Refresh is not of same secret, an outcome of a potentially compromised device in the group");
  }
}

// A participant list naming one holder of a 2-of-3 key: the run completes, the holder's key differs from its
// old one and the new party's from the expected one.
TEST(RefreshTamper, ParticipantListBelowTheThreshold) {
  const auto old = test::generate_shares(3, 2);
  ASSERT_EQ(old.size(), 3u);
  const ByteArray<33> expected = old[0].public_key.to_compressed_bytes();
  const std::vector<PartyId> holders(1, PartyId{1});
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(2), [&](PartyId id, ExecutorHandle h)
                                                                         -> asio::awaitable<ShareOutcome> {
    if (id == PartyId{1}) co_return co_await reshare_with_share(std::move(h), old[0], holders, count(2));
    co_return co_await reshare_new_party(std::move(h), old[0].chain_code, expected, count(2));
  });
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_TRUE(outcomes[0] && !*outcomes[0]);
  EXPECT_EQ(outcomes[0]->error().kind(), RefreshError::Kind::RefreshIsNotOfSameSecret);
  ASSERT_TRUE(outcomes[1] && !*outcomes[1]);
  EXPECT_EQ(outcomes[1]->error().kind(), RefreshError::Kind::MalformedPublicKey);
  EXPECT_EQ(outcomes[1]->error().public_key(), expected);
}

// A repeated id in the participant list is the caller's bug: it ends that party's task with the internal
// failure, which the joiner receives; the process and the other tasks carry on.
TEST(RefreshTamper, RepeatedParticipantIdEndsOnlyThatTask) {
  const auto old = test::generate_shares(3, 2);
  ASSERT_EQ(old.size(), 3u);
  const std::vector<PartyId> repeated = {PartyId{1}, PartyId{2}, PartyId{2}};
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(3), [&](PartyId id, ExecutorHandle h)
                                                                         -> asio::awaitable<ShareOutcome> {
    co_return co_await reshare_with_share(std::move(h), old[id.value - 1], repeated, count(2));
  });
  ASSERT_EQ(outcomes.size(), 3u);
  for (auto& o : outcomes) {
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind(), TaskJoinError::Kind::Panicked);
    EXPECT_EQ(o.error().message(), "There shouldn't be duplicates in the participant list");
  }
  // The process still runs protocols.
  EXPECT_EQ(test::generate_shares(2, 2).size(), 2u);
}

}  // namespace
}  // namespace keldo
