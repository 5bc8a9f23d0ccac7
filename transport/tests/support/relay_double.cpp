/*
 * Each joined client has an inbox that the relay writes and that client's connection reads. A
 * connection's send() parses the frame and queues the forwarded copy or an error reply before it
 * returns, so no background task is involved. One mutex guards the client table, the holds, the
 * recorded payloads and the tamper hook. Functions ending in _locked expect it held, and the
 * others that touch this state take it themselves; it is not recursive, so code already under it
 * must call the _locked forms.
 */
#include "transport/tests/support/relay_double.h"

#include <optional>
#include <string>
#include <utility>

#include "core/panic.h"
#include "session/channel.h"

namespace keldo::transport {

namespace asio = boost::asio;

namespace {

// Unbounded, and it takes a frame whatever happened to an earlier receive: a receive abandoned at its
// deadline leaves the inbox as it was (Asio's concurrent_channel refuses every send after a cancelled receive).
using Inbox = Sender<WsReadResult>;
using InboxReceiver = Receiver<WsReadResult>;

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The compact length prefix: one byte up to 251, else 251 + k and k little-endian bytes.
void put_length(Bytes& out, std::uint64_t n) {
  // Traced: 48 gives 30; 252 gives FC FC (k = 1); 300 gives FD 2C 01 (k = 2, low byte first).
  if (n <= 251) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::size_t k = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFF ? 3 : 4;
  out.push_back(static_cast<std::uint8_t>(251 + k));
  for (std::size_t i = 0; i < k; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

struct ParsedMessage {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  Bytes data;
};

// A client's Message frame; anything else (an Error frame, a short or malformed frame) gives nothing.
std::optional<ParsedMessage> parse_message(const Bytes& m) {
  // The shortest Message is six bytes: the type, two bytes each for from and to, and one length
  // byte with no data.
  if (m.size() < 6 || m[0] != 0x01) return std::nullopt;
  ParsedMessage out;
  out.from = static_cast<std::uint16_t>(m[1] | (m[2] << 8));
  out.to = static_cast<std::uint16_t>(m[3] | (m[4] << 8));
  std::size_t pos = 5;
  std::uint64_t len = m[pos++];
  if (len > 251) {
    const std::size_t k = len - 251;
    if (k > 4 || m.size() < pos + k) return std::nullopt;
    len = 0;
    for (std::size_t i = 0; i < k; ++i) len |= std::uint64_t{m[pos + i]} << (8 * i);
    pos += k;
  }
  // Here pos is at most m.size(), so the subtraction cannot wrap. Bytes after the announced data
  // are ignored.
  if (m.size() - pos < len) return std::nullopt;
  out.data.assign(m.begin() + static_cast<std::ptrdiff_t>(pos), m.begin() + static_cast<std::ptrdiff_t>(pos + len));
  return out;
}

// An Error frame is 00, the length prefix and the text: "Invalid message" has 15 characters, so
// its frame starts 00 0F.
Bytes error_frame(std::string_view text) {
  Bytes out{0x00};
  put_length(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace

// Entries stay in the table after a client leaves, so its counters can still be read and its id
// cannot be used again. A leave sets `gone`, which stops deliveries; `closed` records just an
// explicit close().
struct RelayDouble::Client {
  std::uint16_t id;
  ByteArray<32> key;
  Inbox inbox;
  std::size_t frames_sent = 0;
  bool closed = false;
  bool gone = false;
};

// Holds the relay by shared_ptr, so the relay outlives its connections and the destructor can
// still report the leave. That destructor takes the relay's mutex, so a connection must not be
// destroyed while the mutex is held.
class RelayDoubleConnection final : public FrameConnection {
 public:
  RelayDoubleConnection(std::shared_ptr<RelayDouble> relay, std::uint16_t id, InboxReceiver inbox)
      : relay_(std::move(relay)), id_(id), inbox_(std::move(inbox)) {}
  ~RelayDoubleConnection() override { relay_->on_leave(id_); }

  // Abandoned (cancelled), it throws operation_aborted and takes nothing.
  asio::awaitable<WsReadResult> receive() override {
    // An end of stream or a failure put in by a test is an ordinary queued item, so it is read
    // after the frames queued before it. close() does not stop reading.
    auto item = co_await inbox_.receive();
    if (!item) co_return WsEndOfStream{};
    co_return std::move(*item);
  }

  asio::awaitable<Result<void, WsClientError>> send(Bytes message) override {
    if (closed_) co_return fail(WsClientError{"the connection is closed"});
    relay_->on_send(id_, message);
    co_return Result<void, WsClientError>{};
  }

  asio::awaitable<Result<void, WsClientError>> close() override {
    if (closed_) co_return fail(WsClientError{"the connection is closed"});
    closed_ = true;
    relay_->on_close(id_);
    co_return Result<void, WsClientError>{};
  }

 private:
  std::shared_ptr<RelayDouble> relay_;
  std::uint16_t id_;
  InboxReceiver inbox_;
  bool closed_ = false;
};

std::shared_ptr<RelayDouble> RelayDouble::create(std::size_t room_size) {
  // The constructor is private, which std::make_shared cannot reach. The shared_ptr must exist
  // before join(), which calls shared_from_this().
  return std::shared_ptr<RelayDouble>(new RelayDouble(room_size));
}

std::unique_ptr<FrameConnection> RelayDouble::join(std::uint16_t client_id, const ByteArray<32>& key,
                                                   asio::any_io_executor executor) {
  if (client_id == 0 || client_id == 0xFFFF) panic("the relay double hands out ClientIds 1 to 65534");
  (void)executor;  // the receiving coroutine's own executor resumes it
  auto [inbox, receiver] = make_channel<WsReadResult>(0);
  std::lock_guard lock(mutex_);
  if (clients_.contains(client_id)) panic("the relay double got the same ClientId twice");
  clients_.emplace(client_id, std::make_shared<Client>(Client{client_id, key, std::move(inbox)}));
  // The newcomer is already in the table, so it is in the list and finds the list in its inbox at
  // its first receive. The test is for equality: a client that joins a full room later triggers no
  // second announcement.
  if (room_size_ != 0 && clients_.size() == room_size_) announce_locked();
  return std::make_unique<RelayDoubleConnection>(shared_from_this(), client_id, std::move(receiver));
}

void RelayDouble::announce_room() {
  std::lock_guard lock(mutex_);
  announce_locked();
}

void RelayDouble::announce_locked() {
  Bytes list;
  put_length(list, clients_.size());
  // The map iterates in ascending ClientId, which gives the list its sorted order. Each entry
  // takes 2 + 32 bytes, so three clients make 1 + 3 * 34 = 103 bytes.
  for (const auto& [id, client] : clients_) {
    put_u16(list, id);
    list.insert(list.end(), client->key.begin(), client->key.end());
  }
  for (const auto& [id, client] : clients_) push_locked(id, message_frame(0xFFFF, id, list));
}

Bytes RelayDouble::message_frame(std::uint16_t from, std::uint16_t to, ByteSpan data) {
  // Sized up front: one allocation, and g++ 12 takes the growth of a one-byte vector for an out-of-bounds copy.
  Bytes out;
  // The 5 is the longest length prefix: one marker byte and four length bytes.
  out.reserve(1 + 2 + 2 + 5 + data.size());
  out.push_back(0x01);
  put_u16(out, from);
  put_u16(out, to);
  put_length(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void RelayDouble::push_locked(std::uint16_t to, WsReadResult item) {
  const auto it = clients_.find(to);
  // An item for an id that never joined, or for a client that has left, is dropped silently.
  if (it == clients_.end() || it->second->gone) return;
  // Unbounded: Closed is the only other outcome, once the client has left.
  it->second->inbox.try_send(std::move(item));
}

void RelayDouble::on_send(std::uint16_t from, const Bytes& message) {
  std::lock_guard lock(mutex_);
  auto parsed = parse_message(message);
  if (!parsed) {
    push_locked(from, error_frame("Invalid message"));
    return;
  }
  ++clients_.at(from)->frames_sent;
  // Recorded before the recipient lookup and the tamper hook: payloads() shows what the client
  // sent, unaltered, even when the recipient is unknown.
  sent_[{from, parsed->to}].push_back(parsed->data);
  if (!clients_.contains(parsed->to)) {
    push_locked(from, error_frame("Unknown client"));
    return;
  }
  // Runs under the mutex, so a hook that calls hold(), deliver_raw() or another locking method of
  // this relay would deadlock.
  if (tamper_) tamper_(from, parsed->to, parsed->data);
  // Forwarded with the true sender, whatever the client wrote as `from`.
  Bytes frame = message_frame(from, parsed->to, parsed->data);
  // Holds apply to forwarded frames alone; room lists, error replies and the deliver_ functions go
  // straight to the inbox.
  if (holding_.contains({from, parsed->to})) {
    held_[{from, parsed->to}].push_back(std::move(frame));
  } else {
    push_locked(parsed->to, std::move(frame));
  }
}

void RelayDouble::on_close(std::uint16_t from) {
  std::lock_guard lock(mutex_);
  clients_.at(from)->closed = true;
}

void RelayDouble::on_leave(std::uint16_t from) {
  std::lock_guard lock(mutex_);
  auto& client = clients_.at(from);
  client->gone = true;
}

void RelayDouble::hold(std::uint16_t from, std::uint16_t to) {
  std::lock_guard lock(mutex_);
  holding_.insert({from, to});
}

void RelayDouble::release(std::uint16_t from, std::uint16_t to) {
  std::lock_guard lock(mutex_);
  holding_.erase({from, to});
  // The whole queue is taken out and pushed under one lock, so a frame sent meanwhile cannot
  // overtake the held ones. A later hold() starts with an empty queue.
  auto held = held_.extract({from, to});
  if (!held) return;
  for (Bytes& frame : held.mapped()) push_locked(to, std::move(frame));
}

void RelayDouble::set_tamper(Tamper tamper) {
  // An empty function turns tampering off.
  std::lock_guard lock(mutex_);
  tamper_ = std::move(tamper);
}

void RelayDouble::deliver_raw(std::uint16_t to, Bytes message) {
  std::lock_guard lock(mutex_);
  push_locked(to, std::move(message));
}

void RelayDouble::deliver_message(std::uint16_t to, std::uint16_t from, ByteSpan data) {
  std::lock_guard lock(mutex_);
  push_locked(to, message_frame(from, to, data));
}

void RelayDouble::end_stream(std::uint16_t to) {
  std::lock_guard lock(mutex_);
  push_locked(to, WsEndOfStream{});
}

void RelayDouble::fail_stream(std::uint16_t to, std::string text) {
  std::lock_guard lock(mutex_);
  push_locked(to, WsClientError{std::move(text)});
}

std::size_t RelayDouble::frames_from(std::uint16_t client) const {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for an id that never joined. Frames that failed to parse are not
  // counted, those to an unknown client are.
  return clients_.at(client)->frames_sent;
}

bool RelayDouble::closed_by(std::uint16_t client) const {
  std::lock_guard lock(mutex_);
  return clients_.at(client)->closed;
}

std::vector<Bytes> RelayDouble::payloads(std::uint16_t from, std::uint16_t to) const {
  std::lock_guard lock(mutex_);
  const auto it = sent_.find({from, to});
  // Returns a copy made under the lock, so the caller can read it while clients go on sending.
  return it == sent_.end() ? std::vector<Bytes>{} : it->second;
}

}  // namespace keldo::transport
