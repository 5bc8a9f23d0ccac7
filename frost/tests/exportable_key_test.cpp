/*
 * Deals, reshares and rebuilds an exportable Ed25519 key between parties of a local session, and
 * pins down the errors that reach a caller when input or peers are bad. A seed becomes a one-party
 * record, party 1 shares it under a threshold, the other parties receive records of their own, and
 * enough records together give the seed back, with libsodium as the reference for the public key.
 * Party coroutines turn library errors into their display text, so failures are compared as
 * strings. Outcomes come back in party order, so index i belongs to party i + 1 when the run
 * covers parties 1 to n. The later tests derive the run's sub-session tags or labels themselves,
 * to alter, drop or forge single messages.
 */
#include "frost/exportable_key.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "frost/frost_keygen.h"
#include "frost/frost_sign.h"
#include "frost/tests/frost_test_support.h"
#include "session/sub_session.h"
#include "session/tests/wire_tap.h"
#include "session/uc_tag.h"
#include "session/vss.h"
#include "test/support/helpers.h"
#include "test/support/raw_body.h"

namespace keldo {
namespace {

using Record = ExportableEd25519KeyShare;
using test::Outcome;
using test::PartyRun;

// A fixed seed makes the key reproducible: the same byte gives the same key pair, and different
// bytes give the tests unrelated keys.
SecretArray<32> seed_of(std::uint8_t b) {
  SecretArray<32> s;
  s.bytes().fill(b);
  return s;
}

// Party 1 holds the one-party record of `seed` and shares it; the others receive.
std::vector<Outcome<Record>> share_fresh_key(const SecretArray<32>& seed, std::uint16_t n, std::uint16_t t,
                                             std::vector<PartyId> participants = {PartyId{1}}) {
  // The party coroutines refer to this record and to the arguments by reference, so they must
  // finish before this frame ends; run_parties hands back finished outcomes.
  auto record = keypair_from_preimage(seed);
  EXPECT_TRUE(record.has_value());
  PartyRun<Record> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Record>> {
    // Only a party listed in `participants` can deal, and it brings its record. The others bring
    // nothing but the threshold and learn the key from the dealer's announcement.
    if (id.value == 1) {
      auto r = co_await exportable_share_key(std::move(root), *record, participants, t);
      if (!r) co_return fail(r.error().display());
      co_return std::move(*r);
    }
    auto r = co_await exportable_receive_key(std::move(root), t);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  return test::run_parties(test::ids_1_to(n), party);
}

// Unwraps the outcomes. A failed party is reported but left out, which shortens the result and
// shifts later parties down, so callers assert the size before they index by party.
std::vector<Record> records(std::vector<Outcome<Record>> outcomes) {
  std::vector<Record> out;
  for (auto& o : outcomes) {
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error());
    if (o) out.push_back(std::move(*o));
  }
  return out;
}

TEST(ExportableKey, MaskingTwiceGivesTheInputBack) {
  const auto key = Ed25519Point::mul_base(Ed25519Scalar::from_u64(42));
  const auto s = seed_of(0x31);
  EXPECT_EQ(mask_preimage_hash(mask_preimage_hash(s, key), key).bytes(), s.bytes());
  // Without this check a mask that changes nothing would pass the one above.
  EXPECT_NE(mask_preimage_hash(s, key).bytes(), s.bytes());
}

TEST(ExportableKey, ShareAndCombineGiveTheSeedBack) {
  const auto seed = seed_of(0x5c);
  ByteArray<32> pk{};
  ByteArray<64> sk{};
  // libsodium expands the same seed on its own, so `pk` is an expected value that owes nothing to
  // the code under test.
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());

  auto shares = records(share_fresh_key(seed, 3, 2));
  ASSERT_EQ(shares.size(), 3u);
  for (const auto& r : shares) {
    EXPECT_EQ(r.key_share.group_public_key.to_bytes(), pk);
    // Records of one dealing share the same commitment point; combining refuses records whose
    // points differ.
    EXPECT_EQ(r.preimage_share.public_point, shares[0].preimage_share.public_point);
    EXPECT_EQ(r.preimage_share.threshold.value(), 2);
    EXPECT_EQ(r.key_share.chain_code, ByteArray<32>{});
  }
  // The indexes are party ids less one. The three pairs are all the ways to pick 2 of 3, and {2,
  // 0} also gives the records out of party order.
  for (auto pair : {std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 0}}) {
    const std::vector<Record> two = {shares[pair.first], shares[pair.second]};
    auto combined = combine_exportable_shares(two);
    ASSERT_TRUE(combined.has_value()) << combined.error().display();
    EXPECT_EQ(combined->preimage.bytes(), seed.bytes());
    EXPECT_EQ(combined->public_key.to_bytes(), pk);
  }

