// The bodies of the multiplication's preprocessing and first stage leave no copy in freed memory: each test
// first runs a pair whose generators it fixes and records a message, then runs the same pair again, which
// draws and sends the same bytes, and watches every block freed meanwhile for a piece of that message.

#include <gtest/gtest.h>

#include "ecdsa/base_ot.h"
#include "ecdsa/mul.h"
#include "ecdsa/tests/sign_support.h"
#include "test/support/freed_blocks.h"

// This binary's Bytes are freed past the watch.
KELDO_WATCH_FREED_BLOCKS()

namespace keldo {
namespace {

using test::TestRuntime;

constexpr PartyId ALICE{1};
constexpr PartyId BOB{2};

// A handle under the root whose generator has a key the test fixes in place of the executor's random one, so
// that every run of the pair draws alike.
ExecutorHandle fixed_handle(const ExecutorHandle& root, std::string_view label) {
  ByteArray<32> key{};
  key[0] = static_cast<std::uint8_t>(root.my_party_id().value);
  return open_sub_executor(child_uc_tag(root.uc_tag(), UcLabel::text(label)), root.my_party_id(),
                           root.command_sender(), root.party_list(), root.buffer_limit(), root.buffer_byte_limit(),
                           SecretArray<32>(key));
}

// The pair's preprocessing, then, with `count` above 0, Alice's and Bob's first stage over `count` inputs.
asio::awaitable<std::string> pair_run(PartyId me, ExecutorHandle root, std::size_t count) {
  const PartyId peer = me == ALICE ? BOB : ALICE;
  MulPairContext context{fixed_handle(root, "preprocess"), root.party_list(), peer};
  std::optional<Result<PreprocessedMul, OtError>> preprocessed;
  if (me == ALICE) {
    preprocessed = co_await alice_preprocess(std::move(context));
  } else {
    preprocessed = co_await bob_preprocess(std::move(context));
  }
  if (!*preprocessed) co_return preprocessed->error().display();
  if (count == 0) co_return "done";
  ExecutorHandle pair = fixed_handle(root, "multiply");
  auto& state = (*preprocessed)->state;
  if (me == ALICE) {
    auto multiplied = co_await alice_multiply(std::move(pair), peer, std::get<AlicePreprocessed>(state), count);
    co_return multiplied ? "done" : multiplied.error().display();
  }
  auto multiplied = co_await bob_multiply(std::move(pair), peer, std::get<BobPreprocessed>(state), count);
  co_return multiplied ? "done" : multiplied.error().display();
}

test::PartyOutcome pair_of(std::size_t count) {
  return [count](PartyId me, ExecutorHandle root) { return pair_run(me, std::move(root), count); };
}

// The body of the first message from `from` whose body is `size` bytes long, as an honest run sends it. Read
// on the way without a copy of the message being dropped (a tap's would stay in freed memory, where the
// watched run could find it again in a block that reuses the memory).
Bytes recorded_body(PartyId from, std::size_t size, std::size_t count) {
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), {ALICE, BOB});
  std::mutex mutex;
  Bytes recorded;
  session.network->set_interceptor([&](InMemoryNetwork::Delivery delivery) {
    const auto body = delivery.plaintext.begin();
    if (delivery.from == from && delivery.plaintext.size() == size + 32) {
      std::lock_guard lock(mutex);
      if (recorded.empty()) recorded.assign(body, body + static_cast<std::ptrdiff_t>(size));
    }
    InMemoryNetwork::Outcome outcome;
    outcome.deliveries.push_back(std::move(delivery));
    return outcome;
  });
  const auto outcomes = rt.run(test::each_party(rt.executor(), session, pair_of(count)));
  rt.end(session);
  EXPECT_EQ(outcomes, (std::optional<std::vector<std::string>>{{"done", "done"}}));
  return recorded;
}

// 64 bytes from the middle of a recorded body: random to anyone without the pair's secrets.
Bytes needle_of(const Bytes& body) {
  const std::size_t from = body.size() / 2;
  return Bytes(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(from + 64));
}

struct WatchedRun {
  std::vector<std::string> outcomes;
  std::size_t hits = 0;
};

// The same pair run again with every freed block watched for the needle.
// The runtime ends inside the watch: its threads keep recycled coroutine frames until they end.
WatchedRun watched_run(const Bytes& needle, std::size_t count, const test::TappedRun& how = {}) {
  test::FreedBlockWatch watch(needle);
  WatchedRun run;
  {
    TestRuntime rt;
    run.outcomes = test::run_tapped(rt, {ALICE, BOB}, pair_of(count), how);
  }
  EXPECT_GT(watch.seen(), 0u);
  run.hits = watch.hits();
  return run;
}

// The base-OT receiver's 4096 values: Alice keeps them for the transcript until Bob's message is in, and Bob
// decodes them into a list of his own. Neither copy is freed with them.
TEST(PreprocessingWipes, BaseOtReceiverValuesLeaveNoCopy) {
  const Bytes body = recorded_body(ALICE, 3 + BASE_OT_RECEIVER_MESSAGE_BYTES, 0);
  ASSERT_EQ(body.size(), 3 + BASE_OT_RECEIVER_MESSAGE_BYTES);
  const WatchedRun run = watched_run(needle_of(body), 0);
  EXPECT_EQ(run.outcomes, (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(run.hits, 0u);
}

// Bob's set-up message (with Alice's base-OT keys, its corrections give the leaves): neither the body Bob
// writes nor what Alice reads of it is freed unwiped.
TEST(PreprocessingWipes, SetupMessageLeavesNoCopy) {
  const Bytes body = recorded_body(BOB, PPRF_SETUP_MESSAGE_BYTES, 0);
  ASSERT_EQ(body.size(), PPRF_SETUP_MESSAGE_BYTES);
  const WatchedRun run = watched_run(needle_of(body), 0);
  EXPECT_EQ(run.outcomes, (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(run.hits, 0u);
}

// Alice writes her τ list before Bob's check response is in. When the response is wrong she drops the list
// unsent, and it goes wiped: with her pads, τ gives her random inputs.
TEST(MultiplicationWipes, TauListDroppedOnAFailedCheckLeavesNoCopy) {
  const std::size_t n = GADGET_LEN;
  const std::size_t tau_bytes = 3 + 64 * n;  // varint 416, then the pairs
  const Bytes body = recorded_body(ALICE, tau_bytes, 1);
  ASSERT_EQ(body.size(), tau_bytes);

  // Bob's 40-byte check response (the only 40-byte body he sends) with a bit of its digest flipped.
  test::WireTap tap;
  tap.mutation = [](const test::WireTap::Key& key, std::size_t, Bytes& message) {
    if (key.from == BOB && message.size() == 40) message[39] ^= 0x01;
  };
  test::TappedRun how;
  how.tap = &tap;
  const std::string refused = "The received consistency check response is not consistent with the computed one";
  how.failed = [refused](const std::string& outcome) { return outcome == refused; };
  const WatchedRun run = watched_run(needle_of(body), 1, how);
  ASSERT_EQ(run.outcomes.size(), 2u);
  EXPECT_EQ(run.outcomes[0], refused);
  EXPECT_NE(run.outcomes[1], "done");
  EXPECT_EQ(run.hits, 0u);
}

}  // namespace
}  // namespace keldo
