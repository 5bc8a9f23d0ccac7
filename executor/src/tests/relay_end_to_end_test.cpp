// Operations end to end through the local relay over real TLS: each party opens its room session, feeds the
// session hash, registers its handler and runs it; parties that hashed different inputs cannot talk.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "executor/src/room_session.h"
#include "executor/src/session_hash.h"
#include "executor/src/tests/outcome_text.h"
#include "executor/src/versioned_handler.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"
#include "test/support/child_process.h"
#include "test/support/helpers.h"
#include "transport/room_creation.h"
#include "transport/tests/relay_test_support.h"

namespace keldo::runner {
namespace {

using ::keldo::test::count;

namespace asio = boost::asio;
using keldo::test::LocalRelay;
using keldo::test::TestRuntime;
using Outcome = ::keldo::test::RunOutcome;
using ::keldo::test::E2E_TEXT;
using ::keldo::test::text_of;

// Runs small operations over a local relay and compares each party's outcome as text. A run
// creates a room, then each party opens its session there, appends its inputs to the session hash,
// registers ids_handler and hands the session to run_versioned_handler, in that order. Parties
// with equal inputs reach the handler and report the sum of all ids; parties with different inputs
// fail before that. The parties are tasks on one runtime or separate processes. Room creation gets
// an environment lookup that finds nothing, so the machine's proxy settings have no effect on it.
transport::EnvLookup no_proxies() {
  return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

// The parties of a run: every party sends its id to every other one in a freshly agreed sub-session; the
// party's own id and the sum of all ids.
ProtocolHandlerFuture<std::string> ids_handler(ExecutorHandle root) {
  // The root is moved away here, and all later messages go through the handle that comes back.
  auto agreed = co_await generate_uc_tag(std::move(root));
  if (!agreed) co_return fail(ExecutorError(std::move(agreed.error())));
  const PartyId me = agreed->my_party_id();
  if (auto sent = agreed->broadcast_message(me); !sent) co_return fail(ExecutorError(std::move(sent.error())));
  // Starts from the own id because the round brings only what the others sent: party 2 of three
  // gets 2 + 1 + 3 = 6.
  unsigned sum = me.value;
  auto round = agreed->receive_from_all<PartyId>();
  for (;;) {
    // The result has two layers, tested from the outside in: a failed result ends the handler with
    // its error, and a good result without a message marks the end of the round.
    auto next = co_await round.next();
    if (!next) co_return fail(ExecutorError(std::move(next.error())));
    if (!*next) break;
    sum += (*next)->value.value;
  }
  co_return "party " + to_string(me) + " sum " + std::to_string(sum);
}

// What one party puts into a run. The defaults agree between parties, so a test makes one party
// differ by changing a single field.
struct Party {
  TransportKeypair keypair;
  std::uint16_t t = 2;
  Bytes message = Bytes{'h', 'i'};
};

// A signing-like operation on new keys: Ed25519 signing's appends over the party's message.
asio::awaitable<Outcome> new_keys_operation(RoomId room, transport::HostAddress host, Party me,
                                            std::set<X25519PublicKey> others, std::uint16_t n) {
  // The parameters are taken by value, since the coroutine still runs when the loop pass that
  // spawned it is over. The set leaves out the own key while n counts it: for three parties, two
  // keys and n = 3.
  auto session = co_await open_room_session<std::string>(room, host, me.keypair, std::move(others), count(n),
                                                         count(me.t), std::string(operations::ED25519_KEYGEN.op_key));
  if (!session) co_return fail(std::move(session.error()));
  // Must come before run_versioned_handler, which takes the session away. A party that appends
  // another message here ends up with another session hash than its peers.
  append_schnorr_sign(session->session_hash(), ByteArray<32>{}, me.message, operations::ED25519_KEYGEN);
  register_handler(*session, ProtocolVersion::v1_1_0(), ids_handler);
  co_return co_await run_versioned_handler(std::move(*session));
}

// The stored map holds the own key too, under the id this party had when the share was made. The
// count of 3 is the number of stored parties and not of those that join.
asio::awaitable<Outcome> known_keys_operation(RoomId room, transport::HostAddress host, TransportKeypair own,
                                              std::map<PartyId, X25519PublicKey> stored) {
  auto session = co_await open_room_session_known_keys<std::string>(room, host, own, std::move(stored), count(3),
                                                                    count(2), std::string(operations::ECDSA_SIGN.op_key));
  if (!session) co_return fail(std::move(session.error()));
  // No map is handed back, as the caller already has the ids. EXPECT is used because the return
  // statement inside ASSERT is not allowed in a coroutine.
  EXPECT_FALSE(session->party_map.has_value());
  append_ecdsa_sign(session->session_hash(), ByteArray<65>{}, ByteArray<32>{});
  register_handler(*session, ProtocolVersion::v1_1_0(), ids_handler);
  co_return co_await run_versioned_handler(std::move(*session));
}

// Runs the parties at once on one multi-threaded runtime; their outcomes in order.
std::vector<std::string> run_new_keys(LocalRelay& relay, std::vector<Party> parties) {
  const auto n = static_cast<std::uint16_t>(parties.size());
  TestRuntime rt;
  const transport::HostAddress host = *transport::HostAddress::parse(relay.host());
  // The closure is a temporary that lives to the end of this full expression, so its captures by
  // reference stay valid until rt.run has returned.
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto room = co_await transport::create_room(host, count(n), "t", no_proxies());
    // A failure here gives one entry instead of n, so the callers' comparison or size check fails
    // and shows the text.
    if (!room) co_return std::vector<std::string>{"room: " + room.error().display()};
    std::vector<JoinHandle<Outcome>> tasks;
    for (const Party& p : parties) {
      std::set<X25519PublicKey> others;
      for (const Party& q : parties) {
        // Compares addresses, so both loops have to go over the same vector by reference; with a
        // copy in either one, a party would list its own key among the others.
        if (&q != &p) others.insert(q.keypair.public_key());
      }
      tasks.push_back(spawn_task(rt.executor(), new_keys_operation(*room, host, p, std::move(others), n)));
    }
    std::vector<std::string> out;
    for (auto& t : tasks) {
      auto r = co_await t.join();
      out.push_back(r ? text_of(*r) : "join: " + r.error().display());
    }
    co_return out;
  }(), std::chrono::seconds(60));
  return outcome ? *outcome : std::vector<std::string>{"timed out"};
}

// Key pairs whose party ids (by key order) are known: keys()[i] is party i + 1.
TEST(RelayEndToEnd, ThreePartiesRunTheirHandler) {
  LocalRelay relay;
  std::vector<Party> parties;
  // The threshold and message stay at their defaults, so all three hash the same inputs.
  for (auto& k : transport::test::ordered_keypairs(3, 5)) parties.push_back(Party{k});
  EXPECT_EQ(run_new_keys(relay, parties),
            (std::vector<std::string>{"ok: party 1 sum 6", "ok: party 2 sum 6", "ok: party 3 sum 6"}));
}

// The sum of 10 is 7 + 3. Numbering by key order would give ids 1 and 2 and a sum of 3, and
// counting the absent party 5 would give 15.
TEST(RelayEndToEnd, StoredPartiesThatJoinRunWithTheirStoredIds) {
  // A share of parties 1, 2 and 3 under ids 7, 3 and 5; only the first two join the room.
  LocalRelay relay;
  const std::vector<TransportKeypair> keys = transport::test::ordered_keypairs(3, 5);
  const std::map<PartyId, X25519PublicKey> stored = {
      {PartyId{7}, keys[0].public_key()}, {PartyId{3}, keys[1].public_key()}, {PartyId{5}, keys[2].public_key()}};
  TestRuntime rt;
  const transport::HostAddress host = *transport::HostAddress::parse(relay.host());
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    // The room is made for the two parties that join, although the operation itself is told of
    // three stored ones.
    auto room = co_await transport::create_room(host, count(2), "t", no_proxies());
    if (!room) co_return std::vector<std::string>{"room: " + room.error().display()};
    auto a = spawn_task(rt.executor(), known_keys_operation(*room, host, keys[0], stored));
    auto b = spawn_task(rt.executor(), known_keys_operation(*room, host, keys[1], stored));
    std::vector<std::string> out;
    // Goes over pointers, so the handles are joined in place without being copied or moved into
    // the list.
    for (auto* t : {&a, &b}) {
      auto r = co_await t->join();
      out.push_back(r ? text_of(*r) : "join: " + r.error().display());
    }
    co_return out;
  }(), std::chrono::seconds(60));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (std::vector<std::string>{"ok: party 7 sum 10", "ok: party 3 sum 10"}));
}