  // The shared key signs like the seed's key.
  const Bytes message = {1, 2, 3};
  PartyRun<ByteArray<64>> signer = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<64>>> {
    auto r = co_await frost_ed25519_sign(std::move(root), shares[id.value - 1].key_share, message);
    if (!r) co_return fail(r.error().display());
    co_return *r;
  };
  // Party 1, which held the whole key at first, stays out: the two receivers reach the threshold
  // of 2 without it.
  auto sigs = test::run_parties({PartyId{2}, PartyId{3}}, signer);
  ASSERT_EQ(sigs.size(), 2u);
  ASSERT_TRUE(sigs[0].has_value()) << sigs[0].error();
  EXPECT_EQ(crypto_sign_verify_detached(sigs[0]->data(), message.data(), message.size(), pk.data()), 0);

  // Reshare among the three to threshold 3: the holders deal, the seed stays.
  const std::vector<PartyId> all = {PartyId{1}, PartyId{2}, PartyId{3}};
  // Every party is a holder here, so all three deal and none calls the receiving side. The
  // threshold goes from 2 to 3, which is why all three new records are combined below.
  PartyRun<Record> reshare = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Record>> {
    auto r = co_await exportable_share_key(std::move(root), shares[id.value - 1], all, 3);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  auto reshared = records(test::run_parties(test::ids_1_to(3), reshare));
  ASSERT_EQ(reshared.size(), 3u);
  auto again = combine_exportable_shares(reshared);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->preimage.bytes(), seed.bytes());
}

TEST(ExportableKey, CombineRefusals) {
  // Both dealings use 3 parties and threshold 2, so records mixed from `a` and `b` differ in their
  // keys and not in their counts.
  auto a = records(share_fresh_key(seed_of(1), 3, 2));
  auto b = records(share_fresh_key(seed_of(2), 3, 2));
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  // The seed shares of a[1] and a[0] still fit together and give seed 1, but the group key put in
  // here is that of seed 2, so the mismatch shows only once the seed is rebuilt.
  Record wrong_key = a[1];
  wrong_key.key_share = b[1].key_share;  // same secp256k1 side, another key's group key
  // Only the seed share's count changes, from 3 to 4; its commitment and threshold still match
  // a[0].
  Record other_counts = a[1];
  other_counts.preimage_share.party_count = *NumberOfParties::try_from(4);
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"none", {}, "Insufficient shares to reconstruct"},
      {"fewer than t", {a[0]}, "Insufficient shares to reconstruct"},
      {"two keys", {a[0], b[1]}, "Shares do not match (should have same commitment, threshold, parties...)"},
      {"a record twice", {a[0], a[0]}, "Repeated shares: Same share was given twice to the reconstruction function"},
      {"another party count", {a[0], other_counts}, "Shares do not match (should have same commitment, threshold, parties...)"},
      {"seed does not open the records' key", {wrong_key, a[0]}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = combine_exportable_shares(c.records);
    ASSERT_FALSE(r.has_value());
    // A case that gives no text is checked by the kind of its error alone.
    if (c.text.empty()) {
      EXPECT_EQ(r.error().kind, ReconstructError::Kind::ReconstructionFailed);
    } else {
      EXPECT_EQ(r.error().display(), c.text);
    }
  }
}

