// The encrypted executor over the relay double: pairwise handshakes with early frames, protocols run end to
// end through the routing loop, and the failures of the set-up and of the encrypted traffic.
#include "transport/encrypted_communicator.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "core/errors/manager_error.h"
#include "session/sub_session.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "test/support/child_process.h"
#include "test/support/freed_blocks.h"
#include "test/support/helpers.h"
#include "transport/tests/support/relay_double.h"
#include "transport/relay_socket.h"
#include "transport/room_creation.h"
#include "transport/room_join.h"
#include "transport/tests/relay_test_support.h"

// This binary's Bytes are freed past the watch.
KELDO_WATCH_FREED_BLOCKS()

namespace keldo::transport {
namespace {

namespace asio = boost::asio;
using keldo::test::TestRuntime;
using Check = Result<void, std::string>;
using Built = Result<WsExecutor, WsSetupError>;

// The sender and the round are repeated inside the message, so a receiver can tell when a value
// reached it under another party's name or in another round.
struct Greeting {
  PartyId sender{};
  std::uint32_t round = 0;
  std::string text;
  KELDO_FIELDS(sender, round, text)
};

// One room: the parties' key pairs, their ClientIds (handed out in an order unrelated to the keys) and
// their party ids (by key order).
struct Room {
  // The vectors run in parallel: index i is the same party in keys, clients and ids. That index
  // follows neither the client ids nor the party ids, so tests go from a party id to it through
  // index_of.
  std::shared_ptr<RelayDouble> relay;
  std::vector<TransportKeypair> keys;
  std::vector<std::uint16_t> clients;
  std::vector<PartyId> ids;
  std::set<X25519PublicKey> all_keys;

  // The clients are 40 to 40 + n - 1, shuffled with a generator seeded by the same seed as the
  // keys, so a failing room can be built again exactly.
  explicit Room(std::size_t n, std::uint8_t seed = 1) : relay(RelayDouble::create(n)), keys(test::keypairs(n, seed)) {
    std::vector<std::uint16_t> pool(n);
    std::iota(pool.begin(), pool.end(), std::uint16_t{40});
    std::shuffle(pool.begin(), pool.end(), std::mt19937(seed));
    clients = pool;
    for (const auto& k : keys) all_keys.insert(k.public_key());
    for (const auto& k : keys) {
      // A party id is the rank of the key in the sorted set, counted from 1. With three keys, the
      // smallest gets 1 and the largest 3, wherever they stand in keys.
      ids.push_back(PartyId{static_cast<std::uint16_t>(std::distance(all_keys.begin(), all_keys.find(k.public_key())) + 1)});
    }
  }
  // The index of the party with id p.
  std::size_t index_of(PartyId p) const { return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), p) - ids.begin()); }
};

// Joins, waits for the room, feeds `extra` into the session hash and builds the executor.
asio::awaitable<Built> join_and_build(std::shared_ptr<RelayDouble> relay, std::uint16_t client, TransportKeypair own,
                                      std::set<X25519PublicKey> keys, Bytes extra = {}) {
  auto connection = relay->join(client, own.public_key(), co_await asio::this_coro::executor);
  auto parties = NewParties::make(own.public_key(), std::move(keys));
  auto room = co_await wait_for_room(std::move(connection), own, std::move(*parties));
  if (!room) co_return fail(std::move(room.error()));
  // The hash has to be fed before build_ws_executor runs the handshakes, because they are bound to
  // it. Parties that feed different bytes cannot read each other's handshake messages.
  room->party_keys.session_hash().update(extra);
  co_return co_await build_ws_executor(std::move(*room));
}

// Starts one task per party before any is joined, since the room is announced only once all have
// joined it. Result i belongs to party index i. The default odd_one matches no index, so all
// parties feed 03 00; a real index makes that party feed 03 00 01.
std::vector<JoinHandle<Built>> start_all(asio::any_io_executor ex, Room& room, std::size_t odd_one = SIZE_MAX) {
  std::vector<JoinHandle<Built>> tasks;
  for (std::size_t i = 0; i < room.keys.size(); ++i) {
    Bytes extra = {0x03, 0x00};
    if (i == odd_one) extra.push_back(0x01);  // different session parameters at one party
    tasks.push_back(spawn_task(ex, join_and_build(room.relay, room.clients[i], room.keys[i], room.all_keys, extra)));
  }
  return tasks;
}

// The cast is unchecked and relies on build_ws_executor having put an EncryptedCommunicator into
// the builder. The reference has to be taken before the builder is moved into launch.
EncryptedCommunicator& communicator(WsExecutor& e) { return static_cast<EncryptedCommunicator&>(*e.builder.communicator); }

// The outer result tells whether the task itself could be joined, the inner one whether the set-up
// worked. Callers compare with "ok", so that text must stay distinct from the error texts.
std::string setup_error(const Result<Built, TaskJoinError>& r) {
  if (!r) return "join: " + r.error().display();
  if (*r) return "ok";
  return r->error().debug();
}

// ---- a protocol through the routing loop --------------------------------------------------------------

