// The shared pieces of the share-moving operations: the transport-key exchange, the join of the two inner
// tasks, the key-announcement round and the checks of a new party set.
#include "executor/src/operation_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/panic.h"
#include "executor/src/bip340/family.h"
#include "executor/src/ecdsa/family.h"
#include "executor/src/ed25519/family.h"
#include "executor/src/sr25519/family.h"
#include "session/tests/support/local_session.h"
#include "session/tests/test_runtime.h"
#include "test/support/helpers.h"
#include "test/support/raw_body.h"

namespace keldo::runner {
namespace {

namespace asio = boost::asio;
using test::TestRuntime;

// Runs the transport-key exchange, the join of the two inner tasks and the announcement round
// among parties in one process, and compares what each party ends with as text. A party is a
// coroutine that takes its root handle and returns a string; run_parties starts one per party of a
// local session and collects the strings in party order. The key-exchange coroutines derive their
// sub-executor under the one label below, which is how a real and a faulty peer meet, while the
// announcement round runs on the root itself. The table tests build a new runtime and session for
// each case, because run_parties moves the root handles out.
UcLabel key_label() { return UcLabel::text("ECDSA transport key refresh"); }

// Every party's outcome: the map as "id:key-hex" lines with the own key pair's public half checked, or the
// error text.
asio::awaitable<std::string> exchange_as(ExecutorHandle root) {
  auto outcome = co_await exchange_transport_keys(derive_sub_executor(root, key_label()));
  if (!outcome) co_return "error: " + outcome.error().display();
  std::string text;
  // Each entry ends in one space, and the entry count in the test below relies on that.
  for (const auto& [id, key] : outcome->partyid_pubkey_map) text += to_string(id) + ":" + to_hex(key) + " ";
  const auto own = outcome->partyid_pubkey_map.find(root.my_party_id());
  if (own == outcome->partyid_pubkey_map.end() || own->second != outcome->keypair.public_key()) {
    co_return "own entry missing or wrong";
  }
  co_return text;
}

// A peer that sends `body` raw in the exchange's sub-session instead of a key.
template <class Body>
asio::awaitable<std::string> send_raw(ExecutorHandle root, Body body) {
  // The same label as in exchange_as, so the body arrives where the other side waits for a key.
  // The handle lives in the coroutine frame until the wait below is over, not just until the send.
  ExecutorHandle keys = derive_sub_executor(root, key_label());
  if (auto sent = keys.broadcast_message(body); !sent) co_return "send failed";
  // Stay registered until the other side has read it.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  co_await timer.async_wait(asio::use_awaitable);
  co_return "sent";
}

// Calls party(i, root) once per party and returns the texts in that order, whichever task finishes
// first. The index starts at 0 and party ids at 1, so index 0 is party 1. A task that stops leaves
// a "join: " text in its own slot, while a run that takes too long gives the single entry "timed
// out"; callers therefore check the size before they index.
template <class F>
std::vector<std::string> run_parties(TestRuntime& rt, LocalSession& s, F party) {
  // The captures of this coroutine live in the closure and not in its frame, so the closure is
  // named and stays alive until rt.run has returned.
  auto all = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<JoinHandle<std::string>> tasks;
    for (std::size_t i = 0; i < s.parties.size(); ++i) {
      // All parties are started before the first join, since each one waits for messages from the
      // others.
      tasks.push_back(spawn_task(rt.executor(), party(i, std::move(s.parties[i].root))));
    }
    std::vector<std::string> out;
    for (auto& t : tasks) {
      auto r = co_await t.join();
      out.push_back(r ? *r : "join: " + r.error().display());
    }
    co_return out;
  };
  auto results = rt.run(all());
  rt.end(s);
  return results ? *results : std::vector<std::string>{"timed out"};
}

class TransportKeyExchange : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(TransportKeyExchange, EveryPartyEndsWithTheSameMapOfNFreshKeys) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), GetParam());
  auto out = run_parties(rt, s, [](std::size_t, ExecutorHandle root) { return exchange_as(std::move(root)); });
  ASSERT_EQ(out.size(), GetParam());
  for (const auto& o : out) EXPECT_EQ(o, out[0]);
  // n entries, each a distinct 64-character key.
  std::size_t entries = 0;
  // With 3 parties the text has the shape "1:key 2:key 3:key ", so three spaces. Equality alone
  // would not do, as all parties could return the same error: "own entry missing or wrong" has
  // four spaces and fails the count for 2, 3 and 5 parties.
  for (char c : out[0]) entries += c == ' ';
  EXPECT_EQ(entries, GetParam()) << out[0];
}

