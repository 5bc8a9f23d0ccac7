#include "transport/relay_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "session/async_event.h"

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

struct RelaySocket::Watch {
  using Clock = std::chrono::steady_clock;

  Watch(asio::any_io_executor executor, std::chrono::nanoseconds duration)
      : strand(asio::make_strand(std::move(executor))), duration(duration) {}

  asio::strand<asio::any_io_executor> strand;
  std::mutex mutex;
  std::chrono::nanoseconds duration;
  Clock::time_point deadline{};
  bool armed = false;
  // Waits in progress, each with the event that ends it at the deadline. The routing loop keeps a receive
  // waiting while it sends, so a receive and a send (or close) may wait at the same time.
  std::vector<std::shared_ptr<AsyncEvent>> waiters;
  bool watching = false;  // the watcher runs (on the strand)
  bool stopped = false;   // the socket is gone
  asio::steady_timer* timer = nullptr;  // the watcher's, touched on the strand only

  bool expired_locked(Clock::time_point now) const { return armed && now >= deadline; }

  // Wakes the watcher early (a shorter deadline, or the socket's end).
  void kick(const std::shared_ptr<Watch>& self) {
    asio::post(strand, [self] {
      if (self->timer != nullptr) self->timer->cancel();
    });
  }
};

namespace {

// Sleeps until the deadline it sees, then ends the waits if it has passed; goes back to sleep until the moved
// deadline otherwise. Ends when nothing waits, when the deadline has passed, or with the socket.
asio::awaitable<void> watch_deadline(std::shared_ptr<RelaySocket::Watch> watch) {
  using Clock = std::chrono::steady_clock;
  asio::steady_timer timer(watch->strand);
  watch->timer = &timer;
  // Notified outside the lock: a waiter may resume at once, on this thread, and take it.
  std::vector<std::shared_ptr<AsyncEvent>> expired;
  for (;;) {
    Clock::time_point wake;
    {
      const std::lock_guard lock(watch->mutex);
      const auto now = Clock::now();
      if (watch->stopped || watch->waiters.empty()) {
        watch->watching = false;
        break;
      }
      if (watch->expired_locked(now)) {
        expired = watch->waiters;
        watch->watching = false;
        break;
      }
      wake = watch->armed ? watch->deadline : now + watch->duration;
    }
    timer.expires_at(wake);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  watch->timer = nullptr;
  for (const auto& waiter : expired) waiter->notify();
}

}  // namespace

RelaySocket::RelaySocket(std::unique_ptr<FrameConnection> connection, asio::any_io_executor executor,
                         std::chrono::nanoseconds duration)
    : connection_(std::move(connection)), watch_(std::make_shared<Watch>(std::move(executor), duration)) {}

RelaySocket::~RelaySocket() {
  const std::lock_guard lock(watch_->mutex);
  watch_->stopped = true;
  if (watch_->watching) watch_->kick(watch_);
}

template <class T>
asio::awaitable<std::optional<T>> RelaySocket::under_deadline(asio::awaitable<T> operation) {
  auto timed_out = AsyncEvent::create();
  bool start_watching = false;
  {
    const std::lock_guard lock(watch_->mutex);
    const auto now = Watch::Clock::now();
    if (!watch_->armed) {
      watch_->deadline = now + watch_->duration;
      watch_->armed = true;
    }
    // A deadline that has passed stays armed and expired: every later wait ends at once.
    if (watch_->expired_locked(now)) co_return std::nullopt;
    watch_->waiters.push_back(timed_out);
    start_watching = !watch_->watching;
    watch_->watching = true;
  }
  // Outside the lock: the watcher may start running on this thread at once.
  if (start_watching) asio::co_spawn(watch_->strand, watch_deadline(watch_), asio::detached);
  struct Leave {
    Watch& watch;
    const std::shared_ptr<AsyncEvent>& event;
    ~Leave() {
      const std::lock_guard lock(watch.mutex);
      std::erase(watch.waiters, event);
    }
  } leave{*watch_, timed_out};
  // Boxed: `||` flattens a variant result into its own variant, which would make every alternative of a
  // variant T but the first look like the deadline.
  auto outcome = co_await (boxed(std::move(operation)) || timed_out->wait());
  if (outcome.index() != 0) co_return std::nullopt;  // the deadline passed; it stays armed and expired
  const std::lock_guard lock(watch_->mutex);
  watch_->armed = false;
  if (watch_->waiters.size() > 1) {
    // Another wait goes on: it begins afresh now, as a newly started wait would.
    watch_->deadline = Watch::Clock::now() + watch_->duration;
    watch_->armed = true;
  }
  co_return std::move(std::get<0>(outcome).value);
}

void RelaySocket::set_timeout(std::chrono::nanoseconds duration) {
  const std::lock_guard lock(watch_->mutex);
  watch_->duration = duration;
  watch_->deadline = Watch::Clock::now() + duration;
  // The watcher may sleep until a later deadline (the room wait's); let it look again.
  if (watch_->watching) watch_->kick(watch_);
}

std::chrono::nanoseconds RelaySocket::duration() const {
  const std::lock_guard lock(watch_->mutex);
  return watch_->duration;
}

asio::awaitable<RelayReceive> RelaySocket::receive() {
  auto read = co_await under_deadline(connection_->receive());
  if (!read) co_return RelayTimeout{};
  if (std::holds_alternative<WsEndOfStream>(*read)) co_return RelayEndOfStream{};
  if (auto* error = std::get_if<WsClientError>(&*read)) co_return RelayError::web_socket_error(error->text);
  auto frame = decode_relay_frame(std::move(std::get<Bytes>(*read)));
  if (!frame) co_return std::move(frame.error());
  co_return std::move(*frame);
}

namespace {
Result<void, WsError> sent_or_error(std::optional<Result<void, WsClientError>> sent, std::chrono::nanoseconds duration) {
  if (!sent) return fail(WsError::timeout(duration));
  if (!*sent) return fail(WsError::transport(RelayError::web_socket_error(sent->error().text)));
  return {};
}
}  // namespace

asio::awaitable<Result<void, WsError>> RelaySocket::send(Bytes frame) {
  auto sent = co_await under_deadline(connection_->send(std::move(frame)));
  co_return sent_or_error(std::move(sent), duration());
}

asio::awaitable<Result<void, WsError>> RelaySocket::send_message(ClientId from, ClientId to, Bytes payload) {
  const MessageFrameHeader header = message_frame_header(from, to, payload.size());
  auto sent = co_await under_deadline(connection_->send_parts(header.span(), std::move(payload)));
  co_return sent_or_error(std::move(sent), duration());
}

asio::awaitable<Result<void, WsError>> RelaySocket::close() {
  auto closed = co_await under_deadline(connection_->close());
  co_return sent_or_error(std::move(closed), duration());
}

asio::awaitable<Result<void, WsError>> send_frame(RelaySendingSide side, Bytes payload, PartyId to) {
  const auto it = side.clients.find(to);
  if (it == side.clients.end()) co_return fail(WsError::unknown_party(to));
  co_return co_await side.socket.send_message(side.own_id, it->second, std::move(payload));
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