asio::awaitable<Check> greeting_protocol(PartyId me, ExecutorHandle root) {
  // The root handle is given up to the tag agreement, and the rounds below use handles derived
  // from its result. Once the protocol returns it holds none, which lets the party's routing loop
  // come to its end.
  auto agreed = co_await generate_uc_tag(std::move(root));
  if (!agreed) co_return fail("tag agreement: " + agreed.error().display());
  for (std::uint16_t i = 0; i < 3; ++i) {
    // The index in the label gives each round a sub-executor of its own, so a fast party's
    // messages for round 2 cannot be taken for those of round 1. The padding makes the broadcasts
    // 5, 45 and 85 characters long.
    ExecutorHandle inner = derive_sub_executor(*agreed, UcLabel::text("inner", i));
    if (!inner.broadcast_message(Greeting{me, i, std::string(40 * i, 'x') + "hello"})) co_return fail(std::string("send"));
    for (PartyId p : inner.parties()) {
      if (p != me && !inner.send_message(p, Greeting{me, i, "to " + to_string(p)})) co_return fail(std::string("send"));
    }
    // The texts are expected in the order they were sent: one value from each peer for the
    // broadcast, then one for the direct message. The direct text names its recipient, so a
    // message routed to the wrong party fails the comparison.
    for (const std::string& expected : {std::string(40 * i, 'x') + "hello", "to " + to_string(me)}) {
      std::set<PartyId> seen;
      auto round = inner.receive_from_all<Greeting>();
      for (;;) {
        auto next = co_await round.next();
        // There are two levels here: an error ends the protocol, while an empty optional means
        // that the round has no more values.
        if (!next) co_return fail(next.error().display());
        if (!*next) break;
        const auto& [from, value] = **next;
        if (value.sender != from || value.round != i || value.text != expected) {
          co_return fail("unexpected value from " + to_string(from) + ": " + value.text);
        }
        seen.insert(from);
      }
      // The set counts distinct senders, so a peer heard twice cannot stand in for a silent one.
      // The party itself is not among them, hence the minus one; a party alone passes with 0 == 0.
      if (seen.size() != inner.parties().size() - 1) co_return fail(std::string("round incomplete"));
    }
  }
  co_return Check{};
}

// Runs the protocol on every built party with its routing loop; one line per failure.
asio::awaitable<std::vector<std::string>> run_protocol(asio::any_io_executor ex, std::vector<WsExecutor> built) {
  std::vector<JoinHandle<Result<void, CommunicatorError>>> loops;
  std::vector<JoinHandle<Check>> protocols;
  for (auto& party : built) {
    // The id is read first because the root handle is moved into the protocol two lines below.
    const PartyId me = party.root.my_party_id();
    loops.push_back(spawn_task(ex, launch(std::move(party.builder))));
    protocols.push_back(spawn_task(ex, greeting_protocol(me, std::move(party.root))));
  }
  std::vector<std::string> failures;
  // The executors in built have been moved from by now, but its size still gives the number of
  // protocols.
  for (std::size_t i = 0; i < built.size(); ++i) {
    auto r = co_await protocols[i].join();
    if (!r) failures.push_back("protocol join: " + r.error().display());
    else if (!*r) failures.push_back("protocol: " + r->error());
  }
  // The loops are joined after the protocols because a loop serves its party for as long as the
  // protocol holds handles. Joining a loop first would also hide which protocol failed.
  for (auto& loop : loops) {
    auto r = co_await loop.join();
    if (!r) failures.push_back("loop join: " + r.error().display());
    else if (!*r) failures.push_back("loop: " + r->error().display());
  }
  co_return failures;
}