INSTANTIATE_TEST_SUITE_P(Parties, TransportKeyExchange, ::testing::Values(2, 3, 5));

// Party 1 sends the crafted body and party 2 runs the real exchange; only party 2's text is
// judged. Of the 40 bytes the first 32 become party 1's key and the last 8 are dropped, while 31
// bytes are too few to decode.
TEST(TransportKeyExchange, PeerKeyBodiesAreCheckedAndTrailingBytesIgnored) {
  ByteArray<40> long_body{};
  long_body.fill(0x09);
  ByteArray<31> short_body{};
  short_body.fill(0x09);
  ByteArray<32> small_order{};  // the all-zero key is of small order
  struct Case {
    const char* name;
    // The lambdas hold the bodies by reference, so the arrays must outlive the table; send_raw
    // takes its body by value, so the running coroutine has a copy of its own.
    std::function<asio::awaitable<std::string>(ExecutorHandle)> peer;
    // A prefix only, because a successful text goes on with party 2's own key, which the test does
    // not know beforehand.
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"40 bytes", [&](ExecutorHandle r) { return send_raw(std::move(r), long_body); },
       "1:" + to_hex(ByteSpan(long_body.data(), 32))},
      {"31 bytes", [&](ExecutorHandle r) { return send_raw(std::move(r), short_body); }, "error: Out of bounds"},
      {"small order", [&](ExecutorHandle r) { return send_raw(std::move(r), small_order); },
       "error: Invalid public key"},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    LocalSession s = start_local_session(rt.executor(), 2);
    auto out = run_parties(rt, s, [&](std::size_t i, ExecutorHandle root) {
      return i == 0 ? c.peer(std::move(root)) : exchange_as(std::move(root));
    });
    ASSERT_EQ(out.size(), 2u) << c.name;
    EXPECT_TRUE(out[1].starts_with(c.expected_prefix)) << c.name << ": " << out[1];
  }
}

// ---- join of the inner tasks --------------------------------------------------------------------------------

struct ProtocolError {
  std::string text;
  // This text shows up in the expected messages: "protocol broke" is what follows "Executor
  // Failed" there. The debug form differs, so the expectations tell which of the two was used.
  std::string display() const { return text; }
  std::string debug() const { return "ProtocolError(" + text + ")"; }
};

// Even a delay of 0 ms goes through the timer, so the task suspends once before it finishes. The 7
// is the first number in "ok 7 2".
asio::awaitable<Result<int, ProtocolError>> protocol_after(std::chrono::milliseconds delay, bool ok) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  if (!ok) co_return fail(ProtocolError{"protocol broke"});
  co_return 7;
}

// The co_await makes this a coroutine, so the panic happens inside the spawned task and is
// reported by its join. Without it the panic would already be raised by the call protocol() in
// join_as.
asio::awaitable<Result<int, ProtocolError>> protocol_that_panics() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  panic("inner failure");
}

// Party 2 stays silent for `delay` and then sends a short key, so party 1's exchange fails late; or sends a
// good one.
constexpr std::chrono::milliseconds PEER_DELAY{1000};

