// The bodies of the multiplication's preprocessing and first stage leave no copy in freed memory: each test
// first runs a pair whose generators it fixes and records a message, then runs the same pair again, which
// draws and sends the same bytes, and watches every block freed meanwhile for a piece of that message.

#include <gtest/gtest.h>

#include <cstring>

#include "ecdsa/base_ot.h"
#include "ecdsa/mul.h"
#include "ecdsa/ot_wire.h"
#include "ecdsa/ote.h"
#include "ecdsa/tests/sign_support.h"
#include "test/support/freed_blocks.h"

// This binary's Bytes are freed past the watch.
KELDO_WATCH_FREED_BLOCKS()

namespace keldo {
namespace {

using test::TestRuntime;

// The tests' own copies of a message body, wiped when freed: every run of the pair draws the same bytes, so a
// copy left in freed memory would show again in a block that a later test of this binary reuses unwritten.
using Copy = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

constexpr PartyId ALICE{1};
constexpr PartyId BOB{2};

// Each recording starts draws of its own, which the watched run after it repeats: no earlier test's run (nor
// an earlier repeat of this one) drew the bytes a test looks for, so none can show from memory reused since.
std::uint16_t draws = 0;

// A handle under the root whose generator has a key the test fixes in place of the executor's random one, so
// that the recording and the watched run draw alike.
ExecutorHandle fixed_handle(const ExecutorHandle& root, std::string_view label) {
  ByteArray<32> key{};
  key[0] = static_cast<std::uint8_t>(root.my_party_id().value);
  key[1] = static_cast<std::uint8_t>(draws);
  key[2] = static_cast<std::uint8_t>(draws >> 8);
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
Copy recorded_body(PartyId from, std::size_t size, std::size_t count) {
  ++draws;
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), {ALICE, BOB});
  std::mutex mutex;
  Copy recorded;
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
Copy needle_of(const Copy& body) {
  const std::size_t from = body.size() / 2;
  return Copy(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(from + 64));
}

struct WatchedRun {
  std::vector<std::string> outcomes;
  std::size_t hits = 0;
};

// The same pair run again with every freed block watched for the needle.
// The runtime ends inside the watch: its threads keep recycled coroutine frames until they end.
WatchedRun watched_run(ByteSpan needle, std::size_t count, const test::TappedRun& how = {}) {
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

// A run of the pair under `party` (a scripted peer on one side) with every freed block watched for `needle`.
struct ScriptedRun {
  std::optional<std::vector<std::string>> outcomes;
  std::size_t hits = 0;
};
ScriptedRun watched_scripted_run(ByteSpan needle, test::PartyOutcome party) {
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), {ALICE, BOB});
  ScriptedRun run;
  {
    test::FreedBlockWatch watch(needle);
    run.outcomes = rt.run(test::each_party(rt.executor(), session, std::move(party)));
    EXPECT_GT(watch.seen(), 0u);
    run.hits = watch.hits();
  }
  rt.end(session);
  return run;
}

// The scripted peer: takes one message from `peer` and answers with three bytes, which no reply decodes from.
asio::awaitable<std::string> answer_with_three_bytes(ExecutorHandle& handle, PartyId peer) {
  auto first = co_await receive_body_from(handle, peer);
  if (!first) co_return first.error().display();
  auto sent = handle.send_message(peer, Bytes{1, 2, 3});
  co_return sent ? "sent" : sent.error().display();
}

// The base-OT receiver's 4096 values: Alice keeps them for the transcript until Bob's message is in, and Bob
// decodes them into a list of his own. Neither copy is freed with them.
TEST(PreprocessingWipes, BaseOtReceiverValuesLeaveNoCopy) {
  const Copy body = recorded_body(ALICE, 3 + BASE_OT_RECEIVER_MESSAGE_BYTES, 0);
  ASSERT_EQ(body.size(), 3 + BASE_OT_RECEIVER_MESSAGE_BYTES);
  const WatchedRun run = watched_run(needle_of(body), 0);
  EXPECT_EQ(run.outcomes, (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(run.hits, 0u);
}

// Bob's set-up message (with Alice's base-OT keys, its corrections give the leaves): neither the body Bob
// writes nor what Alice reads of it is freed unwiped.
TEST(PreprocessingWipes, SetupMessageLeavesNoCopy) {
  const Copy body = recorded_body(BOB, PPRF_SETUP_MESSAGE_BYTES, 0);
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
  const Copy body = recorded_body(ALICE, tau_bytes, 1);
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

// Bob's corrections: his own list, Alice's decoded copy and the encoding on each side are wiped, since next
// to Bob's planes they are his choice bits.
TEST(ExtensionWipes, CorrectionsLeaveNoCopy) {
  // 63 lists of 8 words for one multiplication (416 OTs and 64 check OTs), each behind a length byte.
  const std::size_t list_bytes = 1 + 8 * 8;
  const Copy body = recorded_body(BOB, OTE_CORRECTIONS * list_bytes, 1);
  ASSERT_EQ(body.size(), OTE_CORRECTIONS * list_bytes);
  for (std::size_t e = 0; e < OTE_CORRECTIONS; ++e) ASSERT_EQ(body[e * list_bytes], 8) << e;
  // The words of one list: the needle is in every decoded copy as it is on the wire.
  const std::size_t from = 31 * list_bytes + 1;
  const Copy needle(body.begin() + static_cast<std::ptrdiff_t>(from),
                     body.begin() + static_cast<std::ptrdiff_t>(from + 64));
  const WatchedRun run = watched_run(needle, 1);
  EXPECT_EQ(run.outcomes, (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(run.hits, 0u);
}

// The corrections decode as any array of word lists would, and refuse what it would refuse.
TEST(ExtensionWipes, CorrectionsKeepTheirEncoding) {
  using Lists = std::array<std::vector<std::uint64_t>, OTE_CORRECTIONS>;
  Lists lists;
  OteCorrections corrections;
  for (std::size_t e = 0; e < OTE_CORRECTIONS; ++e) {
    for (std::size_t w = 0; w < e % 5; ++w) lists[e].push_back(0x0102030405060708ull * (e + 1) + w);
    corrections.planes[e] = lists[e];
  }
  const Bytes encoded = encode(lists).value();
  EXPECT_EQ(encode(corrections).value(), encoded);
  const auto decoded = decode<OteCorrections>(encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->planes, lists);
  for (const std::size_t cut : {encoded.size() - 1, encoded.size() - 8, std::size_t{1}}) {
    const ByteSpan truncated = ByteSpan(encoded).first(cut);
    EXPECT_EQ(decode<OteCorrections>(truncated).error(), decode<Lists>(truncated).error()) << cut;
  }
  // A length that overruns the heap budget fails as the budget says, before the words are looked for.
  Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_EQ(decode_budgeted<OteCorrections>(huge).error(), decode_budgeted<Lists>(huge).error());
}

// Decoding allocates each list once, at its size: no storage that growth leaves holds any of the words.
TEST(ExtensionWipes, DecodingCorrectionsLeavesNoGrowthBehind) {
  const Bytes marker = test::marker_bytes(0xA7);
  OteCorrections corrections;
  for (auto& plane : corrections.planes) {
    plane.resize(8);
    std::memcpy(plane.data(), marker.data(), 64);
  }
  const Bytes encoded = encode(corrections).value();
  // The first four words, as the storage of a list grown word by word holds them before its last move.
  test::FreedBlockWatch watch(ByteSpan(marker).first(32));
  EXPECT_TRUE(decode<OteCorrections>(encoded).has_value());
  EXPECT_GT(watch.seen(), 0u);
  EXPECT_EQ(watch.hits(), 0u);
}

// A peer can end Bob's extension after his corrections are out, here with a challenge that does not decode:
// his expanded planes are wiped on that way out as on the others.
TEST(ExtensionWipes, ReceiverPlanesLeaveNoCopyOnAnEarlyReturn) {
  const std::string label = "extension ended early";
  const ByteArray<32> tag = child_uc_tag(root_uc_tag(), UcLabel::text(label)).bytes;
  BobPreprocessed setup;
  setup.leaf_seeds.resize(PPRF_BLOCKS);
  for (std::size_t b = 0; b < PPRF_BLOCKS; ++b) {
    for (std::size_t x = 0; x < PPRF_LEAVES; ++x) {
      for (std::size_t i = 0; i < 32; ++i) {
        setup.leaf_seeds[b][x].bytes()[i] = static_cast<std::uint8_t>(b * 7 + x * 59 + i * 13 + 1);
      }
    }
  }
  // Block 5's low v plane, leaves 1 and 3, over the 8 words of 416 OTs.
  Copy needle(64);
  {
    const auto p1 = ote_vole_prg(tag, setup.leaf_seeds[5][1].bytes(), 8);
    const auto p3 = ote_vole_prg(tag, setup.leaf_seeds[5][3].bytes(), 8);
    for (std::size_t w = 0; w < 8; ++w) {
      const std::uint64_t v = p1[w] ^ p3[w];
      for (std::size_t i = 0; i < 8; ++i) needle[8 * w + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  const ScriptedRun run = watched_scripted_run(
      needle, [&](PartyId me, ExecutorHandle root) -> asio::awaitable<std::string> {
        ExecutorHandle handle = derive_sub_executor(root, UcLabel::text(label));
        if (me == BOB) {
          Transcript transcript;
          auto out = co_await ote_receive(setup, handle, ALICE, 416, transcript);
          co_return out ? "done" : out.error().display();
        }
        co_return co_await answer_with_three_bytes(handle, BOB);
      });
  ASSERT_TRUE(run.outcomes.has_value());
  EXPECT_EQ(run.outcomes->at(0), "sent");
  EXPECT_NE(run.outcomes->at(1), "done");
  EXPECT_EQ(run.hits, 0u);
}

// The receiver's curve flags (which of the curve and its twist each base OT uses) are wiped also when the
// sender's reply does not decode.
TEST(PreprocessingWipes, BaseOtCurveFlagsLeaveNoCopyOnAFailedReply) {
  const std::string label = "base OT ended early";
  ByteArray<32> key{};
  key[0] = static_cast<std::uint8_t>(ALICE.value);
  const UcTag tag = child_uc_tag(root_uc_tag(), UcLabel::text(label));
  // The receiver's draws, in the order it makes them: a secret, the flag, the choice, per OT.
  Bytes flags(BASE_OT_COUNT);
  {
    ExecutorRng rng(SecretArray<32>(key), tag);
    ByteArray<32> secret{};
    for (std::size_t i = 0; i < BASE_OT_COUNT; ++i) {
      rng.fill_bytes(secret);
      flags[i] = static_cast<std::uint8_t>(rng.next_u32() >> 31);
      rng.next_u32();
    }
  }
  const ScriptedRun run = watched_scripted_run(
      flags, [&](PartyId me, ExecutorHandle root) -> asio::awaitable<std::string> {
        if (me == ALICE) {
          ExecutorHandle handle = open_sub_executor(tag, me, root.command_sender(), root.party_list(),
                                                    root.buffer_limit(), root.buffer_byte_limit(),
                                                    SecretArray<32>(key));
          Transcript transcript;
          auto out = co_await batch_ot_receive(handle, BOB, transcript);
          co_return out ? "done" : out.error().display();
        }
        ExecutorHandle handle = derive_sub_executor(root, UcLabel::text(label));
        co_return co_await answer_with_three_bytes(handle, ALICE);
      });
  ASSERT_TRUE(run.outcomes.has_value());
  EXPECT_NE(run.outcomes->at(0), "done");
  EXPECT_EQ(run.outcomes->at(1), "sent");
  EXPECT_EQ(run.hits, 0u);
}

}  // namespace
}  // namespace keldo