// The parameter is the number of parties in the room.
class EncryptedExecutor : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EncryptedExecutor, HandshakesThenAProtocolEndToEnd) {
  const std::size_t n = GetParam();
  TestRuntime rt;
  Room room(n);
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto tasks = start_all(rt.executor(), room);
    std::vector<WsExecutor> built;
    std::vector<std::string> failures;
    // A failed party does not stop this loop, so the other tasks are still joined and one run
    // reports the errors of them all.
    for (std::size_t i = 0; i < n; ++i) {
      auto r = co_await tasks[i].join();
      if (!r || !*r) {
        failures.push_back(setup_error(r));
        continue;
      }
      EXPECT_EQ((*r)->root.my_party_id(), room.ids[i]);
      EXPECT_EQ(communicator(**r).own_party_id(), room.ids[i]);
      built.push_back(std::move(**r));
    }
    // With a party missing, the others would wait for messages that never come, so the protocol is
    // not started and the set-up errors are the result.
    if (!failures.empty()) co_return failures;
    co_return co_await run_protocol(rt.executor(), std::move(built));
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::vector<std::string>{});

  for (std::size_t i = 0; i < n; ++i) {
    // n − 1 handshake messages of 48 bytes each way, then protocol traffic; the loop closed the connection.
    EXPECT_TRUE(room.relay->closed_by(room.clients[i]));
    // Each ordered pair is looked at, so both directions of a connection are covered.
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const auto payloads = room.relay->payloads(room.clients[i], room.clients[j]);
      ASSERT_GE(payloads.size(), 2u);
      // The 48 bytes are the 32-byte ephemeral key and the 16-byte tag of an empty payload. The
      // search below starts at 1 to pass over this message.
      EXPECT_EQ(payloads[0].size(), 48u);
      // Transport frames carry ciphertext: the greeting text never shows on the wire.
      const std::string hello = "hello";
      for (std::size_t k = 1; k < payloads.size(); ++k) {
        EXPECT_EQ(std::search(payloads[k].begin(), payloads[k].end(), hello.begin(), hello.end()), payloads[k].end());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parties, EncryptedExecutor, ::testing::Values(2, 3, 5));

// The same through the local relay over real TLS: join, wait for the room, handshake, run the protocol.
asio::awaitable<Built> join_and_build_over_tls(std::string url, TransportKeypair own, std::set<X25519PublicKey> keys) {
  auto connection = co_await connect_with_backoff(std::move(url));
  if (!connection) co_return fail(std::move(connection.error()));
  auto parties = NewParties::make(own.public_key(), std::move(keys));
  auto room = co_await wait_for_room(std::move(*connection), own, std::move(*parties));
  if (!room) co_return fail(std::move(room.error()));
  // The two bytes differ from those of the relay double tests. What matters is that the parties of
  // one room feed the same ones.
  Bytes extra(2, 0);
  room->party_keys.session_hash().update(extra);
  co_return co_await build_ws_executor(std::move(*room));
}

class EncryptedExecutorOverTls : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EncryptedExecutorOverTls, HandshakesThenAProtocolEndToEnd) {
  const std::size_t n = GetParam();
  keldo::test::LocalRelay relay;
  TestRuntime rt;
  const auto keys = test::keypairs(n, 7);
  std::set<X25519PublicKey> all_keys;
  for (const auto& k : keys) all_keys.insert(k.public_key());
  const HostAddress host = *HostAddress::parse(relay.host());
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    // The room has to exist before any party joins, since its id is part of each join URL built
    // below.
    auto room = co_await create_room(host, *NumberOfParties::try_from(n), "token");
    if (!room) co_return std::vector<std::string>(1, room.error().display());
    std::vector<JoinHandle<Built>> tasks;
    for (std::size_t i = 0; i < n; ++i) {
      RoomJoinQuery query;
      query.op = "test_protocol";
      query.t = static_cast<std::uint16_t>(n);
      query.n = static_cast<std::uint16_t>(n);
      // The parties connect concurrently and may reach the relay in any order; their party ids
      // come from the keys and do not depend on it.
      tasks.push_back(spawn_task(rt.executor(), join_and_build_over_tls(join_room_url(host, *room, keys[i].public_key(), query),
                                                                        keys[i], all_keys)));
    }
    std::vector<WsExecutor> built;
    std::vector<std::string> failures;
    for (auto& task : tasks) {
      auto r = co_await task.join();
      if (!r || !*r) {
        failures.push_back(setup_error(r));
        continue;
      }
      built.push_back(std::move(**r));
    }
    if (!failures.empty()) co_return failures;
    co_return co_await run_protocol(rt.executor(), std::move(built));
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Parties, EncryptedExecutorOverTls, ::testing::Values(2, 3, 5));

// The double announces the room after a single join. With no peer there is nobody to shake hands
// with or to send to, so the relay sees no frame from this client even though the whole protocol
// has run.
TEST(EncryptedExecutor, OnePartyHasNoHandshakeAndRunsAlone) {
  TestRuntime rt;
  Room room(1);
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto built = co_await join_and_build(room.relay, room.clients[0], room.keys[0], room.all_keys);
    if (!built) co_return built.error().debug();
    std::vector<WsExecutor> all;
    all.push_back(std::move(*built));
    auto failures = co_await run_protocol(rt.executor(), std::move(all));
    co_return failures.empty() ? "ok" : failures.front();
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "ok");
  EXPECT_EQ(room.relay->frames_from(room.clients[0]), 0u);
}

// ---- early frames ------------------------------------------------------------------------------------------

// Three parties P1 < P2 < P3 by key. P3's frames to P1 are held at the relay, so P1 waits for P3's message 2
// while P2, already finished, sends `flood` transport frames (plaintexts of `length` bytes) to P1; they are kept
// as early frames.
struct EarlyOutcome {
  // Holds "ok", the set-up error, or the text of the first receive that failed after a good
  // set-up.
  std::string p1;
  std::vector<Bytes> p1_received;      // P1's first plaintexts after the handshake
  std::vector<PartyId> p1_senders;
  // The number of frames kept during the handshake, read before the first of them is taken out.
  std::size_t p1_early = 0;
};