TEST(ExportableKey, HoldersWithBadParametersStopBeforeDealing) {
  const auto seed = seed_of(9);
  // One party alone, so nothing waits on it.
  auto record = keypair_from_preimage(seed);
  ASSERT_TRUE(record.has_value());
  struct Case {
    std::vector<PartyId> participants;
    std::uint16_t threshold;
    std::string text;
  };
  // In turn: the caller listed twice, the caller missing from the holders, and a threshold of 2 in
  // a session of 1 party.
  const std::vector<Case> cases = {
      {{PartyId{1}, PartyId{1}}, 1, "Invalid Parties"},
      {{PartyId{2}}, 1, "Invalid Parties"},
      {{PartyId{1}}, 2, "Threshold 2 is greater than the number of parties 1"},
  };
  for (const auto& c : cases) {
    PartyRun<Record> party = [&](PartyId, ExecutorHandle root) -> asio::awaitable<Outcome<Record>> {
      auto r = co_await exportable_share_key(std::move(root), *record, c.participants, c.threshold);
      if (!r) co_return fail(r.error().display());
      co_return std::move(*r);
    };
    auto outcomes = test::run_parties(test::ids_1_to(1), party);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_FALSE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0].error(), c.text);
  }
}

TEST(ExportableKey, ReceiversWithoutAnAnnouncingPeerFail) {
  // Both parties only receive, so no announcement carries a key. The threshold of 1 is within the
  // 2 parties present, so it is not what fails.
  PartyRun<Record> party = [](PartyId, ExecutorHandle root) -> asio::awaitable<Outcome<Record>> {
    auto r = co_await exportable_receive_key(std::move(root), 1);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  for (auto& o : test::run_parties(test::ids_1_to(2), party)) {
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), "Insufficient shares");
  }
}

// The sub-sessions of a run on the session's root handle, as every party derives them.
UcTag run_child(std::string_view label) { return child_uc_tag(root_uc_tag(), UcLabel::text(label)); }
// The labels and their nesting must match those of the real run. A wrong tag matches no message:
// nothing would be dropped, and the silent run would pass without testing the wait.
UcTag frost_keygen_tag() {
  return child_uc_tag(run_child(EXPORTABLE_KEYPAIR_LABEL), UcLabel::text(FROST_KEYGEN_LABEL));
}
UcTag vss_metadata_tag() {
  return child_uc_tag(run_child(EXPORTABLE_PREIMAGE_LABEL), UcLabel::text(VSS_METADATA_LABEL));
}

// Party 1 deals a fresh key to parties 2 and 3. It sends party 2 bad data in one of the two sharings while
// party 3 sends party 2 nothing in the other: party 2 must end at once with party 1's error, not wait for
// party 3 until the deadline (which stands in for the relay's frame deadline).
struct SharingFailureCase {
  const char* name;
  UcTag (*bad)();  // party 1 to party 2: its first message here is changed
  // Edits the encoded body in place and may also change its length.
  void (*change)(Bytes&);
  UcTag (*silent)();  // party 3 to party 2: every message here is dropped
  // Party 2's error text, the same whether or not party 3 is silent.
  const char* expected;
};

class SharingFailure : public ::testing::TestWithParam<SharingFailureCase> {};

TEST_P(SharingFailure, EndsBothSharingsWhileTheOtherWaits) {
  const SharingFailureCase& c = GetParam();
  const PartyId one{1}, two{2}, three{3};
  const UcTag bad = c.bad(), silent = c.silent();
  auto record = keypair_from_preimage(seed_of(0x42));
  ASSERT_TRUE(record.has_value());
  const std::vector<PartyId> dealer = {one};
  test::PartyOutcome party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<std::string> {
    if (id == one) {
      auto r = co_await exportable_share_key(std::move(root), *record, dealer, 2);
      co_return r ? "ok" : r.error().display();
    }
    auto r = co_await exportable_receive_key(std::move(root), 2);
    co_return r ? "ok" : r.error().display();
  };
  constexpr std::chrono::milliseconds DEADLINE{10000};
  // Runs the same session with party 1's bad message, with or without party 3's silence, and notes
  // when each party settled. The run without silence is the baseline for the timing.
  const auto run = [&](bool drop, std::map<PartyId, std::chrono::milliseconds>& settled) {
    test::WireTap tap;
    tap.mutation = [&](const test::WireTap::Key& key, std::size_t index, Bytes& body) {
      // Only party 2's copy is changed; what party 1 sends to party 3 stays intact, so the error
      // at party 2 comes from its own decoding.
      if (key.tag == bad && key.from == one && key.to == two && index == 0) c.change(body);
    };
    if (drop) {
      // Party 3 still talks to party 2 in the other sub-sessions, so only the one sharing is left
      // waiting.
      tap.drop = [&](const test::WireTap::Key& key, std::size_t) {
        return key.tag == silent && key.from == three && key.to == two;
      };
    }
    test::TestRuntime rt;
    return test::run_tapped(rt, test::ids_1_to(3), party,
                            test::TappedRun{&tap, [](const std::string& o) { return o != "ok"; }, DEADLINE, &settled});
  };
  std::map<PartyId, std::chrono::milliseconds> answered_at, silent_at;
  const auto answered = run(false, answered_at);
  const auto silent_run = run(true, silent_at);
  ASSERT_EQ(answered.size(), 3u);
  ASSERT_EQ(silent_run.size(), 3u);
  // Index 1 is party 2.
  EXPECT_EQ(answered[1], c.expected);
  EXPECT_EQ(silent_run[1], c.expected);
  // The allowance is a tenth of the deadline, 1000 ms. If the baseline settles at 40 ms, the
  // silent run must settle before 1040 ms, while a party that waited for the deadline would take
  // about 10000 ms.
  EXPECT_LT(silent_at.at(two), answered_at.at(two) + DEADLINE / 10)
      << "party 2 waited for the silent party: " << silent_run[1];
}

