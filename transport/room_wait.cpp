/*
 * Puts a fresh connection under the room-wait deadline, reads the relay's room list from it and
 * combines that list with the numbered parties into a RoomConnection. The two entry points differ
 * in where the numbering comes from: one numbers the given keys anew, the other keeps the stored
 * ids of those parties the list shows as present.
 */
#include "transport/room_wait.h"

#include <boost/asio/this_coro.hpp>
#include <set>
#include <utility>

#include "core/panic.h"

namespace keldo::transport {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::unique_ptr<RelaySocket>> new_relay_socket(std::unique_ptr<FrameConnection> connection) {
  // The executor is that of the awaiting coroutine, so the socket's deadline watcher runs there
  // too.
  co_return std::make_unique<RelaySocket>(std::move(connection), co_await asio::this_coro::executor,
                                          room_wait_timeout());
}

}  // namespace

asio::awaitable<Result<RoomConnection, WsSetupError>> wait_for_room(std::unique_ptr<FrameConnection> connection,
                                                                    TransportKeypair own, NewParties parties) {
  if (!parties.keys().contains(own.public_key())) panic("the own key is missing from the new parties");
  std::unique_ptr<RelaySocket> socket = co_await new_relay_socket(std::move(connection));
  // On failure the socket goes with this frame: the connection closes without a close message.
  auto list = co_await receive_room_list(*socket);
  if (!list) co_return fail(std::move(list.error()));

  PartyKeys party_keys = assign_party_ids(parties);
  // Taken before the return statement, whose first initializer moves party_keys away.
  std::map<PartyId, X25519PublicKey> party_map = party_keys.party_map();
  co_return RoomConnection{std::move(party_keys), std::move(socket), std::move(list->clients), std::move(own),
                           list->own_id, std::move(party_map)};
}

asio::awaitable<Result<RoomConnection, WsSetupError>> wait_for_room_known_keys(
    std::unique_ptr<FrameConnection> connection, TransportKeypair own, KnownParties parties) {
  std::unique_ptr<RelaySocket> socket = co_await new_relay_socket(std::move(connection));
  auto list = co_await receive_room_list(*socket);
  if (!list) co_return fail(std::move(list.error()));

  std::set<X25519PublicKey> present;
  for (const auto& [client, key] : list->clients) present.insert(key);
  if (!present.contains(own.public_key())) {
    // The relay left this party out, or the share does not hold it: it could not be numbered.
    co_return fail(WsSetupError::public_key_mismatch());
  }
  // Absent parties drop out without renumbering: with 1, 2 and 3 stored and 2 not in the room, ids
  // 1 and 3 remain.
  const KnownParties in_room = parties.restricted_to(present);
  // The check above proves only that the relay lists the own key; this one proves that the stored
  // parties hold it too.
  bool own_stored = false;
  for (const auto& [id, key] : in_room.parties()) own_stored = own_stored || key == own.public_key();
  if (!own_stored) co_return fail(WsSetupError::public_key_mismatch());

  co_return RoomConnection{order_known_parties(in_room), std::move(socket), std::move(list->clients), std::move(own),
                           list->own_id, std::nullopt};
}

}  // namespace keldo::transport