// The frames from P3 to P1 are held before any task starts, so P1 cannot finish early. The length
// must be at least 1, because the first byte of each plaintext is overwritten with part of its
// number.
EarlyOutcome run_flood(std::size_t flood, std::size_t length = 36) {
  TestRuntime rt;
  Room room(3, 5);
  const std::size_t i1 = room.index_of(PartyId{1}), i2 = room.index_of(PartyId{2}), i3 = room.index_of(PartyId{3});
  room.relay->hold(room.clients[i3], room.clients[i1]);
  EarlyOutcome out;
  auto done = rt.run([&]() -> asio::awaitable<bool> {
    auto tasks = start_all(rt.executor(), room);
    // P2 and P3 are joined while P1 still waits. P3 can finish because it has sent its message 2
    // as far as it is concerned; the relay just has not passed it on.
    auto p2 = co_await tasks[i2].join();
    auto p3 = co_await tasks[i3].join();
    if (!p2 || !*p2 || !p3 || !*p3) {
      ADD_FAILURE() << setup_error(p2) << " / " << setup_error(p3);
      co_return false;
    }
    for (std::uint32_t k = 0; k < flood; ++k) {
      // The frame number is spread over two bytes so that a lost or swapped frame shows. For k =
      // 300 the first byte is 1 and the rest are 44, as 300 = 1 * 256 + 44.
      Bytes plaintext(length, static_cast<std::uint8_t>(k));
      plaintext[0] = static_cast<std::uint8_t>(k >> 8);
      auto sent = co_await communicator(**p2).send_encrypted(PartyId{1}, SecretBytes(std::move(plaintext)));
      EXPECT_TRUE(sent.has_value());
    }
    // P3's own transport frame queues behind its held message 2.
    auto sent = co_await communicator(**p3).send_encrypted(PartyId{1}, SecretBytes(Bytes(33, 0x33)));
    EXPECT_TRUE(sent.has_value());
    // The flood was sent before this, so it reaches P1 ahead of message 2. Released earlier,
    // message 2 could end the handshake before the frames count as early.
    room.relay->release(room.clients[i3], room.clients[i1]);

    auto p1 = co_await tasks[i1].join();
    out.p1 = setup_error(p1);
    // A failed set-up is the result that the overflow tests look for, so it goes back in p1 and
    // does not count as a failure of the run.
    if (out.p1 != "ok") co_return true;
    EncryptedCommunicator& c1 = communicator(**p1);
    out.p1_early = c1.early_frames();
    // One receive for each flooded frame and one more for P3's frame.
    for (std::size_t k = 0; k < flood + 1; ++k) {
      auto got = co_await c1.receive_decrypted();
      if (!got) {
        out.p1 = got.error().display();
        break;
      }
      out.p1_received.push_back(keldo::test::copy_of(got->plaintext.bytes()));
      out.p1_senders.push_back(got->from);
    }
    co_return true;
  }());
  EXPECT_TRUE(done && *done);
  return out;
}

// Exactly the limit is still accepted. The kept frames come out first and in sending order, which
// the decryption needs too, because each transport message is numbered by its place in the
// session.
TEST(EncryptedExecutor, EarlyFramesUpToTheLimitAreKeptInOrder) {
  const EarlyOutcome out = run_flood(HANDSHAKE_BUFFER_LIMIT);
  ASSERT_EQ(out.p1, "ok");
  EXPECT_EQ(out.p1_early, HANDSHAKE_BUFFER_LIMIT);
  ASSERT_EQ(out.p1_received.size(), HANDSHAKE_BUFFER_LIMIT + 1);
  // The pattern of run_flood is built again here. ASSERT stops at the first wrong frame, so one
  // shifted frame does not report all that follow it.
  for (std::size_t k = 0; k < HANDSHAKE_BUFFER_LIMIT; ++k) {
    Bytes expected(36, static_cast<std::uint8_t>(k));
    expected[0] = static_cast<std::uint8_t>(k >> 8);
    ASSERT_EQ(out.p1_received[k], expected) << k;
    ASSERT_EQ(out.p1_senders[k], PartyId{2});
  }
  // Then the socket: P3's frame, which arrived after its message 2.
  EXPECT_EQ(out.p1_received.back(), Bytes(33, 0x33));
  EXPECT_EQ(out.p1_senders.back(), PartyId{3});
}

// The error is one of receiving during the handshake, since P1 meets the extra frame while it
// reads on for P3's message 2.
TEST(EncryptedExecutor, OneEarlyFrameTooManyFailsTheHandshake) {
  const EarlyOutcome out = run_flood(HANDSHAKE_BUFFER_LIMIT + 1);
  const WsSetupError expected = WsSetupError::handshake(
      EncryptedChannelError::handshake_receive_failed(WsError::too_many_unexpected_messages()));
  EXPECT_EQ(out.p1, expected.debug());
}

// Frames of the longest length pass the bytes kept (those of two largest honest messages a party) long before
// the count: the second one fails the handshake.
TEST(EncryptedExecutor, LongestEarlyFramesPastTheirBytesFailTheHandshake) {
  // This checks what the test rests on: two of the longest plaintexts exceed the bytes kept in a
  // room of three. If the allowance grew past that, two frames would no longer be enough to
  // overflow it.
  ASSERT_LT(handshake_buffer_bytes(3), 2 * MAX_PLAINTEXT_LEN);
  const EarlyOutcome out = run_flood(2, MAX_PLAINTEXT_LEN);
  const WsSetupError expected = WsSetupError::handshake(
      EncryptedChannelError::handshake_receive_failed(WsError::too_many_unexpected_messages()));
  EXPECT_EQ(out.p1, expected.debug());
}

