#pragma once
// The TLS WebSocket connection to the relay. One attempt, no retry: back-off and deadlines sit above it.
//
// A pending Beast read cannot be cancelled safely, so one reader task owns the reads and feeds a channel;
// receive() waits on that channel and can be abandoned (for a deadline) without harm. Writes are done by one
// writer task in order. Dropping the connection closes the TCP socket, which ends both tasks.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>

#include "core/bytes.h"
#include "core/result.h"

namespace keldo::transport {

// The parts of a wss:// or https:// address the clients need.
struct ParsedUrl {
  std::string scheme;
  std::string host;    // without brackets for IPv6
  std::string port;    // "443" when the address names none
  std::string target;  // path and query, "/" when empty
  std::string authority;
};

// Nothing when the text is not scheme://authority[/path][?query] with a usable host and port.
std::optional<ParsedUrl> parse_url(std::string_view url, std::string_view default_port = "443");

// The largest message a relay can legitimately send: a Message frame (1 + 2 + 2 bytes, then a 4-byte length
// prefix) carrying the largest Noise message of 1,048,575 bytes; the room list of 8,192 clients is smaller. A
// longer message fails the read before its payload is buffered.
inline constexpr std::size_t MAX_RELAY_MESSAGE_SIZE = 1 + 2 + 2 + 4 + 0xFFFFF;

struct WsEndOfStream {};
// The WebSocket client's error, as its text.
struct WsClientError {
  std::string text;
};

// One received binary message, the end of the stream, or the client's error.
using WsReadResult = std::variant<Bytes, WsEndOfStream, WsClientError>;

// One room connection as the relay socket sees it: whole binary messages in and out. The TLS WebSocket
// implements it; tests put an in-memory relay double behind the same interface.
class FrameConnection {
 public:
  virtual ~FrameConnection() = default;
  // The next binary message, the end of the stream, or an error. Safe to abandon.
  virtual boost::asio::awaitable<WsReadResult> receive() = 0;
  // One binary message, written out (ready + send + flush). Safe to abandon.
  virtual boost::asio::awaitable<Result<void, WsClientError>> send(Bytes message) = 0;
  // One binary message made of `head` followed by `body`, written out as send does. The body is written from
  // its own buffer where the connection can (and given back to send_buffers() afterwards); by default the two
  // are joined and sent.
  virtual boost::asio::awaitable<Result<void, WsClientError>> send_parts(ByteSpan head, Bytes body);
  // A close message without status and reason, flushed; the sending side is then shut.
  virtual boost::asio::awaitable<Result<void, WsClientError>> close() = 0;
};

class WebSocketConnection final : public FrameConnection {
 public:
  struct Impl;
  explicit WebSocketConnection(std::shared_ptr<Impl> impl);
  ~WebSocketConnection() override;
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Resolves, connects (TCP_NODELAY), runs TLS with the built-in roots and the RFC 6455 client handshake
  // with no headers of our own. One attempt, failed when it has not finished within connect_timeout().
  static boost::asio::awaitable<Result<std::unique_ptr<WebSocketConnection>, WsClientError>> connect(std::string url);

  // The next binary message (text, ping and pong messages are skipped), the end of the stream (a close
  // message or the connection's end), or an error. Safe to abandon.
  boost::asio::awaitable<WsReadResult> receive() override;

  // Hands one binary message to the writer and waits until it has been written out (ready + send + flush).
  // Safe to abandon; the message is then still written unless the connection is dropped.
  boost::asio::awaitable<Result<void, WsClientError>> send(Bytes message) override;
  boost::asio::awaitable<Result<void, WsClientError>> send_parts(ByteSpan head, Bytes body) override;

  // Sends a close message without status and reason, flushes it and shuts the sending side.
  boost::asio::awaitable<Result<void, WsClientError>> close() override;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace keldo::transport