// The two cases mirror each other: each sharing is once the one that fails and once the one that
// waits. Halving the body makes the decoder run past its end. The names become test name suffixes,
// so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sharings, SharingFailure,
    ::testing::Values(
        SharingFailureCase{"FrostPackageWhileTheSecretSharingWaits", &frost_keygen_tag,
                           [](Bytes& b) { b.resize(b.size() / 2); }, &vss_metadata_tag,
                           "Communication Error: `Out of bounds`"},
        // The dealer's metadata is an optional point: a tag byte of 7 names no variant.
        SharingFailureCase{"SecretSharingMetadataWhileFrostWaits", &vss_metadata_tag, [](Bytes& b) { b[0] = 7; },
                           &frost_keygen_tag,
                           "Reshare error: Vss Error: Broadcast error: Communication Error: Invalid discriminant"}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts of the announcement's decoder reach a receiver exactly, from bytes a peer chose in place of its
// announcement (none, or a 32-byte key and a 32-byte chain code): a presence tag other than 0 or 1, a tag not
// written in its shortest form, and an announcement cut short.
TEST(ExportableKey, AnnouncementDecoderTexts) {
  // 128 hex digits are 64 bytes, the length of a key and a chain code. Dropping two digits below
  // leaves 63 bytes after the tag.
  const std::string k64(128, '5');
  const struct {
    const char* name;
    std::string crafted;  // hex
    const char* expected;
  } cases[] = {
      {"tag 2", "02" + k64, "Error in broadcast: Communication Error: Invalid discriminant"},
      {"tag 1 in two bytes", "fc01" + k64, "Error in broadcast: Communication Error: Invalid varint encoding"},
      {"63 of 64 bytes", "01" + k64.substr(2), "Error in broadcast: Communication Error: Out of bounds"},
      {"empty", "", "Error in broadcast: Communication Error: Out of bounds"},
  };
  for (const auto& c : cases) {
    PartyRun<Record> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Record>> {
      // Party 2 runs the real receiver, while party 1 plays the dealer by hand and sends nothing
      // but the crafted announcement.
      if (id.value == 2) {
        auto r = co_await exportable_receive_key(std::move(root), 1);
        if (!r) co_return fail(r.error().display());
        co_return std::move(*r);
      }
      // The label must be the one the receiver listens under, or the crafted bytes would never
      // reach its decoder.
      ExecutorHandle announcement = derive_sub_executor(root, UcLabel::text(EXPORTABLE_ANNOUNCEMENT_LABEL));
      if (!announcement.broadcast_message(test::RawBody{test::h(c.crafted)})) {
        co_return fail(std::string("send failed"));
      }
      // Stay registered until the receiver has read it.
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
      co_await timer.async_wait(asio::use_awaitable);
      // Party 1 has no record to return, so it ends with a failure by design; only party 2's
      // outcome is checked.
      co_return fail(std::string("sent"));
    };
    auto outcomes = test::run_parties(test::ids_1_to(2), party);
    ASSERT_EQ(outcomes.size(), 2u) << c.name;
    ASSERT_FALSE(outcomes[1].has_value()) << c.name;
    EXPECT_EQ(outcomes[1].error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace keldo