// ---- set-up failures -------------------------------------------------------------------------------------

TEST(EncryptedExecutor, DifferentSessionParametersFailTheFirstHandshakeRead) {
  TestRuntime rt;
  Room room(3, 9);
  const std::size_t i1 = room.index_of(PartyId{1}), i2 = room.index_of(PartyId{2}), i3 = room.index_of(PartyId{3});
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto tasks = start_all(rt.executor(), room, /*odd_one=*/i2);
    // The texts are stored by party id minus one, whatever the order of the joins.
    std::vector<std::string> out(3);
    out[1] = setup_error(co_await tasks[i2].join());
    out[2] = setup_error(co_await tasks[i3].join());
    // P1 waits for P2's message 2, which never comes; the relay ends its stream.
    room.relay->end_stream(room.clients[i1]);
    out[0] = setup_error(co_await tasks[i1].join());
    co_return out;
  }());
  ASSERT_TRUE(outcome);
  const std::string decryption =
      WsSetupError::handshake(EncryptedChannelError::noise_failed(NoiseError::Kind::DecryptionError)).debug();
  // P2 (hashed other parameters) cannot read P1's message 1; P3 cannot read P2's.
  EXPECT_EQ((*outcome)[1], decryption);
  EXPECT_EQ((*outcome)[2], decryption);
  EXPECT_EQ((*outcome)[0],
            WsSetupError::handshake(EncryptedChannelError::handshake_receive_failed(WsError::socket_closed_too_early()))
                .debug());
  // No reply and no protocol message went from P2 to P1; P3 answered nobody but P1.
  EXPECT_TRUE(room.relay->payloads(room.clients[i2], room.clients[i1]).empty());
  EXPECT_EQ(room.relay->payloads(room.clients[i3], room.clients[i2]).size(), 0u);
}

// In the first case the room has the right size but one wrong key; in the second it is announced
// with two clients while each expects three parties. Both have to end before the handshake, which
// the frame counts at the end show.
TEST(EncryptedExecutor, RoomListThatIsNotThePartiesIsRefusedBeforeAnyFrame) {
  struct Case {
    const char* name;
    std::size_t room_clients;  // clients that actually join
    bool stranger;             // one of them has a key outside the party list
  };
  for (const Case c : {Case{"a stranger's key", 3, true}, Case{"one entry too few", 2, false}}) {
    TestRuntime rt;
    auto relay = RelayDouble::create(c.room_clients);
    const auto keys = test::keypairs(3, 21);
    std::set<X25519PublicKey> expected_parties;
    for (const auto& k : keys) expected_parties.insert(k.public_key());
    const auto stranger = test::keypairs(1, 77)[0];
    auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
      std::vector<JoinHandle<Built>> tasks;
      for (std::size_t i = 0; i < c.room_clients; ++i) {
        const TransportKeypair& own = (c.stranger && i == 2) ? stranger : keys[i];
        // The stranger counts itself in as a fourth party.
        std::set<X25519PublicKey> theirs = expected_parties;
        // The three expected keys are already in the set, so for their owners this changes
        // nothing. The stranger ends with four keys for a room of three clients.
        theirs.insert(own.public_key());
        tasks.push_back(spawn_task(co_await asio::this_coro::executor,
                                   join_and_build(relay, static_cast<std::uint16_t>(i + 1), own, theirs)));
      }
      std::string first;
      for (auto& t : tasks) {
        const std::string r = setup_error(co_await t.join());
        // Only the first task's text is kept for the comparison. The others are joined as well, so
        // the frames are counted after every party has finished.
        if (first.empty()) first = r;
      }
      co_return first;
    }());
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(*outcome, WsSetupError::public_key_mismatch().debug()) << c.name;
    // The clients were numbered i + 1 above, without a Room.
    for (std::size_t i = 0; i < c.room_clients; ++i) EXPECT_EQ(relay->frames_from(static_cast<std::uint16_t>(i + 1)), 0u);
  }
}

TEST(EncryptedExecutor, UnknownClientDuringTheHandshake) {
  TestRuntime rt;
  Room room(2, 3);
  const std::size_t i1 = room.index_of(PartyId{1}), i2 = room.index_of(PartyId{2});
  // Holding P2's reply keeps P1 inside the handshake, so the foreign message is met there and not
  // by a later receive.
  room.relay->hold(room.clients[i2], room.clients[i1]);
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto tasks = start_all(rt.executor(), room);
    (void)co_await tasks[i2].join();
    // The receiver comes first, then the client that the frame names as its sender. The 48 bytes
    // are the length of a real handshake message, so the unknown sender is what P1 objects to and
    // not the length.
    room.relay->deliver_message(room.clients[i1], 999, Bytes(48, 1));
    co_return setup_error(co_await tasks[i1].join());
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome,
            WsSetupError::handshake(EncryptedChannelError::handshake_receive_failed(WsError::unknown_client(999))).debug());
}

// ---- the encrypted traffic -------------------------------------------------------------------------------