asio::awaitable<std::string> peer_keys(ExecutorHandle root, std::chrono::milliseconds delay, bool good) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  if (good) co_return co_await exchange_as(std::move(root));
  ByteArray<31> short_body{};
  co_return co_await send_raw(std::move(root), short_body);
}

// Starts both tasks, joins them under the given policy and prints the protocol's value, the number
// of keys in the map and whether the wait was long. Two parties and a protocol that returns 7 give
// "ok 7 2 (late)". An error text gets the same mark, so each expectation fixes the timing as well
// as the message.
template <class Protocol>
asio::awaitable<std::string> join_as(ExecutorHandle root, Protocol protocol, ProtocolFailure policy) {
  InnerTasks<int, ProtocolError> inner(co_await asio::this_coro::executor);
  inner.spawn_protocol(protocol());
  inner.spawn_transport_keys(derive_sub_executor(root, key_label()));
  const auto started = std::chrono::steady_clock::now();
  auto both = co_await inner.join(policy);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The peer sends its keys after PEER_DELAY: a wait that ends at them is late, one that does not is well
  // under half of it even on a loaded machine.
  const std::string when = waited >= PEER_DELAY / 2 ? " (late)" : " (early)";
  if (!both) co_return executor_error_message(both.error()) + when;
  co_return "ok " + std::to_string(both->first) + " " + std::to_string(both->second.partyid_pubkey_map.size()) + when;
}

// The same protocol failure at 0 ms shows the two policies: AfterBoth waits about 1000 ms for the
// keys and reports "Executor Failed", EndsTheWait returns at once with "Failed joining a task".
// When the keys fail too, their error is reported although it came later. A task that panics ends
// the wait even under AfterBoth.
TEST(InnerTasks, OutcomesAreRankedAndJoinFailuresEndTheWaitAtOnce) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<asio::awaitable<Result<int, ProtocolError>>()> protocol;
    ProtocolFailure policy;
    bool peer_good;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"both succeed", [] { return protocol_after(0ms, true); }, ProtocolFailure::AfterBoth, true, "ok 7 2 (late)"},
      {"both fail: the key error wins", [] { return protocol_after(0ms, false); }, ProtocolFailure::AfterBoth, false,
       "Executor Failed: `Out of bounds` (late)"},
      {"an early protocol failure waits for the keys", [] { return protocol_after(0ms, false); },
       ProtocolFailure::AfterBoth, true, "Executor Failed: `protocol broke` (late)"},
      {"import: a protocol failure ends the wait", [] { return protocol_after(0ms, false); },
       ProtocolFailure::EndsTheWait, true, "Failed joining a task: `protocol broke` (early)"},
      {"a task that stops ends the wait", [] { return protocol_that_panics(); }, ProtocolFailure::AfterBoth, true,
       "Failed joining a task: `task panicked with message \"inner failure\"` (early)"},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    LocalSession s = start_local_session(rt.executor(), 2);
    auto out = run_parties(rt, s, [&](std::size_t i, ExecutorHandle root) -> asio::awaitable<std::string> {
      if (i == 0) return join_as(std::move(root), c.protocol, c.policy);
      return peer_keys(std::move(root), PEER_DELAY, c.peer_good);
    });
    ASSERT_EQ(out.size(), 2u);
    // Only party 1 runs the join. In the early cases it may be gone before party 2 sends its keys,
    // so party 2's text is left unchecked.
    EXPECT_EQ(out[0], c.expected) << c.name;
  }
}

// ---- key announcements ---------------------------------------------------------------------------------------

using KeyAndChainCode = std::pair<ByteArray<33>, ByteArray<32>>;
using Announcement = KeyAnnouncement<KeyAndChainCode>;

// Repeats one byte through each array: pair_of(2, 3) is a key of 33 bytes 0x02 with a chain code
// of 32 bytes 0x03. Equal arguments thus give equal announcements.
Announcement pair_of(std::uint8_t key, std::uint8_t chain) {
  ByteArray<33> k{};
  k.fill(key);
  ByteArray<32> c{};
  c.fill(chain);
  return Announcement(std::in_place, k, c);
}

