/*
 * Turns a joined room into an executor whose party messages cross the relay as Noise ciphertext.
 * build_ws_executor checks the keys, makes the sessions, runs the handshake and only then hands
 * the communicator to the builder. That order matters, because send_encrypted and
 * receive_decrypted panic on a session that has not reached transport mode. The handshake and both
 * directions share the sessions and the client maps, and early_ carries frames from the handshake
 * over to receive_decrypted.
 */
#include "transport/encrypted_communicator.h"

#include <algorithm>
#include <set>
#include <string>
#include <variant>

#include "core/errors/relay_error.h"
#include "core/panic.h"
#include "core/secret_marking.h"
#include "transport/hostile_peer.h"

namespace keldo::transport {

namespace asio = boost::asio;

namespace {

// Low byte first: sender 1 and recipient 258 give the bytes 1, 0, 2, 1. Both ends must build the
// same four bytes, so the sending side passes its own id first and the receiving side passes it
// second. A frame credited to another party then fails authentication.
ByteArray<4> associated_data(PartyId sender, PartyId recipient) {
  return {static_cast<std::uint8_t>(sender.value & 0xFF), static_cast<std::uint8_t>(sender.value >> 8),
          static_cast<std::uint8_t>(recipient.value & 0xFF), static_cast<std::uint8_t>(recipient.value >> 8)};
}

// Every room-list key is a party key and the counts agree.
bool room_matches_parties(const RoomReady& room_list, const std::vector<X25519PublicKey>& keys) {
  if (room_list.size() != keys.size()) return false;
  // The binary search needs the party keys in ascending order.
  return std::all_of(room_list.begin(), room_list.end(),
                     [&](const auto& entry) { return std::binary_search(keys.begin(), keys.end(), entry.second); });
}

}  // namespace

EncryptedCommunicator::EncryptedCommunicator(std::unique_ptr<RelaySocket> socket, ClientPartyMap clients,
                                             ClientId own_client, NoiseSessions sessions)
    : socket_(std::move(socket)),
      clients_(std::move(clients)),
      own_client_(own_client),
      sessions_(std::move(sessions)) {}

asio::awaitable<Result<void, EncryptedChannelError>> EncryptedCommunicator::handshake() {
  // The receiver works on early_ itself, so what it sets aside outlives it.
  HandshakeFrameReceiver receiver(*socket_, clients_.client_to_party, early_);
  co_return co_await noise_handshake(receiver, sessions_, sending_side());
}

asio::awaitable<Result<void, CommunicatorError>> EncryptedCommunicator::send_encrypted(PartyId to,
                                                                                   SecretBytes plaintext) {
  // The plaintext wipes itself on every way out until it has been encrypted.
  const auto it = sessions_.sessions.find(to);
  if (it == sessions_.sessions.end()) co_return fail(CommunicatorError::unknown_party(to));
  NoiseKk& session = it->second;
  if (!session.is_transport()) panic("assertion failed: noise.is_transport()");
  // Checked before the session is touched, so a refusal uses up no nonce. The limit is 1,048,559
  // bytes; one byte more is reported as 1048576 > 1048575, the tag included.
  if (plaintext.size() > MAX_PLAINTEXT_LEN) {
    // Nothing this system sends is that long; refusing it ends the routing loop like a failed send.
    co_return fail(CommunicatorError::relay_send_failed(WsError::transport(RelayError::web_socket_error(
        "Message too long: " + std::to_string(plaintext.size() + NoiseKk::TAG_LEN) + " > " +
        std::to_string(NoiseKk::MAX_MESSAGE_LEN)))));
  }
  const ByteArray<4> ad = associated_data(sessions_.own_id, to);
  // The tag goes behind the plaintext in the same buffer; it grows only when it lacks the room, and the
  // storage it leaves, plaintext still, is wiped.
  plaintext.resize(plaintext.size() + NoiseKk::TAG_LEN);
  Bytes frame = plaintext.release_sealed([&](Bytes& bytes) {
    if (!session.write_message(bytes, ad)) panic("Should never fail");
    // Ciphertext is public: the plaintext, secret until here, is what it hides.
    ct::declassify(bytes);
  });
  auto sent = co_await send_frame(sending_side(), std::move(frame), to);
  if (!sent) co_return fail(CommunicatorError::relay_send_failed(std::move(sent.error())));
  co_return Result<void, CommunicatorError>{};
}

asio::awaitable<Result<ReceivedPlaintext, CommunicatorError>> EncryptedCommunicator::receive_decrypted() {
  PartyFrame frame;
  if (!early_.empty()) {
    frame = std::move(early_.front());
    // The frame leaves the queue before it is decrypted, so one that fails is not tried again.
    early_.pop_front();
  } else {
    RelayReceive received = co_await socket_->receive();
    if (std::holds_alternative<RelayTimeout>(received)) {
      co_return fail(CommunicatorError::relay_receive_failed(WsError::timeout(socket_->duration())));
    }
    if (std::holds_alternative<RelayEndOfStream>(received)) {
      co_return fail(CommunicatorError::relay_receive_failed(WsError::socket_closed_too_early()));
    }
    if (auto* error = std::get_if<RelayError>(&received)) {
      co_return fail(CommunicatorError::relay_receive_failed(WsError::transport(std::move(*error))));
    }
    // std::get throws on another alternative, so the timeout, the end of stream and the error are
    // dealt with first.
    RelayMessage& message = std::get<RelayMessage>(received);
    // The relay names a client, and the map turns it into the party whose session is used. That
    // sender is only the relay's claim until read_message authenticates the frame.
    const auto client = clients_.client_to_party.find(message.from);
    if (client == clients_.client_to_party.end()) {
      co_return fail(CommunicatorError::relay_receive_failed(WsError::unknown_client(message.from.value())));
    }
    frame = PartyFrame{client->second, std::move(message.data)};
  }

  const auto it = sessions_.sessions.find(frame.from);
  if (it == sessions_.sessions.end()) co_return fail(CommunicatorError::unknown_party(frame.from));
  NoiseKk& session = it->second;
  if (!session.is_transport()) panic("assertion failed: noise.is_transport()");
  const ByteArray<4> ad = associated_data(frame.from, sessions_.own_id);
  if (!session.read_message(frame.data, ad)) co_return fail(CommunicatorError::of(CommunicatorError::Kind::DecryptionFailed));
  // Decryption leaves the plaintext in front and the 16 tag bytes behind it: a frame of 116 bytes
  // becomes 100. The subtraction relies on read_message having refused a frame shorter than the
  // tag.
  frame.data.resize(frame.data.size() - NoiseKk::TAG_LEN);
  // A plaintext is secret until the protocol makes its value public (see Sent).
  ct::received_plaintext(frame.data);
  co_return ReceivedPlaintext{SecretBytes(std::move(frame.data)), frame.from};
}

asio::awaitable<Result<void, ErrorObject>> EncryptedCommunicator::close_relay() {
  auto closed = co_await socket_->close();
  if (!closed) co_return fail(ErrorObject(std::move(closed.error())));
  co_return Result<void, ErrorObject>{};
}

UcTag session_root_tag() { return root_uc_tag(); }

asio::awaitable<Result<WsExecutor, WsSetupError>> build_ws_executor(RoomConnection room) {
  // This has to come first, since the party keys are moved into the sessions next.
  if (!room_matches_parties(room.room_list, *room.party_keys.keys())) {
    co_return fail(WsSetupError::public_key_mismatch());
  }
  NoiseSessions sessions = init_noise_sessions(std::move(room.party_keys), room.own);
  ClientPartyMap clients = map_clients_to_parties(room.room_list, room.own_client_id, *sessions.ids, *sessions.keys);
  // The ids are copied out here because the sessions move into the communicator below, while the
  // executor still needs them.
  const std::set<PartyId> all_party_ids(sessions.ids->begin(), sessions.ids->end());
  const PartyId own_id = sessions.own_id;

  auto communicator = std::make_unique<EncryptedCommunicator>(std::move(room.socket), std::move(clients),
                                                              room.own_client_id, std::move(sessions));
  // On failure the sessions, maps and socket go with the communicator.
  if (auto done = co_await communicator->handshake(); !done) {
    co_return fail(WsSetupError::handshake(std::move(done.error())));
  }

  const X25519PublicKey own_key = room.own.public_key();
  ExecutorBuilder builder;
  builder.communicator = hostile_if_named(std::move(communicator), own_key, own_id, all_party_ids);
  builder.my_party_id = own_id;
  builder.set_limits(executor_limits(all_party_ids.size()));
  std::optional<ExecutorHandle> root = build_executor(builder, session_root_tag(), all_party_ids);
  // The builder is new, so a missing root means a broken assumption in this function and not a
  // failure to report to the caller.
  if (!root) panic("We only call `build_executor` once");
  co_return WsExecutor{std::move(builder), std::move(*root)};
}

}  // namespace keldo::transport
