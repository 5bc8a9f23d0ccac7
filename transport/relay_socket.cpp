#include "transport/relay_socket.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

namespace keldo::transport {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

template <class T>
struct Completed {
  T value;
};

template <class T>
asio::awaitable<Completed<T>> boxed(asio::awaitable<T> operation) {
  // Not `co_return Completed<T>{co_await ...}`: g++ 12 destroys a co_await result inside a braced
  // initializer twice.
  T value = co_await std::move(operation);
  co_return Completed<T>{std::move(value)};
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<FrameConnection>, WsSetupError>> connect_with_backoff(std::string url) {
  std::uint64_t delay = BACKOFF_START_MS;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto connection = co_await WebSocketConnection::connect(url);
    if (connection) co_return std::unique_ptr<FrameConnection>(std::move(*connection));
    if (delay >= BACKOFF_LIMIT_MS) co_return fail(WsSetupError::transport(PlatformError{connection.error().text}));
    timer.expires_after(std::chrono::milliseconds(delay));
    co_await timer.async_wait(asio::use_awaitable);
    delay *= 2;
  }
}

RelaySocket::RelaySocket(std::unique_ptr<FrameConnection> connection, asio::any_io_executor executor,
                         std::chrono::nanoseconds duration)
    : connection_(std::move(connection)), executor_(std::move(executor)), duration_(duration) {}

// Each wait watches the shared deadline with a timer of its own: with one timer, a second wait would re-arm
// it and cancel the first wait's watch, leaving that wait without any deadline.
asio::awaitable<void> RelaySocket::until_deadline() {
  asio::steady_timer timer(executor_);
  for (;;) {
    if (!armed_) {
      deadline_ = std::chrono::steady_clock::now() + duration_;
      armed_ = true;
    }
    if (std::chrono::steady_clock::now() >= deadline_) co_return;
    // Wakes at the deadline seen now; a completion elsewhere may have moved it later, hence the loop.
    timer.expires_at(deadline_);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

template <class T>
asio::awaitable<std::optional<T>> RelaySocket::under_deadline(asio::awaitable<T> operation) {
  if (!armed_) {
    deadline_ = std::chrono::steady_clock::now() + duration_;
    armed_ = true;
  }
  ++waiting_;
  struct Leave {
    unsigned& waiting;
    ~Leave() { --waiting; }
  } leave{waiting_};
  // Boxed: `||` flattens a variant result into its own variant, which would make every alternative of a
  // variant T but the first look like the deadline.
  auto outcome = co_await (boxed(std::move(operation)) || until_deadline());
  if (outcome.index() == 0) {
    armed_ = false;
    if (waiting_ > 1) {
      // Another wait goes on: it begins afresh now, as a newly started wait would.
      deadline_ = std::chrono::steady_clock::now() + duration_;
      armed_ = true;
    }
    co_return std::move(std::get<0>(outcome).value);
  }
  co_return std::nullopt;  // the deadline passed; it stays armed and expired
}

void RelaySocket::set_timeout(std::chrono::nanoseconds duration) {
  duration_ = duration;
  deadline_ = std::chrono::steady_clock::now() + duration;
}

asio::awaitable<RelayReceive> RelaySocket::receive() {
  for (;;) {
    auto read = co_await under_deadline(connection_->receive());
    if (!read) co_return RelayTimeout{};
    if (std::holds_alternative<WsEndOfStream>(*read)) co_return RelayEndOfStream{};
    if (auto* error = std::get_if<WsClientError>(&*read)) co_return RelayError::web_socket_error(error->text);
    auto frame = decode_relay_frame(std::get<Bytes>(*read));
    if (!frame) co_return std::move(frame.error());
    co_return std::move(*frame);
  }
}

asio::awaitable<Result<void, WsError>> RelaySocket::send(Bytes frame) {
  auto sent = co_await under_deadline(connection_->send(std::move(frame)));
  if (!sent) co_return fail(WsError::timeout(duration_));
  if (!*sent) co_return fail(WsError::transport(RelayError::web_socket_error(sent->error().text)));
  co_return Result<void, WsError>{};
}

asio::awaitable<Result<void, WsError>> RelaySocket::close() {
  auto closed = co_await under_deadline(connection_->close());
  if (!closed) co_return fail(WsError::timeout(duration_));
  if (!*closed) co_return fail(WsError::transport(RelayError::web_socket_error(closed->error().text)));
  co_return Result<void, WsError>{};
}

asio::awaitable<Result<void, WsError>> send_frame(RelaySendingSide side, Bytes payload, PartyId to) {
  const auto it = side.clients.find(to);
  if (it == side.clients.end()) co_return fail(WsError::unknown_party(to));
  co_return co_await side.socket.send(encode_message_frame(side.own_id, it->second, payload));
}

asio::awaitable<Result<RoomList, WsSetupError>> receive_room_list(RelaySocket& socket) {
  auto received = co_await socket.receive();
  if (std::holds_alternative<RelayTimeout>(received)) co_return fail(WsSetupError::timeout());
  if (std::holds_alternative<RelayEndOfStream>(received)) co_return fail(WsSetupError::socket_closed_too_early());
  if (auto* error = std::get_if<RelayError>(&received)) co_return fail(WsSetupError::transport(std::move(*error)));
  auto list = room_list_from_frame(std::get<RelayMessage>(received));
  if (!list) co_return fail(std::move(list.error()));
  socket.set_timeout(frame_timeout());
  co_return std::move(*list);
}

}  // namespace keldo::transport
