// Opening the room session on the in-memory relay: numbering, the party-count check of new keys, stored
// parties that are not in the room, and relay failures as operation errors.
#include "executor/src/room_session.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "session/tests/test_runtime.h"
#include "test/support/helpers.h"
#include "transport/tests/support/relay_double.h"
#include "transport/tests/relay_test_support.h"

namespace keldo::runner {
namespace {

using ::keldo::test::count;

namespace asio = boost::asio;
using keldo::test::TestRuntime;
using transport::RelayDouble;

// Key pairs in ascending order of their public keys: keys[i] is party i + 1 of a key-creating run.

// Party `me` enters a room of `room_size` clients (the first `room_size` key pairs) with new keys.
std::string enter_new(std::size_t room_size, std::size_t me, std::set<X25519PublicKey> peer_keys, std::uint16_t n,
                      std::map<PartyId, X25519PublicKey>* party_map = nullptr) {
  const auto keys = transport::test::ordered_keypairs(room_size, 11);
  TestRuntime rt;  // first: the relay double's channels must go before the runtime
  auto relay = RelayDouble::create(room_size);
  std::vector<std::unique_ptr<transport::FrameConnection>> others;
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < room_size; ++i) {
      if (i != me) others.push_back(relay->join(static_cast<std::uint16_t>(10 + i), keys[i].public_key(), ex));
    }
    auto mine = relay->join(static_cast<std::uint16_t>(10 + me), keys[me].public_key(), ex);
    auto room = co_await enter_room(std::move(mine), keys[me], std::move(peer_keys), count(n), count(2));
    if (!room) co_return executor_error_message(room.error());
    RoomSession<int> session = room_session_of<int>(std::move(*room));
    if (party_map != nullptr && session.party_map) *party_map = *session.party_map;
    EXPECT_FALSE(session.connection.party_map.has_value());
    EXPECT_TRUE(session.handlers.empty());
    co_return "ok";
  }());
  return outcome ? *outcome : "timed out";
}

TEST(RoomSession, NewKeysAreNumberedByKeyAndCounted) {
  const auto keys = transport::test::ordered_keypairs(3, 11);
  std::set<X25519PublicKey> others = {keys[0].public_key(), keys[2].public_key()};
  std::map<PartyId, X25519PublicKey> party_map;
  EXPECT_EQ(enter_new(3, 1, others, 3, &party_map), "ok");
  const std::map<PartyId, X25519PublicKey> expected = {
      {PartyId{1}, keys[0].public_key()}, {PartyId{2}, keys[1].public_key()}, {PartyId{3}, keys[2].public_key()}};
  EXPECT_EQ(party_map, expected);

  // The own key among the peers counts once.
  std::set<X25519PublicKey> with_own = others;
  with_own.insert(keys[1].public_key());
  EXPECT_EQ(enter_new(3, 1, with_own, 3), "ok");

  // One peer key missing (or given twice, which a set folds): two distinct keys with the own one.
  EXPECT_EQ(enter_new(3, 1, {keys[0].public_key()}, 3), "Invalid number of parties: expected 3, got 2");
  // More keys than n.
  EXPECT_EQ(enter_new(3, 1, others, 2), "Invalid number of parties: expected 2, got 3");
}

TEST(RoomSession, RelayFailuresBeforeTheRoomListShowTheirOwnText) {
  const auto keys = transport::test::ordered_keypairs(2, 11);
  TestRuntime rt;  // first: the relay double's channels must go before the runtime
  auto relay = RelayDouble::create(0);
  std::set<X25519PublicKey> peers;
  peers.insert(keys[1].public_key());
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto mine = relay->join(10, keys[0].public_key(), co_await asio::this_coro::executor);
    relay->end_stream(10);
    auto room = co_await enter_room(std::move(mine), keys[0], std::move(peers), count(2), count(2));
    co_return room ? std::string("ok") : executor_error_message(room.error());
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "Socket closed too early");
}

TEST(RoomSession, KnownKeysKeepStoredIdsOfThePartiesInTheRoom) {
  // Stored parties 4, 9 and 2; only the first two are in the room, and there is no count check against n.
  const auto keys = transport::test::ordered_keypairs(3, 11);
  const std::map<PartyId, X25519PublicKey> stored = {
      {PartyId{4}, keys[0].public_key()}, {PartyId{9}, keys[1].public_key()}, {PartyId{2}, keys[2].public_key()}};
  TestRuntime rt;  // first: the relay double's channels must go before the runtime
  auto relay = RelayDouble::create(2);
  std::unique_ptr<transport::FrameConnection> other;
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    other = relay->join(11, keys[1].public_key(), ex);
    auto mine = relay->join(10, keys[0].public_key(), ex);
    auto room = co_await enter_room_known_keys(std::move(mine), keys[0], stored, count(3), count(2));
    if (!room) co_return executor_error_message(room.error());
    RoomSession<int> session = room_session_of<int>(std::move(*room));
    EXPECT_FALSE(session.party_map.has_value());
    EXPECT_EQ(*session.connection.party_keys.ids(), (std::vector<PartyId>{PartyId{4}, PartyId{9}}));
    co_return "ok";
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "ok");
}

}  // namespace
}  // namespace keldo::runner
