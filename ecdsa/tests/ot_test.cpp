/*
 * Runs the base oblivious transfer and then its extension between two parties in one local
 * session, and checks a few of the underlying functions on fixed inputs. Both parties run the same
 * coroutine, which picks its role from the party id and moves its output into one shared record.
 * The test body compares the two sides of that record after the run has ended and both parties
 * have returned "done".
 */
#include <gtest/gtest.h>

#include "ecdsa/base_ot.h"
#include "ecdsa/ote.h"
#include "ecdsa/tests/sign_support.h"

namespace keldo {
namespace {

using test::TestRuntime;

// Both coroutines write here, each to its own fields and its own digest slot, so neither
// overwrites the other's results.
struct OtRun {
  BaseOtSenderOutput sent;
  BaseOtReceiverOutput received;
  ByteArray<32> digests[2]{};
  OteSenderOutput extended_sent;
  OteReceiverOutput extended_received;
};

asio::awaitable<std::string> ot_party(PartyId me, ExecutorHandle root, OtRun* run) {
  ExecutorHandle batch = derive_sub_executor(root, UcLabel::text(BASE_OT_LABEL));
  Transcript transcript;
  if (me == PartyId{2}) {
    auto out = co_await batch_ot_send(batch, PartyId{1}, transcript);
    if (!out) co_return out.error().display();
    run->sent = std::move(*out);
  } else {
    auto out = co_await batch_ot_receive(batch, PartyId{2}, transcript);
    if (!out) co_return out.error().display();
    run->received = std::move(*out);
  }
  run->digests[me.value - 1] = transcript.digest();
  // The extension over a fresh preprocessing, with N = 416.
  auto states = co_await signer_preprocess(root);
  if (!states) co_return states.error().display();
  ExecutorHandle ote = derive_sub_executor(root, UcLabel::text("extension under test"));
  Transcript pair_transcript;
  // The roles swap here: party 2 sent the base transfers above, but party 1 sends in the
  // extension. Each side looks up its state under the peer's id.
  if (me == PartyId{1}) {
    auto out = co_await ote_send(states->alice.at(PartyId{2}), ote, PartyId{2}, 416, pair_transcript);
    if (!out) co_return out.error().display();
    run->extended_sent = std::move(*out);
  } else {
    auto out = co_await ote_receive(states->bob.at(PartyId{1}), ote, PartyId{1}, 416, pair_transcript);
    if (!out) co_return out.error().display();
    run->extended_received = std::move(*out);
  }
  co_return "done";
}

TEST(ObliviousTransfer, ReceiverHoldsTheChosenKeyAndBothTranscriptsAgree) {
  OtRun run;
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), 2);
  auto outcomes = rt.run(test::each_party(rt.executor(), session, [&run](PartyId me, ExecutorHandle root) {
    return ot_party(me, std::move(root), &run);
  }));
  rt.end(session);
  ASSERT_TRUE(outcomes);
  ASSERT_EQ((*outcomes)[0], "done");
  ASSERT_EQ((*outcomes)[1], "done");

  ASSERT_EQ(run.sent.keys.size(), BASE_OT_COUNT);
  ASSERT_EQ(run.received.keys.size(), BASE_OT_COUNT);
  int ones = 0;
  for (std::size_t i = 0; i < BASE_OT_COUNT; ++i) {
    const std::uint8_t c = run.received.choices[i];
    ones += c;
    EXPECT_EQ(run.received.keys[i], run.sent.keys[i][c]) << i;
    EXPECT_NE(run.received.keys[i], run.sent.keys[i][1 - c]) << i;
  }
  // With no ones, or nothing but ones, the loop would have compared against a single column of the
  // sender's keys.
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 128);
  EXPECT_EQ(run.digests[0], run.digests[1]);

  ASSERT_EQ(run.extended_sent.messages.size(), 416u);
  ASSERT_EQ(run.extended_received.messages.size(), 416u);
  for (std::size_t i = 0; i < 416; ++i) {
    const std::uint8_t beta = run.extended_received.choices[i];
    EXPECT_EQ(run.extended_received.messages[i], run.extended_sent.messages[i][beta]) << i;
    EXPECT_NE(run.extended_received.messages[i], run.extended_sent.messages[i][1 - beta]) << i;
  }
}

TEST(ObliviousTransfer, PopfProgramAndEvalAreInverseAtTheSameBit) {
  const ByteArray<64> keys = popf_hash(root_uc_tag(), 5);
  const ByteArray<32> value = blake3(as_bytes("value"));
  for (std::uint8_t bit = 0; bit < 2; ++bit) {
    EXPECT_EQ(popf_eval(keys, bit, popf_program(keys, bit, value)), value);
    // Evaluating at the other bit must not give the value back, or the result would not depend on
    // the bit.
    EXPECT_NE(popf_eval(keys, 1 - bit, popf_program(keys, bit, value)), value);
  }
}

TEST(OtExtension, TcrKeyChangesEvery1024OtsAndTheTweakOf65535IsZero) {
  const Gf128 x{1, 2};
  // Divided by 1024, indices 0 and 1023 both give 0 while 1024 gives 1, so this pins both ends of
  // the first key's range.
  EXPECT_EQ(tcr_hash(0, x), tcr_hash(1023, x));
  EXPECT_NE(tcr_hash(1023, x), tcr_hash(1024, x));
  EXPECT_EQ(gf128_mul_small(Gf128{0x1234, 0x5678}, static_cast<std::uint16_t>((65535 + 1) & 0xFFFF)), Gf128{});
  // 1664 + 64 = 1728 is already a multiple of 64, while 416 + 64 = 480 reaches 512 at the next
  // one.
  EXPECT_EQ(ote_extension_length(1664), 1728u);
  EXPECT_EQ(ote_extension_length(416), 512u);
}

}  // namespace
}  // namespace keldo
