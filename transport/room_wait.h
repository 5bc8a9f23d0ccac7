#pragma once
// Waiting for the room: the relay's first frame in a room lists every connected client with its transport
// key. It is awaited for up to 900 seconds on a new relay socket, which then switches to the 30-second rhythm
// of the session, and the parties are numbered from it.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>

#include "core/errors/ws_setup_error.h"
#include "core/party.h"
#include "core/result.h"
#include "core/transport_key.h"
#include "transport/party_numbering.h"
#include "transport/relay_frame.h"
#include "transport/relay_socket.h"
#include "transport/websocket_client.h"

namespace keldo::transport {

struct RoomConnection {
  // Numbered parties in ascending key order, with the started session hash.
  PartyKeys party_keys;
  // Allocated once, moved by its pointer from here on; its duration is now the frame timeout.
  std::unique_ptr<RelaySocket> socket;
  // ClientId to key, as the relay announced it, the own client included.
  RoomReady room_list;
  TransportKeypair own;
  // The `to` of the room-list frame, taken as it is.
  ClientId own_client_id;
  // Party id to key, for key-creating runs only; a run on an existing key holds the stored share's map.
  std::optional<std::map<PartyId, X25519PublicKey>> party_map;
};

// For runs that create a key: the parties are the given keys (the own key included, see NewParties::make),
// numbered 1..n by ascending key. `parties` must hold the own public key.
boost::asio::awaitable<Result<RoomConnection, WsSetupError>> wait_for_room(std::unique_ptr<FrameConnection> connection,
                                                                           TransportKeypair own, NewParties parties);

// For runs on an existing key: the stored parties whose key is in the room take part with their stored ids.
// A room list without the own key fails with PublicKeyMismatch: the own party could not be numbered.
boost::asio::awaitable<Result<RoomConnection, WsSetupError>> wait_for_room_known_keys(
    std::unique_ptr<FrameConnection> connection, TransportKeypair own, KnownParties parties);

}  // namespace keldo::transport
