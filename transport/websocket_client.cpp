// Beast lives in this file and in https_client.cpp only: each takes a minute to compile.
#include "transport/websocket_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/errors/error_support.h"
#include "session/channel.h"
#include "session/send_buffers.h"
#include "transport/error_results.h"
#include "transport/https_client.h"
#include "transport/relay_deadlines.h"
#include "transport/resolve.h"
#include "transport/timed_step.h"
#include "transport/tls_trust.h"

namespace keldo::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::optional<ParsedUrl> parse_url(std::string_view url, std::string_view default_port) {
  ParsedUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  out.scheme = std::string(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view target = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  out.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  out.authority = std::string(authority);
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
  out.host = std::string(host);
  out.port = port.empty() ? std::string(default_port) : std::string(port);
  return out;
}

namespace {

// TLS as beast::ssl_stream layers it: a flat_stream over Asio's SSL stream, so that a frame's header and the first
// chunk of its payload go out in one TLS record. The layers are named here, since Beast 1.81's teardown for
// ssl_stream is ambiguous under clang 16. The lowest layer is a plain socket, not Beast's tcp_stream: its
// timeouts go unused (deadlines close the socket), and its timed operations under every layer above were
// the largest part of this file's compile.
using TlsStream = ssl::stream<tcp::socket>;
using Stream = websocket::stream<beast::flat_stream<TlsStream>>;
// A client masks what it sends through a buffer of this size, one TLS write per chunk. The first chunk goes out
// with the frame header (at most 14 bytes) in one flattened write of at most 16 KB, a full TLS record.
constexpr std::size_t WRITE_CHUNK_BYTES = 16 * 1024 - 14;
// The outcome of one write: nothing on success, else the failure's text.
using WriteOutcome = std::optional<std::string>;

// One message to write: `head` (up to 10 bytes, may be empty) then `data`.
struct WriteRequest {
  std::array<std::uint8_t, 10> head{};
  std::uint8_t head_size = 0;
  Bytes data;
  bool close = false;
  Sender<WriteOutcome> done;
};

}  // namespace

struct WebSocketConnection::Impl : std::enable_shared_from_this<WebSocketConnection::Impl> {
  Impl(asio::any_io_executor ex, std::shared_ptr<ssl::context> tls_context)
      : strand(asio::make_strand(ex)), tls(std::move(tls_context)), stream(strand, *tls) {
    std::tie(read_sender, read_receiver) = make_channel<WsReadResult>(64);
    std::tie(write_sender, write_receiver) = make_channel<WriteRequest>(0);
  }

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<ssl::context> tls;
  Stream stream;
  // Cancellable channels: a receive abandoned for a deadline must end at once without losing a value.
  Sender<WsReadResult> read_sender;        // the reader's
  Receiver<WsReadResult> read_receiver;    // receive()'s
  Sender<WriteRequest> write_sender;       // submit()'s; released on shutdown
  Receiver<WriteRequest> write_receiver;   // the writer's
  // The set-up's deadline passed (on the strand): a name lookup that ends later must not connect.
  bool abandoned = false;

  asio::awaitable<Result<void, WsClientError>> handshake(ParsedUrl url) {
    auto [rec, endpoints] = co_await resolve(url.host, url.port);
    if (rec) co_return fail(WsClientError{describe("Failed to resolve " + echo_text(url.host), rec)});
    if (abandoned) co_return fail(WsClientError{"Connection set-up abandoned"});
    tcp::socket& tcp_layer = beast::get_lowest_layer(stream);
    auto [cec, endpoint] = co_await asio::async_connect(tcp_layer, endpoints, use_tuple);
    if (cec) co_return fail(WsClientError{describe("Failed to connect", cec)});
    error_code ignored;
    tcp_layer.set_option(tcp::no_delay(true), ignored);

    // Server name and host name check against the built-in roots.
    TlsStream& tls_layer = stream.next_layer().next_layer();
    if (!SSL_set_tlsext_host_name(tls_layer.native_handle(), url.host.c_str())) {
      co_return fail(WsClientError{"TLS error: the host name cannot be used as a server name"});
    }
    tls_layer.set_verify_callback(ssl::host_name_verification(url.host));
    auto [tec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
    if (tec) co_return fail(WsClientError{describe("TLS handshake failed", tec)});

    // RFC 6455 client handshake with no headers of our own.
    stream.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.erase(beast::http::field::user_agent);
    }));
    stream.binary(true);
    stream.auto_fragment(false);
    stream.write_buffer_bytes(WRITE_CHUNK_BYTES);
    stream.read_message_max(MAX_RELAY_MESSAGE_SIZE);
    websocket::response_type response;
    auto [wec] = co_await stream.async_handshake(response, url.authority, url.target,
                                                 use_tuple);
    if (wec) {
      if (response.result_int() != 0 && response.result() != beast::http::status::switching_protocols) {
        co_return fail(WsClientError{"WebSocket upgrade refused with HTTP status " +
                                     std::to_string(response.result_int())});
      }
      co_return fail(WsClientError{describe("WebSocket handshake failed", wec)});
    }
    co_return Result<void, WsClientError>{};
  }

  asio::awaitable<void> reader(std::shared_ptr<Impl> self) {
    for (;;) {
      // Read into the message's own vector, which is handed on as it is.
      Bytes message;
      auto buffer = asio::dynamic_buffer(message, MAX_RELAY_MESSAGE_SIZE);
      auto [ec, n] = co_await stream.async_read(buffer, use_tuple);
      WsReadResult result;
      if (ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        result = WsEndOfStream{};
      } else if (ec) {
        result = WsClientError{describe("WebSocket read failed", ec)};
      } else if (!stream.got_binary()) {
        continue;  // text messages carry nothing for us
      } else {
        result = std::move(message);
      }
      const bool last = !std::holds_alternative<Bytes>(result);
      const SendStatus status = co_await read_sender.send(result);
      if (status != SendStatus::Sent || last) break;
    }
    read_sender = {};  // the end of the stream for receive(), once it has taken what is queued
  }

  asio::awaitable<void> writer(std::shared_ptr<Impl> self) {
    for (;;) {
      auto next = co_await write_receiver.receive();
      if (!next) break;
      WriteRequest request = std::move(*next);
      std::optional<std::string> failure;
      if (request.close) {
        auto [cec] = co_await stream.async_close(websocket::close_reason{}, use_tuple);
        if (cec && cec != websocket::error::closed && cec != asio::error::eof) {
          failure = describe("WebSocket close failed", cec);
        }
      } else {
        const std::array<asio::const_buffer, 2> parts{asio::buffer(request.head.data(), request.head_size),
                                                       asio::buffer(request.data)};
        auto [wec, n] = co_await stream.async_write(parts, use_tuple);
        if (wec) failure = describe("WebSocket write failed", wec);
        // Written (masked into the stream's own buffer): the storage serves the next message.
        send_buffers().give(std::move(request.data));
      }
      if (request.done) request.done.try_send(failure);
      if (request.close) break;
    }
  }

  void shutdown() {
    asio::post(strand, [self = shared_from_this()] {
      error_code ignored;
      beast::get_lowest_layer(self->stream).close(ignored);
      self->write_sender = {};
    });
  }
};