// Two built parties, their loops not started: the communicators are used directly.
struct Pair {
  // Members are initialized in this order and destroyed in reverse: i1 and i2 read the room, and
  // the executors go away before the room and the runtime they were built on.
  TestRuntime rt;
  Room room{2, 11};
  std::vector<WsExecutor> built;
  std::size_t i1 = room.index_of(PartyId{1}), i2 = room.index_of(PartyId{2});

  Pair() {
    auto done = rt.run([&]() -> asio::awaitable<bool> {
      auto tasks = start_all(rt.executor(), room);
      for (auto& t : tasks) {
        auto r = co_await t.join();
        if (!r || !*r) co_return false;
        // The tasks are joined in index order, so built[i] is the party of room.keys[i], which is
        // what of relies on.
        built.push_back(std::move(**r));
      }
      co_return true;
    }());
    EXPECT_TRUE(done && *done);
  }
  // Valid while the executor still sits in built with its builder. A test that moves it out to
  // launch it must not call this afterwards.
  EncryptedCommunicator& of(PartyId p) { return communicator(built[room.index_of(p)]); }
  std::uint16_t client(PartyId p) const { return room.clients[room.index_of(p)]; }

  // Drives one coroutine to its end on the shared runtime and unwraps the result. Tests can so
  // send and receive step by step, with frames waiting at the relay between two calls.
  template <class T>
  T run(asio::awaitable<T> a) {
    auto r = rt.run(std::move(a));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
};

TEST(EncryptedTraffic, LargestPlaintextGoesAsOneNoiseMessageAndALongerOneIsRefused) {
  Pair pair;
  Bytes largest(MAX_PLAINTEXT_LEN);
  // The bytes vary along the plaintext, so a shifted or cut piece would show in the comparison
  // below.
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 31);
  auto sent = pair.run(pair.of(PartyId{1}).send_encrypted(PartyId{2}, SecretBytes(largest)));
  ASSERT_TRUE(sent.has_value());
  const auto payloads = pair.room.relay->payloads(pair.client(PartyId{1}), pair.client(PartyId{2}));
  // The frame's payload is the plaintext and its 16-byte tag, so the largest plaintext is 1048575
  // - 16 = 1048559 bytes. The last payload is taken because the handshake message comes before it.
  ASSERT_EQ(payloads.back().size(), 1048575u);
  auto got = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(keldo::test::copy_of(got->plaintext.bytes()), largest);
  EXPECT_EQ(got->from, PartyId{1});

  const std::size_t frames_before = pair.room.relay->frames_from(pair.client(PartyId{1}));
  auto refused = pair.run(pair.of(PartyId{1}).send_encrypted(PartyId{2}, SecretBytes(Bytes(MAX_PLAINTEXT_LEN + 1))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), CommunicatorError::Kind::RelaySendFailed);
  // The count has not moved, so the refusal came before anything went to the relay.
  EXPECT_EQ(pair.room.relay->frames_from(pair.client(PartyId{1})), frames_before);
  // The session did not advance: the next message still decrypts.
  ASSERT_TRUE(pair.run(pair.of(PartyId{1}).send_encrypted(PartyId{2}, SecretBytes(Bytes(40, 7)))).has_value());
  auto next = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(keldo::test::copy_of(next->plaintext.bytes()), Bytes(40, 7));
}

// A plaintext without room for the MAC grows in place; the storage it leaves, plaintext still, is wiped.
TEST(EncryptedTraffic, PlaintextGrownForItsMacLeavesNoCopy) {
  Pair pair;
  const Bytes secret = keldo::test::marker_bytes(0x96);
  {
    // The watch covers the sending only. The receive and the test's own copy handle the same bytes
    // later, and blocks they free are not what is checked here.
    keldo::test::FreedBlockWatch watch(secret);
    auto sent = pair.run(pair.of(PartyId{1}).send_encrypted(PartyId{2}, SecretBytes(keldo::test::without_spare_room(secret))));
    ASSERT_TRUE(sent.has_value());
    // Blocks were freed while the watch was on, so the zero hits below say something. Without this
    // line the test would also pass if nothing had been watched.
    EXPECT_GT(watch.seen(), 0u);
    EXPECT_EQ(watch.hits(), 0u);
  }
  auto got = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(keldo::test::copy_of(got->plaintext.bytes()), secret);
}

// The room has parties 1 and 2 only, so no session exists for 7. The whole text is compared, which
// pins the party id in it as well.
TEST(EncryptedTraffic, SendToAPartyWithoutSession) {
  Pair pair;
  auto r = pair.run(pair.of(PartyId{1}).send_encrypted(PartyId{7}, SecretBytes(Bytes(40, 1))));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CommunicatorError::Kind::UnknownParty);
  EXPECT_EQ(r.error().display(), "Failed to encrypt message, unknown party: 7");
}

