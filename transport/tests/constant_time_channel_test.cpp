// The control of the encrypted channel's mark on what it decrypts (checks/ct_memcheck/ct_memcheck.sh): a public value
// goes from one party to the other through two EncryptedCommunicators over the relay double, and the receiver's
// copy must be secret. The Noise sessions' keys are made public first: a plaintext decrypted with a marked key
// would be undefined to memcheck through the key stream alone, and the control would then pass without the
// communicator's own mark.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/secret_marking.h"
#include "session/tests/test_runtime.h"
#include "test/support/constant_time.h"
#include "transport/encrypted_communicator.h"
#include "transport/tests/support/relay_double.h"
#include "transport/room_wait.h"
#include "transport/tests/relay_test_support.h"

namespace keldo::transport {
namespace {

namespace asio = boost::asio;

// The two parties' halves of the channel, their handshakes run in memory and their session keys public.
struct Channel {
  std::vector<std::unique_ptr<EncryptedCommunicator>> ends;
  std::vector<PartyId> ids;
};

asio::awaitable<std::optional<Channel>> open_channel(std::shared_ptr<RelayDouble> relay,
                                                     const std::vector<TransportKeypair>& keys) {
  const std::set<X25519PublicKey> all{keys[0].public_key(), keys[1].public_key()};
  std::vector<std::unique_ptr<FrameConnection>> connections;
  for (std::size_t i = 0; i < 2; ++i) {  // the room is announced once both have joined
    connections.push_back(relay->join(static_cast<std::uint16_t>(40 + i), keys[i].public_key(),
                                      co_await asio::this_coro::executor));
  }
  std::vector<RoomConnection> rooms;
  for (std::size_t i = 0; i < 2; ++i) {
    auto parties = NewParties::make(keys[i].public_key(), all);
    if (!parties) co_return std::nullopt;
    auto room = co_await wait_for_room(std::move(connections[i]), keys[i], std::move(*parties));
    if (!room) co_return std::nullopt;
    rooms.push_back(std::move(*room));
  }
  std::vector<NoiseSessions> sessions;
  for (auto& room : rooms) sessions.push_back(init_noise_sessions(std::move(room.party_keys), room.own));
  NoiseKk& a = sessions[0].sessions.at(sessions[1].own_id);
  NoiseKk& b = sessions[1].sessions.at(sessions[0].own_id);
  NoiseKk& initiator = a.is_initiator() ? a : b;
  NoiseKk& responder = a.is_initiator() ? b : a;
  Bytes message(NoiseKk::HANDSHAKE_MESSAGE_LEN, 0);
  if (!initiator.write_message(message) || !responder.read_message(message)) co_return std::nullopt;
  message.assign(NoiseKk::HANDSHAKE_MESSAGE_LEN, 0);
  if (!responder.write_message(message) || !initiator.read_message(message)) co_return std::nullopt;
  KELDO_DECLASSIFY(&a, sizeof(a));
  KELDO_DECLASSIFY(&b, sizeof(b));

  Channel channel;
  for (std::size_t i = 0; i < 2; ++i) {
    channel.ids.push_back(sessions[i].own_id);
    ClientPartyMap clients =
        map_clients_to_parties(rooms[i].room_list, rooms[i].own_client_id, *sessions[i].ids, *sessions[i].keys);
    channel.ends.push_back(std::make_unique<EncryptedCommunicator>(std::move(rooms[i].socket), std::move(clients),
                                                                   rooms[i].own_client_id, std::move(sessions[i])));
  }
  co_return channel;
}

TEST(ConstantTimeControl, DecryptedPlaintextIsSecret) {
  keldo::test::TestRuntime rt;
  const auto relay = RelayDouble::create(2);
  const std::vector<TransportKeypair> keys = test::keypairs(2, 9);
  const std::string sent = "a public value, secret once received";
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto channel = co_await open_channel(relay, keys);
    if (!channel) co_return "no channel";
    Bytes body(sent.begin(), sent.end());
    auto delivered = co_await channel->ends[0]->send_encrypted(channel->ids[1], SecretBytes(std::move(body)));
    if (!delivered) co_return "not sent";
    auto received = co_await channel->ends[1]->receive_decrypted();
    if (!received) co_return "not received";
    keldo::test::expect_secret(received->plaintext.data(), received->plaintext.size());
    co_return std::string(received->plaintext.data(), received->plaintext.data() + received->plaintext.size());
  }());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, sent);
}

}  // namespace
}  // namespace keldo::transport