asio::awaitable<Result<void, WsClientError>> FrameConnection::send_parts(ByteSpan head, Bytes body) {
  Bytes joined;
  joined.reserve(head.size() + body.size());
  joined.insert(joined.end(), head.begin(), head.end());
  joined.insert(joined.end(), body.begin(), body.end());
  auto result = co_await send(std::move(joined));
  co_return result;
}

WebSocketConnection::WebSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() {
  if (impl_) impl_->shutdown();
}

namespace {
// The handshake, holding the connection until it ends: past the deadline too, until the closed socket ends it.
asio::awaitable<Result<void, WsClientError>> handshake_holding(std::shared_ptr<WebSocketConnection::Impl> impl,
                                                               ParsedUrl url) {
  co_return co_await impl->handshake(std::move(url));
}
}  // namespace

asio::awaitable<Result<std::unique_ptr<WebSocketConnection>, WsClientError>> WebSocketConnection::connect(std::string url) {
  const auto parsed = parse_url(url);
  if (!parsed || parsed->scheme != "wss") {
    co_return fail(WsClientError{"Invalid WebSocket address: " + echo_text(url_without_userinfo(url))});
  }
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(ex, make_client_tls_context());
  // A relay that accepts connections but answers nothing must not hold the attempt: at the deadline the
  // socket is closed and the attempt fails like any other.
  const auto timeout = connect_timeout();
  // Named, not built inside the co_await expression: g++ 12 mishandles temporaries there.
  auto set_up = handshake_holding(impl, *parsed);
  std::function<void()> abandon = [impl] {
    impl->abandoned = true;
    impl->shutdown();
  };
  auto result = co_await within_deadline(impl->strand, std::move(set_up), timeout, std::move(abandon));
  if (!result) co_return fail(WsClientError{"Connection set-up timed out after " + duration_debug(timeout)});
  if (!*result) {
    impl->shutdown();
    co_return fail(result->error());
  }
  asio::co_spawn(impl->strand, impl->reader(impl), asio::detached);
  asio::co_spawn(impl->strand, impl->writer(impl), asio::detached);
  co_return std::make_unique<WebSocketConnection>(std::move(impl));
}

asio::awaitable<WsReadResult> WebSocketConnection::receive() {
  auto result = co_await impl_->read_receiver.receive();
  if (!result) co_return WsEndOfStream{};
  co_return std::move(*result);
}

namespace {
asio::awaitable<Result<void, WsClientError>> submit(Sender<WriteRequest>& writes, WriteRequest request) {
  auto [done_sender, done_receiver] = make_channel<WriteOutcome>(1);
  request.done = std::move(done_sender);
  if (!writes || writes.try_send(request) != SendStatus::Sent) co_return fail(WsClientError{"WebSocket connection is closed"});
  auto outcome = co_await done_receiver.receive();
  if (!outcome) co_return fail(WsClientError{"WebSocket connection is closed"});
  if (*outcome) co_return fail(WsClientError{**outcome});
  co_return Result<void, WsClientError>{};
}
}  // namespace

// Requests are built outside the co_await expression: g++ 12 mishandles braced temporaries there.
asio::awaitable<Result<void, WsClientError>> WebSocketConnection::send(Bytes message) {
  WriteRequest request;
  request.data = std::move(message);
  auto result = co_await submit(impl_->write_sender, std::move(request));
  co_return result;
}

asio::awaitable<Result<void, WsClientError>> WebSocketConnection::send_parts(ByteSpan head, Bytes body) {
  WriteRequest request;
  if (head.size() > request.head.size()) {
    // Longer heads than a frame header are not expected; joined, they are still written.
    Bytes joined(head.begin(), head.end());
    joined.insert(joined.end(), body.begin(), body.end());
    request.data = std::move(joined);
  } else {
    std::copy(head.begin(), head.end(), request.head.begin());
    request.head_size = static_cast<std::uint8_t>(head.size());
    request.data = std::move(body);
  }
  auto result = co_await submit(impl_->write_sender, std::move(request));
  co_return result;
}

asio::awaitable<Result<void, WsClientError>> WebSocketConnection::close() {
  WriteRequest request;
  request.close = true;
  auto result = co_await submit(impl_->write_sender, std::move(request));
  co_return result;
}

}  // namespace keldo::transport