TEST(EncryptedTraffic, FramesThatDoNotDecrypt) {
  Pair pair;
  const std::uint16_t c1 = pair.client(PartyId{1});
  const std::uint16_t c2 = pair.client(PartyId{2});
  // Shorter than the tag.
  pair.room.relay->deliver_message(c2, c1, Bytes(15, 0));
  // With 15 bytes the frame is one short of the 16-byte tag. It has to come back as an ordinary
  // decryption error.
  auto short_frame = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_FALSE(short_frame.has_value());
  EXPECT_EQ(short_frame.error().display(), "Failed to decrypt message");

  // The failed read left the session as it was: the sender's first message still decrypts.
  ASSERT_TRUE(pair.run(pair.of(PartyId{1}).send_encrypted(PartyId{2}, SecretBytes(Bytes(40, 9)))).has_value());
  auto good = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(keldo::test::copy_of(good->plaintext.bytes()), Bytes(40, 9));

  // One flipped ciphertext bit.
  pair.room.relay->set_tamper([](std::uint16_t, std::uint16_t, Bytes& data) { data[3] ^= 0x01; });
  // The 40 plaintext bytes come before the tag, so byte 3 is ciphertext and the tag no longer fits
  // it. This case is last because the sender has moved on to the next message number while the
  // receiver has not.
  ASSERT_TRUE(pair.run(pair.of(PartyId{1}).send_encrypted(PartyId{2}, SecretBytes(Bytes(40, 10)))).has_value());
  auto flipped = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_FALSE(flipped.has_value());
  EXPECT_EQ(flipped.error().kind(), CommunicatorError::Kind::DecryptionFailed);
}

// The 48 zero bytes would not decrypt under any session here either. That the error names the
// client and not the decryption shows that the sender is looked up first.
TEST(EncryptedTraffic, RelayedMessageFromAClientOutsideTheRoom) {
  Pair pair;
  pair.room.relay->deliver_message(pair.client(PartyId{2}), 4242, Bytes(48, 0));
  auto r = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().debug(), CommunicatorError::relay_receive_failed(WsError::unknown_client(4242)).debug());
}

TEST(EncryptedTraffic, EndOfStreamAndServerError) {
  Pair pair;
  const std::uint16_t c2 = pair.client(PartyId{2});
  pair.room.relay->deliver_raw(c2, *from_hex("000c726f6f6d2069732066756c6c"));  // Error frame "room is full"
  auto error = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().kind(), CommunicatorError::Kind::RelayReceiveFailed);
  EXPECT_NE(error.error().display().find("Received an error message from the server: room is full"), std::string::npos);

  // The server's error did not end the stream in the double, so the end is a separate event and
  // gives the next receive an error of its own.
  pair.room.relay->end_stream(c2);
  auto ended = pair.run(pair.of(PartyId{2}).receive_decrypted());
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().debug(), CommunicatorError::relay_receive_failed(WsError::socket_closed_too_early()).debug());
}

// A tampered protocol message ends the receiver's routing loop with DecryptionFailed; its handle gets nothing.
TEST(EncryptedTraffic, TamperedProtocolMessageIsNeverDelivered) {
  Pair pair;
  pair.room.relay->set_tamper([](std::uint16_t, std::uint16_t, Bytes& data) { data.back() ^= 0x80; });
  auto outcome = pair.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    // The executors are moved into the coroutine because this test starts the loops and has to
    // decide when each root handle is dropped.
    WsExecutor p1 = std::move(pair.built[pair.i1]);
    WsExecutor p2 = std::move(pair.built[pair.i2]);
    auto loop1 = spawn_task(ex, launch(std::move(p1.builder)));
    auto loop2 = spawn_task(ex, launch(std::move(p2.builder)));
    EXPECT_TRUE(p1.root.send_message(PartyId{2}, Greeting{PartyId{1}, 0, "secret"}).has_value());
    // This returns with an error once loop 2 has failed. A loop that ended without telling its
    // handles would leave the test waiting here.
    auto got = co_await p2.root.receive_one<Greeting>();
    std::vector<std::string> out;
    out.push_back(got ? "delivered: " + got->value.text : got.error().display());
    auto r2 = co_await loop2.join();
    // The task has to join well and its loop has to report a failure; either one missing gives the
    // other text.
    out.push_back(r2 && !*r2 ? r2->error().display() : "loop 2 did not fail");
    { ExecutorHandle drop = std::move(p1.root); }
    { ExecutorHandle drop = std::move(p2.root); }
    // The blocks above destroy the root handles first. Loop 1 met no error and would go on serving
    // p1.root if that were still alive, so this join would not return.
    auto r1 = co_await loop1.join();
    out.push_back(r1 && *r1 ? "ok" : "loop 1 failed");
    co_return out;
  }());
  ASSERT_EQ(outcome.size(), 3u);
  // This only tests that the text does not start with "delivered". The handle's error text is left
  // open, while the loop's is compared in full.
  EXPECT_EQ(outcome[0].rfind("delivered", 0), std::string::npos) << outcome[0];
  EXPECT_EQ(outcome[1], "Failed to decrypt message");
  EXPECT_EQ(outcome[2], "ok");
}

// The expected tag is computed with BLAKE3 directly and not through the code under test. A change
// of the context string or of the eight input bytes gives another root tag, and parties with
// different ones would no longer agree.
TEST(EncryptedTraffic, RootTagIsTheFixedDerivation) {
  blake3_hasher h;
  blake3_hasher_init_derive_key(&h, "UC_TAG KELDO v0.1");
  const std::uint8_t zeros[8] = {};
  blake3_hasher_update(&h, zeros, sizeof(zeros));
  ByteArray<32> expected{};
  blake3_hasher_finalize(&h, expected.data(), expected.size());
  EXPECT_EQ(session_root_tag().bytes, expected);
}

}  // namespace
}  // namespace keldo::transport