TEST(RelayEndToEnd, DifferentSessionInputsFailToDecrypt) {
  // Parties that never hear from a peer give up after the (shortened) frame time-out.
  transport::test::ScopedEnv short_frames("KELDO_TEST_FRAME_TIMEOUT_MS", "3000");
  LocalRelay relay;
  const std::vector<TransportKeypair> keys = transport::test::ordered_keypairs(3, 5);
  struct Case {
    const char* label;
    std::size_t odd;  // index (party id − 1) of the party with other inputs
    std::uint16_t t;
    Bytes message;
    std::vector<std::size_t> decryption_failures;  // who cannot read the odd party's first handshake message
  };
  // The parties that show the decryption text are the higher ids of the pairs that disagree: with
  // party 1 odd the pairs are 1-2 and 1-3, so 2 and 3 show it; with party 3 odd they are 1-3 and
  // 2-3, so only party 3 does.
  const Case cases[] = {
      {"party 1 with another threshold", 0, 3, Bytes{'h', 'i'}, {1, 2}},
      {"party 3 with another message", 2, 2, Bytes{'h', 'o'}, {2}},
  };
  for (const auto& c : cases) {
    std::vector<Party> parties;
    for (const auto& k : keys) parties.push_back(Party{k});
    // Both fields are set in each case, but just one departs from the defaults: threshold 3 with
    // "hi", or threshold 2 with "ho".
    parties[c.odd].t = c.t;
    parties[c.odd].message = c.message;
    const auto outcome = run_new_keys(relay, parties);
    ASSERT_EQ(outcome.size(), 3u) << c.label << ": " << outcome.front();
    for (std::size_t i = 0; i < 3; ++i) {
      const bool decrypts = std::find(c.decryption_failures.begin(), c.decryption_failures.end(), i) ==
                            c.decryption_failures.end();
      if (!decrypts) {
        EXPECT_EQ(outcome[i], E2E_TEXT) << c.label << ", party " << i + 1;
      } else {
        // These parties must fail as well, since no run with an odd party may succeed, but only
        // the fact that their text is a different one is checked.
        EXPECT_FALSE(outcome[i].starts_with("ok")) << c.label << ", party " << i + 1;
        EXPECT_NE(outcome[i], E2E_TEXT) << c.label << ", party " << i + 1;
      }
    }
  }
}

