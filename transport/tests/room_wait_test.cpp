// Waiting for the room and numbering its parties. The relay's first frames are written out byte by byte.
#include "transport/room_wait.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "session/tests/test_runtime.h"
#include "transport/tests/support/relay_double.h"
#include "transport/tests/relay_test_support.h"

namespace keldo::transport {
namespace {

namespace asio = boost::asio;
using keldo::test::TestRuntime;

// The three test keys, sorted: K[0] < K[1] < K[2].
struct Keys {
  std::vector<TransportKeypair> pairs = test::keypairs(3, 31);
  Keys() {
    std::sort(pairs.begin(), pairs.end(),
              [](const TransportKeypair& a, const TransportKeypair& b) { return a.public_key() < b.public_key(); });
  }
  const X25519PublicKey& pub(std::size_t i) const { return pairs[i].public_key(); }
};

// Room list entries: ClientId LE, then the key.
Bytes entry(std::uint16_t client, const X25519PublicKey& key) {
  Bytes out(2 + key.size());
  out[0] = static_cast<std::uint8_t>(client & 0xFF);
  out[1] = static_cast<std::uint8_t>(client >> 8);
  std::copy(key.begin(), key.end(), out.begin() + 2);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using Waited = Result<RoomConnection, WsSetupError>;

// Joins as `client`, puts `first_frame` in front of it and waits for the room. The runtime must outlive the
// result, which holds the connection.
template <class Wait>
std::optional<Waited> wait_with(TestRuntime& rt, Bytes first_frame, std::uint16_t client, const X25519PublicKey& key,
                                Wait wait) {
  auto relay = RelayDouble::create(0);
  auto waited = rt.run([&]() -> asio::awaitable<std::optional<Waited>> {
    auto connection = relay->join(client, key, co_await asio::this_coro::executor);
    relay->deliver_raw(client, std::move(first_frame));
    co_return co_await wait(std::move(connection));
  }());
  if (!waited) return std::nullopt;
  return std::move(*waited);
}

TEST(RoomWait, RoomListOfThreeNumbersTheParties) {
  TestRuntime rt;
  Keys k;
  // 01, from FF FF, to 03 00, length 0x67 = 103: count 03 and three 34-byte entries for clients 1, 2, 3.
  const Bytes frame = cat({*from_hex("01ffff03006703"), entry(1, k.pub(2)), entry(2, k.pub(0)), entry(3, k.pub(1))});
  ASSERT_EQ(frame.size(), 6u + 103u);
  auto waited = wait_with(rt, frame, 3, k.pub(1), [&](std::unique_ptr<FrameConnection> c) {
    // The own key among the others counts once.
    return wait_for_room(std::move(c), k.pairs[1], *NewParties::make(k.pub(1), {k.pub(0), k.pub(1), k.pub(2)}));
  });
  ASSERT_TRUE(waited && waited->has_value()) << (waited ? waited->error().debug() : "hung");
  const RoomConnection& room = **waited;
  EXPECT_EQ(room.own_client_id, ClientId(3));
  EXPECT_EQ(room.room_list.size(), 3u);
  EXPECT_EQ(room.room_list.at(ClientId(1)), k.pub(2));
  EXPECT_EQ(*room.party_keys.ids(), (std::vector<PartyId>{PartyId{1}, PartyId{2}, PartyId{3}}));
  ASSERT_TRUE(room.party_map.has_value());
  EXPECT_EQ(room.party_map->at(PartyId{1}), k.pub(0));
  EXPECT_EQ(room.party_map->at(PartyId{3}), k.pub(2));
  // From the room list on, every wait has the frame timeout.
  EXPECT_EQ(room.socket->duration(), frame_timeout());
}

TEST(RoomWait, KnownPartiesPresentInTheRoomKeepTheirIds) {
  TestRuntime rt;
  Keys k;
  const auto stored = *KnownParties::make({{PartyId{1}, k.pub(2)}, {PartyId{2}, k.pub(0)}, {PartyId{3}, k.pub(1)}});
  // The room holds parties 1 and 3 (keys K2 and K1); party 3 is this one.
  Bytes list = cat({Bytes{0x02}, entry(4, k.pub(1)), entry(9, k.pub(2))});
  auto waited = wait_with(rt, RelayDouble::message_frame(0xFFFF, 9, list), 9, k.pub(1),
                          [&](std::unique_ptr<FrameConnection> c) { return wait_for_room_known_keys(std::move(c), k.pairs[1], stored); });
  ASSERT_TRUE(waited && waited->has_value()) << (waited ? waited->error().debug() : "hung");
  EXPECT_EQ(*(*waited)->party_keys.ids(), (std::vector<PartyId>{PartyId{3}, PartyId{1}}));
  EXPECT_EQ(*(*waited)->party_keys.keys(), (std::vector<X25519PublicKey>{k.pub(1), k.pub(2)}));
  EXPECT_FALSE((*waited)->party_map.has_value());
}

TEST(RoomWait, RoomWithoutTheOwnKeyOnTheKnownKeyPath) {
  TestRuntime rt;
  Keys k;
  const auto stored = *KnownParties::make({{PartyId{1}, k.pub(0)}, {PartyId{2}, k.pub(1)}, {PartyId{3}, k.pub(2)}});
  Bytes list = cat({Bytes{0x02}, entry(1, k.pub(0)), entry(2, k.pub(2))});
  auto waited = wait_with(rt, RelayDouble::message_frame(0xFFFF, 2, list), 2, k.pub(1),
                          [&](std::unique_ptr<FrameConnection> c) { return wait_for_room_known_keys(std::move(c), k.pairs[1], stored); });
  ASSERT_TRUE(waited && !waited->has_value());
  EXPECT_EQ(waited->error().kind(), WsSetupError::Kind::PublicKeyMismatch);
}

TEST(RoomWait, FirstFramesThatAreNotARoomList) {
  TestRuntime rt;
  Keys k;
  struct Case {
    Bytes frame;
    std::string expected;
  };
  const Case cases[] = {
      {*from_hex("000c726f6f6d2069732066756c6c"), "Received an error message from the server: room is full"},
      {RelayDouble::message_frame(4, 1, Bytes{0x00}), "Received message from self"},
      // Clients 2 then 1: not sorted.
      {RelayDouble::message_frame(0xFFFF, 1, cat({Bytes{0x02}, entry(2, k.pub(0)), entry(1, k.pub(1))})),
       WsSetupError::deserialization(DeserializeError::custom("Collection is not sorted")).display()},
  };
  for (const Case& c : cases) {
    auto waited = wait_with(rt, c.frame, 1, k.pub(0), [&](std::unique_ptr<FrameConnection> conn) {
      return wait_for_room(std::move(conn), k.pairs[0], *NewParties::make(k.pub(0), {k.pub(1)}));
    });
    ASSERT_TRUE(waited && !waited->has_value()) << c.expected;
    EXPECT_EQ(waited->error().display(), c.expected);
  }
}

}  // namespace
}  // namespace keldo::transport