namespace keldo::transport {
namespace {

// This party against a peer played by the test with a bare NoiseKk over its relay connection: the peer
// initiates with a 64-byte message 1 (16 payload bytes), and the transport frames carry sender id || recipient
// id as associated data.
TEST(EncryptedTraffic, ScriptedPeerChecksLengthsAndAssociatedData) {
  TestRuntime rt;
  auto pairs = test::keypairs(2, 51);
  // Party ids follow the key order, so after the sort index 0 is party 1 and takes the initiator's
  // role.
  std::sort(pairs.begin(), pairs.end(),
            [](const TransportKeypair& a, const TransportKeypair& b) { return a.public_key() < b.public_key(); });
  const TransportKeypair& peer = pairs[0];  // party 1, the initiator
  const TransportKeypair& self = pairs[1];  // party 2
  const std::set<X25519PublicKey> keys{peer.public_key(), self.public_key()};
  auto relay = RelayDouble::create(2);
  // The client numbers run against the party ids: party 1 is client 8 and party 2 is client 5.
  // Code that mixed up the two kinds of id would fail here.
  constexpr std::uint16_t peer_client = 8, self_client = 5;

  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::string> out;
    auto peer_connection = relay->join(peer_client, peer.public_key(), ex);
    auto self_task = spawn_task(ex, join_and_build(relay, self_client, self, keys, Bytes{0x03, 0x00}));

    (void)co_await peer_connection->receive();  // the room list
    // The peer goes by hand through the steps that join_and_build takes for the other side: number
    // the keys, feed the same two bytes, then finalize the hash for the handshake. Any difference
    // would make message 1 unreadable.
    PartyKeys numbered = assign_party_ids(*NewParties::make(peer.public_key(), keys));
    numbered.session_hash().update(Bytes{0x03, 0x00});
    NoiseKk noise(true, peer, self.public_key(), numbered.session_hash().finalize());
    // The 64 bytes are the 32-byte ephemeral key, 16 bytes of payload and the 16-byte tag. That is
    // longer than the usual 48, so the length of the reply shows whether it follows the message
    // received.
    Bytes message1(64, 0);
    EXPECT_TRUE(noise.write_message(message1).has_value());
    (void)co_await peer_connection->send(RelayDouble::message_frame(peer_client, self_client, message1));

    auto reply = co_await peer_connection->receive();
    auto frame = decode_relay_frame(std::get<Bytes>(reply));
    EXPECT_EQ(frame->data.size(), 64u) << "message 2 has the length of message 1";
    // Reading the reply completes the peer's handshake, so its next writes are transport messages.
    EXPECT_TRUE(noise.read_message(frame->data).has_value());
    EXPECT_TRUE(noise.is_transport());

    auto built = co_await self_task.join();
    if (!built || !*built) co_return std::vector<std::string>{setup_error(built)};
    EncryptedCommunicator& c = communicator(**built);

    // Party 1 to party 2: 01 00 02 00 decrypts; the swapped 02 00 01 00 does not.
    for (const ByteArray<4>& ad : {ByteArray<4>{1, 0, 2, 0}, ByteArray<4>{2, 0, 1, 0}}) {
      // The buffer is encrypted in place and its last 16 bytes are room for the tag. The swapped
      // case has to be second: writing moves the peer's message number on while the failed read
      // leaves the receiver's, so nothing later in this direction would decrypt.
      Bytes message(40 + 16, 0x61);
      EXPECT_TRUE(noise.write_message(message, ad).has_value());
      relay->deliver_message(self_client, peer_client, message);
      auto got = co_await c.receive_decrypted();
      out.push_back(got ? "plaintext of " + std::to_string(got->plaintext.bytes().size()) : got.error().display());
    }
    // Party 2 to party 1 uses 02 00 01 00.
    EXPECT_TRUE((co_await c.send_encrypted(PartyId{1}, SecretBytes(Bytes(33, 0x62)))).has_value());
    // This direction has its own key and numbering, so the failed read above does not disturb it.
    auto sent = co_await peer_connection->receive();
    auto sent_frame = decode_relay_frame(std::get<Bytes>(sent));
    EXPECT_EQ(sent_frame->from, ClientId(self_client));
    EXPECT_EQ(sent_frame->to, ClientId(peer_client));
    const ByteArray<4> ad{2, 0, 1, 0};
    // The ids are two bytes each with the low byte first, so 2, 0, 1, 0 means from party 2 to
    // party 1. The peer can read the message only if the communicator used these same bytes.
    out.push_back(noise.read_message(sent_frame->data, ad) ? "peer read it" : "peer could not read it");
    co_return out;
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (std::vector<std::string>{"plaintext of 40", "Failed to decrypt message", "peer read it"}));
}

}  // namespace
}  // namespace keldo::transport
