/*
 * Runs the two-party multiplication between the parties of an in-process session and checks that
 * their outputs add up to the products of their inputs. Both run multiply_party, which
 * preprocesses, takes the role its id calls for and leaves its results in a PairRun owned by the
 * test, to be read once the run is over. The last tests check the gadget vector and the
 * multiplication's hash alone.
 */
#include "ecdsa/mul.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/strand.hpp>

#include "ecdsa/gadget.h"
#include "ecdsa/tests/sign_support.h"
#include "session/parallel.h"

namespace keldo {
namespace {

using test::TestRuntime;

// Index 0 belongs to party 1 and index 1 to party 2. Each party touches only its own slot, so the
// two share the object without a lock. It has to outlive the run, which holds a bare pointer to
// it.
struct PairRun {
  std::vector<Secp256k1Scalar> inputs[2];   // party 1's x, party 2's y: four each
  std::vector<Secp256k1Scalar> outputs[2];  // c and e, four each
  std::string third_finish[2];
};

// Errors come back as text, since gtest's fatal assertions use a plain return, which a coroutine
// can't contain.
asio::awaitable<std::string> multiply_party(PartyId me, ExecutorHandle root, PairRun* run) {
  auto states = co_await signer_preprocess(root);
  if (!states) co_return states.error().display();
  const std::size_t slot = me.value - 1;
  ExecutorHandle pair = derive_sub_executor(root, UcLabel::text("pair under test"));
  std::vector<Secp256k1Scalar> first(run->inputs[slot].begin(), run->inputs[slot].begin() + 2);
  std::vector<Secp256k1Scalar> second(run->inputs[slot].begin() + 2, run->inputs[slot].end());
  if (me == PartyId{1}) {
    auto state = co_await alice_multiply(std::move(pair), PartyId{2}, states->alice.at(PartyId{2}), 4);
    if (!state) co_return state.error().display();
    for (auto* inputs : {&first, &second}) {
      auto out = co_await alice_finish(*state, *inputs);
      if (!out) co_return out.error().display();
      run->outputs[slot].insert(run->outputs[slot].end(), out->begin(), out->end());
    }
    // The state was set up for 4 products and two finishes of 2 have used them up, so this call is
    // expected to fail. Its text is kept for the test instead of ending the party.
    auto third = co_await alice_finish(*state, first);
    run->third_finish[slot] = third ? "ok" : third.error().display();
  } else {
    auto state = co_await bob_multiply(std::move(pair), PartyId{1}, states->bob.at(PartyId{1}), 4);
    if (!state) co_return state.error().display();
    for (auto* inputs : {&first, &second}) {
      auto out = co_await bob_finish(*state, *inputs);
      if (!out) co_return out.error().display();
      run->outputs[slot].insert(run->outputs[slot].end(), out->begin(), out->end());
    }
    auto third = co_await bob_finish(*state, first);
    run->third_finish[slot] = third ? "ok" : third.error().display();
  }
  co_return "done";
}

// Both parties ended, and each of the four products is the sum of the two shares.
void expect_products(const std::optional<std::vector<std::string>>& outcomes, const PairRun& run) {
  ASSERT_TRUE(outcomes);
  ASSERT_EQ((*outcomes)[0], "done");
  ASSERT_EQ((*outcomes)[1], "done");
  ASSERT_EQ(run.outputs[0].size(), 4u);
  ASSERT_EQ(run.outputs[1].size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(run.outputs[0][i] + run.outputs[1][i] == run.inputs[0][i] * run.inputs[1][i]) << i;
  }
}

TEST(TwoPartyMultiplication, SharesAddUpToTheProductAndAThirdFinishIsRefused) {
  for (int repeat = 0; repeat < 3; ++repeat) {
    PairRun run;
    for (auto& list : run.inputs) {
      for (int i = 0; i < 4; ++i) list.push_back(Secp256k1Scalar::random());
    }
    TestRuntime rt;
    LocalSession session = start_local_session(rt.executor(), 2);
    auto outcomes = rt.run(test::each_party(rt.executor(), session, [&run](PartyId me, ExecutorHandle root) {
      return multiply_party(me, std::move(root), &run);
    }));
    rt.end(session);
    expect_products(outcomes, run);
    EXPECT_EQ(run.third_finish[0], "Input is too large");
    EXPECT_EQ(run.third_finish[1], "Input is too large");
  }
}

// The same on a strand over a pool of four threads, as the add-on's runtime runs an operation: the
// extension's blocks and batches, the pads, τ and both checks are then split over the pool's threads.
TEST(TwoPartyMultiplication, SharesAddUpWhenTheWorkSpreadsOverThreads) {
  PairRun run;
  for (auto& list : run.inputs) {
    for (int i = 0; i < 4; ++i) list.push_back(Secp256k1Scalar::random());
  }
  TestRuntime rt;
  // The parties' coroutines run on the strand, which never runs two handlers at once. What goes
  // parallel is the work they hand to the pool behind it.
  const asio::any_io_executor strand = asio::make_strand(rt.executor());
  ASSERT_TRUE(pool_behind(strand).has_value());
  LocalSession session = start_local_session(rt.executor(), 2);
  auto outcomes = rt.run(test::each_party(strand, session, [&run](PartyId me, ExecutorHandle root) {
    return multiply_party(me, std::move(root), &run);
  }));
  rt.end(session);
  expect_products(outcomes, run);
}

TEST(GadgetVector, PowersOfTwoFollowTheBigEndianBitOrder) {
  const GadgetVector& g = gadget_vector();
  auto power = [](int exponent) {
    ByteArray<32> bytes{};
    bytes[31 - exponent / 8] = static_cast<std::uint8_t>(1u << (exponent % 8));
    return *Secp256k1Scalar::from_bytes(bytes);
  };
  // Entry i is 2 to the power 8·(31 - i / 8) + i % 8: bytes run from the most significant down,
  // bits within a byte from the least significant up. For i = 8 that is 8·30 + 0 = 240.
  EXPECT_TRUE(g[0] == power(248));
  EXPECT_TRUE(g[7] == power(255));
  EXPECT_TRUE(g[8] == power(240));
  EXPECT_TRUE(g[248] == Secp256k1Scalar::one());
  EXPECT_TRUE(g[255] == Secp256k1Scalar::from_u64(128));
}

TEST(GadgetVector, RacingThreadsSeeOneTable) {
  const GadgetVector* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &gadget_vector(); });
  for (auto& t : threads) t.join();
  // Addresses are compared, not contents, so a second table with equal entries would fail. The
  // joins above make the pointers ready to read.
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(TwoPartyMulHash, IndexesGiveDifferentVectorsAndCountZeroIsEmpty) {
  const ByteArray<32> seed{};
  const auto one = two_party_mul_hash(1, seed, 4);
  const auto two = two_party_mul_hash(2, seed, 4);
  ASSERT_EQ(one.size(), 4u);
  EXPECT_FALSE(one[0] == two[0]);
  EXPECT_TRUE(two_party_mul_hash(1, seed, 0).empty());
}

}  // namespace
}  // namespace keldo