// Prints the first byte of the agreed key, or "none", and then the number of matching
// announcements heard from others. With holders 1 and 3 and new party 2, each holder counts the
// other one and shows "02 1", while party 2 counts both and shows "02 2".
asio::awaitable<std::string> announce(ExecutorHandle root, Announcement own) {
  auto round = co_await exchange_key_announcements<KeyAndChainCode>(root, std::move(own));
  if (!round) co_return executor_error_message(round.error());
  std::string agreed = round->agreed ? to_hex(ByteSpan(round->agreed->first.data(), 1)) : "none";
  co_return agreed + " " + std::to_string(round->present_matching);
}

// In the last case the keys are equal and only the chain codes differ, 3 against 4. All three
// parties must fail, including party 2, which announced nothing and only sees that the other two
// disagree.
TEST(KeyAnnouncements, AbsentOnesArePassedOverAndADifferenceFailsTheRound) {
  struct Case {
    const char* name;
    std::vector<Announcement> sent;
    std::vector<std::string> expected;
  };
  const std::string sync_failed = "Public key and chaincode synchronization failed";
  const std::vector<Case> cases = {
      {"two holders and a new party", {pair_of(2, 3), std::nullopt, pair_of(2, 3)}, {"02 1", "02 2", "02 1"}},
      {"only new parties", {std::nullopt, std::nullopt}, {"none 0", "none 0"}},
      {"another chain code", {pair_of(2, 3), std::nullopt, pair_of(2, 4)}, {sync_failed, sync_failed, sync_failed}},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    LocalSession s = start_local_session(rt.executor(), static_cast<std::uint16_t>(c.sent.size()));
    auto out = run_parties(rt, s, [&](std::size_t i, ExecutorHandle root) { return announce(std::move(root), c.sent[i]); });
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

asio::awaitable<std::string> announce_crafted(ExecutorHandle root, Bytes bytes) {
  // Sent on the root and not on a sub-executor, because hear_announcement runs its round there.
  // The bytes are the whole announcement, presence tag included.
  if (auto sent = root.broadcast_message(test::RawBody{std::move(bytes)}); !sent) co_return "send failed";
  // Stay registered until the other side has read it.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  co_await timer.async_wait(asio::use_awaitable);
  co_return "sent";
}

// This side announces nothing, so the outcome depends on the crafted bytes alone: a decoder error,
// "agreed" for a value that was read, or "none" for tag 0.
template <class Value>
asio::awaitable<std::string> hear_announcement(ExecutorHandle root) {
  auto round = co_await exchange_key_announcements<Value>(root, std::nullopt);
  if (!round) co_return executor_error_message(round.error());
  co_return round->agreed ? "agreed" : "none";
}

// The texts of the announcement's decoder, for each family's announced value, reach the caller exactly: a
// presence tag other than 0 or 1, a tag not written in its shortest form, and a value cut short.
TEST(KeyAnnouncements, DecoderTextsOfEveryFamily) {
  using Hear = asio::awaitable<std::string> (*)(ExecutorHandle);
  struct Case {
    const char* name;
    Hear hear;
    std::string crafted;  // hex
    std::string expected;
  };
  const Hear ecdsa = &hear_announcement<EcdsaFamily::Announced>;  // 33-byte key, chain code
  const Hear ed25519 = &hear_announcement<Ed25519Family::Announced>;  // 32-byte key, chain code
  const Hear bip340 = &hear_announcement<Bip340Family::Announced>;  // x-only key, chain code
  const Hear sr25519 = &hear_announcement<Sr25519Family::Announced>;  // the bare key
  // Two hex digits make a byte, so these are 32 and 64 bytes of 0x55. Adding "55" to k64 gives the
  // 65 bytes of a 33-byte key and its chain code, and substr(2) cuts one byte off, leaving 63 or
  // 31.
  const std::string k32(64, '5'), k64 = k32 + k32;
  // The bytes fc ff are tag 255 in a proper form, so the value is refused; fc 01 and fd 01 00
  // spell the valid tag 1 in too many bytes, so the form is refused. An empty body lacks even the
  // tag and gives the same text as a value cut short.
  const std::vector<Case> cases = {
      {"ecdsa: tag 2", ecdsa, "02" + k64 + "55", "Executor Failed: `Invalid discriminant`"},
      {"ecdsa: tag 255", ecdsa, "fcff", "Executor Failed: `Invalid discriminant`"},
      {"ecdsa: tag 1 in two bytes", ecdsa, "fc01" + k64 + "55", "Executor Failed: `Invalid varint encoding`"},
      {"ecdsa: 64 of 65 bytes", ecdsa, "01" + k64, "Executor Failed: `Out of bounds`"},
      {"ecdsa: empty", ecdsa, "", "Executor Failed: `Out of bounds`"},
      {"ecdsa: 65 bytes", ecdsa, "01" + k64 + "55", "agreed"},
      {"ed25519: tag 2", ed25519, "02" + k64, "Executor Failed: `Invalid discriminant`"},
      {"ed25519: tag 0 in two bytes", ed25519, "fc00", "Executor Failed: `Invalid varint encoding`"},
      {"ed25519: 63 of 64 bytes", ed25519, "01" + k64.substr(2), "Executor Failed: `Out of bounds`"},
      {"bip340: tag 3", bip340, "03" + k64, "Executor Failed: `Invalid discriminant`"},
      {"bip340: tag 1 in three bytes", bip340, "fd0100" + k64, "Executor Failed: `Invalid varint encoding`"},
      {"bip340: 63 of 64 bytes", bip340, "01" + k64.substr(2), "Executor Failed: `Out of bounds`"},
      {"sr25519: tag 2", sr25519, "02" + k32, "Executor Failed: `Invalid discriminant`"},
      {"sr25519: tag 1 in two bytes", sr25519, "fc01" + k32, "Executor Failed: `Invalid varint encoding`"},
      {"sr25519: 31 of 32 bytes", sr25519, "01" + k32.substr(2), "Executor Failed: `Out of bounds`"},
      {"sr25519: tag 0", sr25519, "00", "none"},
  };
  for (const auto& c : cases) {
    TestRuntime rt;
    LocalSession s = start_local_session(rt.executor(), 2);
    auto out = run_parties(rt, s, [&](std::size_t i, ExecutorHandle root) {
      return i == 0 ? announce_crafted(std::move(root), test::h(c.crafted)) : c.hear(std::move(root));
    });
    ASSERT_EQ(out.size(), 2u) << c.name;
    EXPECT_EQ(out[1], c.expected) << c.name;
  }
}

// The set of a new party set includes the own key, so a single key already counts as 1, the lowest
// size allowed. An empty set is refused with its size in the message.
TEST(NewPartySets, SizeAndOwnKeyChecks) {
  std::set<X25519PublicKey> keys;
  EXPECT_EQ(executor_error_message(party_set_size(keys).error()),
            "invalid number of parties: 0 (must be between 1..=8192)");
  X25519PublicKey own{};
  own.fill(0x09);
  keys.insert(own);
  EXPECT_EQ(party_set_size(keys)->value(), 1);
  EXPECT_TRUE(require_own_key(keys, own));
  X25519PublicKey other{};
  other.fill(0x0a);
  // The message names the key that was looked for, not the ones in the set.
  EXPECT_EQ(executor_error_message(require_own_key(keys, other).error()),
            "Current party missing in remaining parties, transport key: `" + KeygenId{other}.text() + "`");
}

}  // namespace
}  // namespace keldo::runner
