#pragma once
// The room session of a networked operation: join the relay room, wait for the room list, number the
// parties and start the session hash with them, then n and t. The operation then appends its own inputs and
// name to the hash (session_hash.h), registers its one handler and hands the session to the runner.
//
// The hash's digest is the prologue of every pairwise Noise KK handshake, so parties that disagree on any
// input cannot talk: the run ends with "End-to-end decryption failed" and its hint.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/errors/executor_error.h"
#include "core/errors/ws_setup_error.h"
#include "core/party.h"
#include "core/result.h"
#include "core/room_id.h"
#include "core/transport_key.h"
#include "executor/src/protocol_handler.h"
#include "transport/host_address.h"
#include "transport/room_wait.h"
#include "transport/websocket_client.h"

namespace keldo::runner {

using transport::RoomConnection;

// Owned by one task at a time: the operation fills the hash and the table, then moves the whole session into
// run_versioned_handler. Released unrun, it closes the relay connection with it.
template <class T>
struct RoomSession {
  RoomConnection connection;
  // Party id to key: present for the key-creating operations, absent for those on a stored share.
  std::optional<std::map<PartyId, X25519PublicKey>> party_map;
  HandlerTable<T> handlers;

  // Raw appends only, no lengths or separators; nothing may be appended once the runner has the session.
  Blake3& session_hash() { return connection.party_keys.session_hash(); }
};

// The operation's one handler, under the version its protocol runs at (v1.1.0 for the ECDSA operations).
template <class T, class F>
void register_handler(RoomSession<T>& session, ProtocolVersion version, F handler) {
  register_handler<T>(session.handlers, version, std::move(handler));
}

// A relay set-up error as an operation error: a handshake that failed to decrypt is the end-to-end
// decryption failure with its hint; every other one is shown by its own text.
ExecutorError executor_error_from_setup(WsSetupError error);

// Appends n, then t, 2 bytes little-endian each.
void append_party_counts(Blake3& session_hash, NumberOfParties n, NumberOfParties t);

// The join query of an operation: op, "ec", t, n, "v1.0.3".
std::string room_join_address(const transport::HostAddress& host, const RoomId& room_id,
                              const TransportKeypair& own_keypair, std::string_view op_key, NumberOfParties n,
                              NumberOfParties t);

// The steps after connecting, on a connection that is already open (the tests hand in an in-memory relay's).
// New keys: the own key joins `peer_keys`, the room must then hold exactly n distinct keys, else "Invalid
// number of parties: expected {n}, got {count}". The connection's party map is set.
boost::asio::awaitable<Result<RoomConnection, ExecutorError>> enter_room(
    std::unique_ptr<transport::FrameConnection> connection, TransportKeypair own_keypair,
    std::set<X25519PublicKey> peer_keys, NumberOfParties n, NumberOfParties t);
// Known keys: the stored parties in the room take part with their stored ids; no count check.
boost::asio::awaitable<Result<RoomConnection, ExecutorError>> enter_room_known_keys(
    std::unique_ptr<transport::FrameConnection> connection, TransportKeypair own_keypair,
    std::map<PartyId, X25519PublicKey> known_parties, NumberOfParties n, NumberOfParties t);

// Connects with back-off to the join address; the connection or the operation error.
boost::asio::awaitable<Result<std::unique_ptr<transport::FrameConnection>, ExecutorError>> connect_to_room(
    std::string address);

template <class T>
RoomSession<T> room_session_of(RoomConnection connection) {
  RoomSession<T> session{std::move(connection), std::nullopt, {}};
  session.party_map = std::exchange(session.connection.party_map, std::nullopt);
  return session;
}

// For the operations that create a key share (key generation, both sides of reshare and import, exportable
// key sampling and receipt).
template <class T>
boost::asio::awaitable<Result<RoomSession<T>, ExecutorError>> open_room_session(
    RoomId room_id, transport::HostAddress host, TransportKeypair own_keypair, std::set<X25519PublicKey> peer_keys,
    NumberOfParties n, NumberOfParties t, std::string op_key) {
  std::string address = room_join_address(host, room_id, own_keypair, op_key, n, t);
  auto connection = co_await connect_to_room(std::move(address));
  if (!connection) co_return fail(std::move(connection.error()));
  auto room = co_await enter_room(std::move(*connection), std::move(own_keypair), std::move(peer_keys), n, t);
  if (!room) co_return fail(std::move(room.error()));
  RoomSession<T> session = room_session_of<T>(std::move(*room));
  co_return session;
}

// For the operations on a stored share (signing, refresh, online extraction); n and t are the share's.
template <class T>
boost::asio::awaitable<Result<RoomSession<T>, ExecutorError>> open_room_session_known_keys(
    RoomId room_id, transport::HostAddress host, TransportKeypair own_keypair,
    std::map<PartyId, X25519PublicKey> known_parties, NumberOfParties n, NumberOfParties t, std::string op_key) {
  std::string address = room_join_address(host, room_id, own_keypair, op_key, n, t);
  auto connection = co_await connect_to_room(std::move(address));
  if (!connection) co_return fail(std::move(connection.error()));
  auto room =
      co_await enter_room_known_keys(std::move(*connection), std::move(own_keypair), std::move(known_parties), n, t);
  if (!room) co_return fail(std::move(room.error()));
  RoomSession<T> session = room_session_of<T>(std::move(*room));
  co_return session;
}

}  // namespace keldo::runner
