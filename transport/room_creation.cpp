/*
 * Asks the relay over HTTPS for a new room and reads the room id from the answer. create_room
 * builds the address, create_room_request puts the token into shared storage, and http_fetch_text
 * sends the request and repeats it on server errors. Each layer wraps the failure of the one below
 * in its own error type, so the caller of create_room sees a single ExecutorError.
 */
#include "transport/room_creation.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/secret_marking.h"
#include "transport/relay_socket.h"
#include "transport/text_decoding.h"

namespace keldo::transport {

namespace asio = boost::asio;

namespace {

// The scheme as the letters before "://", if there are any.
std::optional<std::string> scheme_of(const std::string& uri) {
  const auto end = uri.find("://");
  if (end == std::string::npos) return std::nullopt;
  return uri.substr(0, end);
}

}  // namespace

asio::awaitable<Result<std::string, RoomRequestError>> http_fetch_text(std::string uri, BearerToken bearer_token,
                                                                       EnvLookup env) {
  if (scheme_of(uri) != std::optional<std::string>("https")) co_return fail(RoomRequestError::invalid_uri_scheme(uri));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::uint64_t delay = BACKOFF_START_MS;
  for (;;) {
    auto response = co_await https_get(uri, bearer_token, env);
    // Only an HTTP status leads to another try; a request without a response ends the call.
    if (!response) co_return fail(RoomRequestError::connection(PlatformError{response.error().text}));
    const unsigned status = response->status;
    // The delay doubles from 64 ms and reaches 16384 after eight waits, so a ninth 5xx answer
    // fails this test and is reported as an error below.
    if (status >= 500 && status <= 599 && delay < BACKOFF_LIMIT_MS) {
      timer.expires_after(std::chrono::milliseconds(delay));
      co_await timer.async_wait(asio::use_awaitable);
      delay *= 2;
      continue;
    }
    if (status >= 400 && status <= 599) {
      const char* kind = status < 500 ? "client error" : "server error";
      // The user part is cut from the address so that credentials in it don't reach the error
      // text.
      co_return fail(RoomRequestError::connection(PlatformError{"HTTP status " + std::string(kind) + " (" +
                                                                std::to_string(status) + " " + response->reason +
                                                                ") for url (" + echo_text(url_without_userinfo(uri)) + ")"}));
    }
    // Statuses below 400 all end here, whatever the body holds; parse_room_id then rejects text
    // that is no room id.
    co_return decode_body_text(response->body, response->content_type);
  }
}

asio::awaitable<Result<RoomId, RoomClientError>> create_room_request(SecretString token, std::string uri, EnvLookup env) {
  ct::secret(token.view(), "a bearer token");
  auto text = co_await http_fetch_text(std::move(uri), std::make_shared<const SecretString>(std::move(token)),
                                       std::move(env));
  if (!text) co_return fail(RoomClientError::request_failed(ErrorObject(std::move(text.error()))));
  auto room = parse_room_id(*text);
  if (!room) co_return fail(RoomClientError::invalid_room_id(std::move(room.error())));
  co_return *room;
}

asio::awaitable<Result<RoomId, ExecutorError>> create_room(HostAddress host, NumberOfParties parties, SecretString token,
                                                           EnvLookup env) {
  std::string uri = "https://" + std::string(host.text()) + "/create_room/" + std::to_string(parties.value());
  auto room = co_await create_room_request(std::move(token), std::move(uri), std::move(env));
  if (!room) co_return fail(ExecutorError(ExecutorErrorKind(std::move(room.error()))));
  co_return *room;
}

}  // namespace keldo::transport
