#pragma once
// The room's connection to the relay: opened with back-off, then wrapped in a RelaySocket that puts one
// rolling deadline over every wait on it (900 s until the room list, 30 s afterwards). One owner at a time.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <variant>

#include "core/errors/relay_error.h"
#include "core/errors/ws_error.h"
#include "core/errors/ws_setup_error.h"
#include "core/party.h"
#include "transport/relay_deadlines.h"
#include "transport/relay_frame.h"
#include "transport/websocket_client.h"

namespace keldo::transport {

inline constexpr std::uint64_t BACKOFF_START_MS = 64;
inline constexpr std::uint64_t BACKOFF_LIMIT_MS = 16384;

// Tries the address until it connects: waits of 64, 128, ... 8192 ms between at most 9 attempts, each failed
// at the connect deadline (30 s), so the whole lasts at most 9 x 30 s + 16.32 s; the last attempt's error is
// returned as WsSetupError Transport.
boost::asio::awaitable<Result<std::unique_ptr<FrameConnection>, WsSetupError>> connect_with_backoff(
    std::string url);

struct RelayTimeout {};
// What a receive gives: a Message frame, a RelayError (the relay's Error frame, a frame that does not decode,
// or the WebSocket client's failure), the end of the stream, or the deadline.
using RelayReceive = std::variant<RelayMessage, RelayError, RelayEndOfStream, RelayTimeout>;

// One deadline is shared by every wait: it starts when something begins to wait and nothing is armed, and
// each completed operation clears it, so a wait still in progress (a receive outliving a send) counts afresh
// from that completion. Used from one strand at a time.
//
// The deadline is a time stamp that each completion moves; one timer per connection watches it while
// something waits, waking at the deadline it last saw and going back to sleep until the moved one. So a frame
// costs no timer call of its own: the timer is set about once per duration, not once per wait.
class RelaySocket {
 public:
  RelaySocket(std::unique_ptr<FrameConnection> connection, boost::asio::any_io_executor executor,
              std::chrono::nanoseconds duration);
  ~RelaySocket();
  RelaySocket(const RelaySocket&) = delete;
  RelaySocket& operator=(const RelaySocket&) = delete;

  boost::asio::awaitable<RelayReceive> receive();

  // Waits until the connection can take the frame, hands it over and flushes it, under the deadline.
  boost::asio::awaitable<Result<void, WsError>> send(Bytes frame);

  // The Message frame from `from` to `to` around `payload`, sent as send() does; the payload is written from its
  // own buffer, not copied into a frame.
  boost::asio::awaitable<Result<void, WsError>> send_message(ClientId from, ClientId to, Bytes payload);

  // A close message without status and reason, flushed, under the deadline. Failures are for the caller to
  // ignore or report.
  boost::asio::awaitable<Result<void, WsError>> close();

  // Sets the duration and restarts the deadline at now + duration; armed is left as it is.
  void set_timeout(std::chrono::nanoseconds duration);
  std::chrono::nanoseconds duration() const;

  // The shared deadline and its watch; internal.
  struct Watch;

 private:
  template <class T>
  boost::asio::awaitable<std::optional<T>> under_deadline(boost::asio::awaitable<T> operation);

  std::unique_ptr<FrameConnection> connection_;
  std::shared_ptr<Watch> watch_;
};

// The sending side: the socket, every other party's ClientId and the own ClientId.
struct RelaySendingSide {
  RelaySocket& socket;
  const std::map<PartyId, ClientId>& clients;
  ClientId own_id;
};

// One payload to one party as a Message frame: UnknownParty (nothing sent) when the party has no ClientId.
boost::asio::awaitable<Result<void, WsError>> send_frame(RelaySendingSide side, Bytes payload, PartyId to);

// The relay's first frame: the own ClientId and the room list, with the deadline switched to the frame
// timeout. Timeout, end of stream, a RelayError, a frame not from the relay and an undecodable list each give
// their WsSetupError.
boost::asio::awaitable<Result<RoomList, WsSetupError>> receive_room_list(RelaySocket& socket);

}  // namespace keldo::transport
