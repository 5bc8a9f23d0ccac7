/*
 * Carries a networked operation from a relay address to a joined room whose session hash already
 * covers the party counts. A caller builds the address, connects, then enters the room by one of
 * two paths: with new keys, where the room must match n exactly, or with the numbering of a stored
 * share. Both paths end by appending n and t to the hash held in the connection's party keys, so
 * this must happen before the operation appends its own inputs. Set-up errors from connecting and
 * waiting pass through one translation.
 */
#include "executor/src/room_session.h"

#include "executor/src/session_hash.h"

#include "core/errors/encrypted_channel_error.h"
#include "core/errors/noise_error.h"
#include "transport/relay_socket.h"
#include "transport/room_join.h"

namespace keldo::runner {

namespace asio = boost::asio;

namespace {

// Unwraps three layers: the set-up error must be a handshake failure, its inner error an
// encrypted-channel error, and that one a Noise decryption error. A missing or different layer
// gives false, so the error keeps its own text.
bool is_decryption_failure(const WsSetupError& error) {
  if (error.kind() != WsSetupError::Kind::Handshake || error.inner() == nullptr) return false;
  const auto* channel = error.inner()->get_if<EncryptedChannelError>();
  if (channel == nullptr || channel->kind() != EncryptedChannelError::Kind::NoiseFailed) return false;
  const NoiseError* noise = channel->noise_error();
  return noise != nullptr && noise->kind == NoiseError::Kind::DecryptionError;
}

}  // namespace

ExecutorError executor_error_from_setup(WsSetupError error) {
  // Checked while the error is still whole, since the fallback below moves it away.
  if (is_decryption_failure(error)) {
    return ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::EndToEndDecryptionFailed));
  }
  return ExecutorError(std::move(error));
}

// All parties must append in this same order, as the hash has no separators: n = 3, t = 2 adds the
// bytes 03 00 02 00, and swapping them would give another digest.
void append_party_counts(Blake3& session_hash, NumberOfParties n, NumberOfParties t) {
  append_u16(session_hash, n.value());
  append_u16(session_hash, t.value());
}

std::string room_join_address(const transport::HostAddress& host, const RoomId& room_id,
                              const TransportKeypair& own_keypair, std::string_view op_key, NumberOfParties n,
                              NumberOfParties t) {
  transport::RoomJoinQuery query;
  query.op = std::string(op_key);
  query.t = t.value();
  query.n = n.value();
  return transport::join_room_url(host, room_id, own_keypair.public_key(), query);
}

asio::awaitable<Result<std::unique_ptr<transport::FrameConnection>, ExecutorError>> connect_to_room(
    std::string address) {
  auto connection = co_await transport::connect_with_backoff(std::move(address));
  if (!connection) co_return fail(executor_error_from_setup(std::move(connection.error())));
  co_return std::move(*connection);
}

asio::awaitable<Result<RoomConnection, ExecutorError>> enter_room(std::unique_ptr<transport::FrameConnection> connection,
                                                                  TransportKeypair own_keypair,
                                                                  std::set<X25519PublicKey> peer_keys,
                                                                  NumberOfParties n, NumberOfParties t) {
  // The own key counts once whether or not the caller listed it.
  auto parties = transport::NewParties::make(own_keypair.public_key(), std::move(peer_keys));
  if (!parties) co_return fail(ExecutorError(ErrorObject(std::move(parties.error()))));
  // The key pair is given up only here, after its public key has joined the party set above.
  auto room = co_await transport::wait_for_room(std::move(connection), std::move(own_keypair), std::move(*parties));
  if (!room) co_return fail(executor_error_from_setup(std::move(room.error())));
  // An absent party map counts as zero, so it passes the next check only if there are no party
  // keys either.
  const std::size_t count = room->party_map ? room->party_map->size() : 0;
  if (count != room->party_keys.size()) panic("the numbering's ids and keys differ in length");
  // With n = 3, a caller that lists just one other key can't succeed: a room of two gives
  // "expected 3, got 2".
  if (count != n.value()) {
    co_return fail(ExecutorError(ExecutorErrorKind::party_count_mismatch(n.value(), count)));
  }
  // Reached only once the count is right, so a mismatched room never gets as far as a handler.
  append_party_counts(room->party_keys.session_hash(), n, t);
  co_return std::move(*room);
}

asio::awaitable<Result<RoomConnection, ExecutorError>> enter_room_known_keys(
    std::unique_ptr<transport::FrameConnection> connection, TransportKeypair own_keypair,
    std::map<PartyId, X25519PublicKey> known_parties, NumberOfParties n, NumberOfParties t) {
  auto parties = transport::KnownParties::make(std::move(known_parties));
  if (!parties) co_return fail(ExecutorError(ErrorObject(std::move(parties.error()))));
  auto room =
      co_await transport::wait_for_room_known_keys(std::move(connection), std::move(own_keypair), std::move(*parties));
  if (!room) co_return fail(executor_error_from_setup(std::move(room.error())));
  // Here n and t describe the stored share, not the room: with n = 3 and two parties present, the
  // hash still takes 3.
  append_party_counts(room->party_keys.session_hash(), n, t);
  co_return std::move(*room);
}

}  // namespace keldo::runner