// ---- one process per party --------------------------------------------------------------------------------

// Runs as a party when a parent test started this binary with its room; skipped otherwise.
TEST(RelayEndToEndChild, Party) {
  const char* room_text = std::getenv("KELDO_RUNNER_CHILD_ROOM");
  const char* host_text = std::getenv("KELDO_RUNNER_CHILD_HOST");
  const char* index_text = std::getenv("KELDO_RUNNER_CHILD_INDEX");
  const char* out_path = std::getenv("KELDO_RUNNER_CHILD_OUT");
  // In an ordinary run of the binary the variables are not set, and the test is skipped.
  if (room_text == nullptr || host_text == nullptr || index_text == nullptr || out_path == nullptr) {
    GTEST_SKIP() << "runs only as a party process of RelayEndToEnd.PartiesInSeparateProcesses";
  }
  const std::size_t index = static_cast<std::size_t>(std::stoul(index_text));
  // The same arguments as in the other processes give the same key pairs, so the index is enough
  // to tell a child which party it is.
  const std::vector<TransportKeypair> keys = transport::test::ordered_keypairs(3, 5);
  std::set<X25519PublicKey> others;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != index) others.insert(keys[i].public_key());
  }
  TestRuntime rt;
  auto outcome = rt.run(new_keys_operation(*parse_room_id(room_text), *transport::HostAddress::parse(host_text),
                                           Party{keys[index]}, std::move(others), 3),
                        std::chrono::seconds(60));
  // The outcome goes into the file and not into an assertion, so a failed run still exits with 0
  // and the parent judges the text. The temporary stream is flushed and closed at the end of this
  // statement.
  std::ofstream(out_path) << (outcome ? text_of(*outcome) : std::string("timed out"));
}

TEST(RelayEndToEnd, PartiesInSeparateProcesses) {
  LocalRelay relay;
  const transport::HostAddress host = *transport::HostAddress::parse(relay.host());
  TestRuntime rt;
  auto room = rt.run(transport::create_room(host, count(3), "t", no_proxies()));
  // The outer value is empty on a time-out, the inner one holds the relay's answer; both must be
  // good before the double dereference below.
  ASSERT_TRUE(room && *room);
  std::vector<pid_t> children;
  std::vector<std::string> outputs;
  for (std::size_t i = 0; i < 3; ++i) {
    // The parent's process id and the party index keep the files of runs at the same time apart.
    outputs.push_back(::testing::TempDir() + "runner_party_" + std::to_string(::getpid()) + "_" + std::to_string(i));
    // All children start before the first wait, because none can finish without its peers. The
    // filter limits a child to the party test; without it the child would run this test too and
    // start children of its own.
    children.push_back(keldo::test::spawn_self({"--gtest_filter=RelayEndToEndChild.Party"},
                                               {"KELDO_RUNNER_CHILD_ROOM=" + format_uuid(**room),
                                                "KELDO_RUNNER_CHILD_HOST=" + relay.host(),
                                                "KELDO_RUNNER_CHILD_INDEX=" + std::to_string(i),
                                                "KELDO_RUNNER_CHILD_OUT=" + outputs.back()}));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    // A zero exit only shows that the child ended normally. If it left no file, the text read
    // below is empty and the comparison fails.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "party " << i + 1;
    std::ifstream in(outputs[i]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "ok: party " + std::to_string(i + 1) + " sum 6");
    std::remove(outputs[i].c_str());
  }
}

}  // namespace
}  // namespace runner
