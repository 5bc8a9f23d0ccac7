#pragma once
// An in-memory relay for tests: clients join with their transport key and get a FrameConnection that speaks
// the relay's frame bytes. Once the room is full every client receives the room list from SERVER_CLIENT_ID;
// afterwards each Message frame a client sends is forwarded to its `to` with `from` set to the true sender,
// in the order sent. The frames are written and read here byte by byte, independently of the client's codec.
//
// Tests can hold the frames of one direction back and release them later (so frames from different senders
// arrive in any order), change forwarded payloads, put any bytes or the end of the stream in front of a
// client, and count what each client sent. Thread-safe: the clients may run on different threads.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "transport/websocket_client.h"

namespace keldo::transport {

class RelayDouble : public std::enable_shared_from_this<RelayDouble> {
 public:
  // `room_size` clients make the room full; 0 leaves the announcement to announce_room().
  static std::shared_ptr<RelayDouble> create(std::size_t room_size);

  // A new client with the given ClientId (never 0 or 65535, not used before) and transport key. Its frames
  // are delivered on `executor` (the receiving coroutine resumes on its own).
  std::unique_ptr<FrameConnection> join(std::uint16_t client_id, const ByteArray<32>& key,
                                        boost::asio::any_io_executor executor);

  // Sends every joined client the room list (ascending ClientId; `to` is the receiving client).
  void announce_room();

  // Frames from `from` to `to` wait at the relay until released, then go on in the order sent.
  void hold(std::uint16_t from, std::uint16_t to);
  void release(std::uint16_t from, std::uint16_t to);

  // Called for each forwarded Message with (from, to, data); may change data.
  using Tamper = std::function<void(std::uint16_t from, std::uint16_t to, Bytes& data)>;
  void set_tamper(Tamper tamper);

  // Puts one binary WebSocket message (any bytes) in front of a client, after what it already has.
  void deliver_raw(std::uint16_t to, Bytes message);
  // A Message frame with the given from/to/data, written as the relay would.
  void deliver_message(std::uint16_t to, std::uint16_t from, ByteSpan data);
  // The end of the stream for that client, or a failure of its WebSocket client with that text.
  void end_stream(std::uint16_t to);
  void fail_stream(std::uint16_t to, std::string text);

  // Message frames received from the client so far, and whether it sent a close message.
  std::size_t frames_from(std::uint16_t client) const;
  bool closed_by(std::uint16_t client) const;
  // The payloads the client sent to `to`, in order.
  std::vector<Bytes> payloads(std::uint16_t from, std::uint16_t to) const;

  // The relay's Message frame bytes: 01, from, to (u16 LE), length prefix, data.
  static Bytes message_frame(std::uint16_t from, std::uint16_t to, ByteSpan data);

  struct Client;

 private:
  friend class RelayDoubleConnection;
  explicit RelayDouble(std::size_t room_size) : room_size_(room_size) {}

  void on_send(std::uint16_t from, const Bytes& message);
  void on_close(std::uint16_t from);
  void on_leave(std::uint16_t from);
  void push_locked(std::uint16_t to, WsReadResult item);
  void announce_locked();

  mutable std::mutex mutex_;
  std::size_t room_size_;
  std::map<std::uint16_t, std::shared_ptr<Client>> clients_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<Bytes>> held_;
  std::set<std::pair<std::uint16_t, std::uint16_t>> holding_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<Bytes>> sent_;
  Tamper tamper_;
};

}  // namespace keldo::transport
