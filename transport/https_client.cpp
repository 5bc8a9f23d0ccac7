// Beast lives in this file and in websocket_client.cpp only: each takes a minute to compile.
#include "transport/https_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cstdlib>

#include "core/errors/error_support.h"
#include "core/secret_marking.h"
#include "transport/error_results.h"
#include "transport/proxy_hosts.h"
#include "transport/relay_deadlines.h"
#include "transport/resolve.h"
#include "transport/timed_step.h"
#include "transport/tls_trust.h"
#include "transport/websocket_client.h"

namespace keldo::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

EnvLookup process_env() {
  return [](const char* name) -> std::optional<SecretString> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return SecretString(std::string_view(value));
  };
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The first of the variables with a value, without the blanks around it; a blank one counts as unset.
std::optional<SecretString> first_set(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto v = env(name);
    if (!v) continue;
    if (const auto value = trim_ascii_space(v->view()); !value.empty()) return SecretString(value);
  }
  return std::nullopt;
}

// Where "://" stands after a scheme (a letter, then letters, digits, "+", "-" or "."), if the text starts with one.
std::optional<std::size_t> scheme_separator(std::string_view url) {
  const auto end = url.find("://");
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, end);
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return end;
}

}  // namespace

std::string url_without_userinfo(std::string_view url) {
  const auto separator = scheme_separator(url);
  const std::size_t authority = separator ? *separator + 3 : 0;
  // The last "@" anywhere: a password may hold an unescaped "/", "?" or "#" that would end the authority
  // before the "@" that really ends the user information.
  const auto at = url.rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

namespace {

// Into wiping storage: the text is a credential.
SecretString base64(std::string_view in) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  SecretString out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Into wiping storage: the text is a credential.
SecretString percent_decode(std::string_view in) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  SecretString out;
  out.reserve(in.size() + 1);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex(in[i + 1]);
      const int lo = hex(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// A header value must not carry control characters (a token with a line feed would split the request).
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct ProxyTarget {
  std::string host;
  std::string port;
  std::optional<SecretString> basic_credentials;  // "user:password", percent-decoded
};

// Every error text shows the address without its user information: it may hold a password.
// The address and its parts are read in place or in wiping storage: it may hold a password.
Result<ProxyTarget, HttpClientError> parse_proxy(const SecretString& proxy_url) {
  const std::string shown = echo_text(url_without_userinfo(proxy_url.view()));
  SecretString with_scheme;
  if (proxy_url.view().find("://") == std::string_view::npos) {
    with_scheme.reserve(proxy_url.size() + 7);
    with_scheme += "http://";
    with_scheme += proxy_url.view();
  }
  const std::string_view text = with_scheme.empty() ? proxy_url.view() : with_scheme.view();
  const auto separator = scheme_separator(text);
  if (!separator) return fail(HttpClientError{"Invalid proxy address: " + shown});
  const auto scheme_end = *separator + 3;
  const auto authority_end = text.find_first_of("/?#", scheme_end);
  const std::string_view authority = text.substr(scheme_end, authority_end - scheme_end);
  // An "@" after the authority ends user information that holds an unescaped "/", "?" or "#": read as it
  // stands, the URL would name the user as the host and part of the password as the port.
  if (authority_end != std::string_view::npos && text.find('@', authority_end) != std::string_view::npos) {
    return fail(HttpClientError{"Invalid proxy address: " + shown});
  }
  const auto at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // Unbracketed, an IPv6 address would be read as a host ending in ":" and the port after the last colon.
  if (!host_port.starts_with('[') && std::count(host_port.begin(), host_port.end(), ':') > 1) {
    return fail(HttpClientError{"Invalid proxy address: " + shown + " (an IPv6 address goes in brackets)"});
  }
  const auto parsed = parse_url(text, "80");
  if (!parsed) return fail(HttpClientError{"Invalid proxy address: " + shown});
  if (lower(parsed->scheme) != "http") {
    return fail(HttpClientError{"Unsupported proxy scheme: " + echo_text(parsed->scheme)});
  }
  ProxyTarget out{parsed->host, parsed->port, std::nullopt};
  if (at != std::string_view::npos) {
    // A user without a password still has the colon: Basic credentials are always "user:password".
    const std::string_view userinfo = authority.substr(0, at);
    out.basic_credentials = percent_decode(userinfo);
    ct::secret(out.basic_credentials->view(), "a proxy's user and password");
    if (userinfo.find(':') == std::string_view::npos) *out.basic_credentials += ':';
  }
  return out;
}

asio::awaitable<Result<void, HttpClientError>> open_tunnel(tcp::socket& stream, const ProxyTarget& proxy,
                                                           const ParsedUrl& url) {
  const std::string target = (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" + url.port;
  // The head is written as text into wiping storage: a field library's copy of the credentials would be freed
  // as it stands.
  SecretString head;
  {
    const SecretString credentials = proxy.basic_credentials ? base64(proxy.basic_credentials->view()) : SecretString();
    static constexpr std::string_view authorization = "Proxy-Authorization: Basic ";
    head.reserve(2 * target.size() + credentials.size() + authorization.size() + 40);
    head += "CONNECT ";
    head += target;
    head += " HTTP/1.1\r\nHost: ";
    head += target;
    head += "\r\n";
    if (proxy.basic_credentials) {
      head += authorization;
      head += credentials.view();
      head += "\r\n";
    }
    head += "\r\n";
  }
  auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(head.data(), head.size()), use_tuple);
  if (wec) co_return fail(HttpClientError{describe("Proxy request failed", wec)});
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a CONNECT answer has no body; the tunnel follows the head
  auto [rec, rn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (rec) co_return fail(HttpClientError{describe("Proxy response failed", rec)});
  const unsigned status = parser.get().result_int();
  if (status / 100 != 2) {
    co_return fail(HttpClientError{"Proxy refused the tunnel with HTTP status " + std::to_string(status)});
  }
  if (buffer.size() != 0) co_return fail(HttpClientError{"Proxy sent data before the tunnel was open"});
  co_return Result<void, HttpClientError>{};
}

// One request's connection, shared with the deadline that may close it.
struct Exchange {
  explicit Exchange(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), tls(make_client_tls_context()), stream(strand, *tls) {}
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<ssl::context> tls;
  // The TLS stream of websocket_client.cpp without its flattening layer (a request is one buffer): a plain
  // socket below it, since deadlines close the socket and Beast's timed stream would compile for nothing.
  ssl::stream<tcp::socket> stream;
  // The deadline passed (on the strand): a name lookup that ends later must not connect.
  bool abandoned = false;
};

// The request under the connect deadline; defined below.
asio::awaitable<Result<HttpResponse, HttpClientError>> exchange_in_time(ParsedUrl url, std::optional<ProxyTarget> proxy,
                                                                        BearerToken bearer_token);

}  // namespace

std::optional<SecretString> https_proxy_for(const std::string& host, const EnvLookup& env,
                                            const SystemProxyReader& system) {
  const auto proxy = first_set(env, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"});
  // A proxy address may carry a user and password: read from the environment, it is a credential.
  if (proxy) ct::secret(proxy->view(), "a proxy address");
  const auto no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
  // Under CGI, REQUEST_METHOD is set and HTTP_PROXY may come from a request's Proxy header.
  const bool http_proxy =
      !first_set(env, {"REQUEST_METHOD"}) && first_set(env, {"HTTP_PROXY", "http_proxy"}).has_value();
  if (!proxy && !no_proxy && !http_proxy) {
    const auto settings = system();
    if (!settings) return std::nullopt;
    auto chosen = system_https_proxy_for(host, *settings);
    if (!chosen) return std::nullopt;
    return SecretString(std::move(*chosen));
  }
  if (!proxy || (no_proxy && bypasses_proxy(host, no_proxy->view()))) return std::nullopt;
  return proxy;
}

asio::awaitable<Result<HttpResponse, HttpClientError>> https_get(std::string url_text, BearerToken bearer_token,
                                                                 EnvLookup env) {
  const auto url = parse_url(url_text, "443");
  if (!url || url->scheme != "https") co_return fail(HttpClientError{"Invalid URL: " + echo_text(url_without_userinfo(url_text))});
  if (bearer_token && !valid_header_value(bearer_token->view())) {
    co_return fail(HttpClientError{"Invalid header value for Authorization"});
  }
  std::optional<ProxyTarget> proxy;
  if (auto proxy_url = https_proxy_for(url->host, env)) {
    auto parsed = parse_proxy(*proxy_url);
    if (!parsed) co_return fail(parsed.error());
    proxy = std::move(*parsed);
  }

  co_return co_await exchange_in_time(*url, std::move(proxy), std::move(bearer_token));
}

namespace {

// Connects (through the proxy's tunnel if any), runs TLS, sends the request and reads the response.
asio::awaitable<Result<HttpResponse, HttpClientError>> exchange(std::shared_ptr<Exchange> connection, ParsedUrl url,
                                                                std::optional<ProxyTarget> proxy, BearerToken bearer_token) {
  const std::string& connect_host = proxy ? proxy->host : url.host;
  const std::string& connect_port = proxy ? proxy->port : url.port;
  auto [rec, endpoints] = co_await resolve(connect_host, connect_port);
  if (rec) co_return fail(HttpClientError{describe("Failed to resolve " + echo_text(connect_host), rec)});
  if (connection->abandoned) co_return fail(HttpClientError{"Request abandoned"});

  auto& stream = connection->stream;
  tcp::socket& tcp_layer = stream.next_layer();
  auto [cec, endpoint] = co_await asio::async_connect(tcp_layer, endpoints, use_tuple);
  if (cec) co_return fail(HttpClientError{describe("Failed to connect", cec)});
  error_code ignored;
  tcp_layer.set_option(tcp::no_delay(true), ignored);
  if (proxy) {
    auto tunnel = co_await open_tunnel(tcp_layer, *proxy, url);
    if (!tunnel) co_return fail(tunnel.error());
  }

  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return fail(HttpClientError{"TLS error: the host name cannot be used as a server name"});
  }
  stream.set_verify_callback(ssl::host_name_verification(url.host));
  auto [tec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  if (tec) co_return fail(HttpClientError{describe("TLS handshake failed", tec)});

  // The head is written as text: a field library would trim "Bearer " of an empty token to "Bearer", and would
  // keep the token in storage of its own. This one is wiping storage of the exact size, so it never grows.
  static constexpr std::string_view authorization = "Authorization: Bearer ";
  SecretString head;
  head.reserve(url.target.size() + url.authority.size() + (bearer_token ? bearer_token->size() : 0) +
               authorization.size() + 32);
  head += "GET ";
  head += url.target;
  head += " HTTP/1.1\r\nHost: ";
  head += url.authority;
  head += "\r\n";
  if (bearer_token) {
    head += authorization;
    head += bearer_token->view();
    head += "\r\n";
  }
  head += "\r\n";
  auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(head.data(), head.size()), use_tuple);
  if (wec) co_return fail(HttpClientError{describe("Failed to send the request", wec)});

  beast::flat_buffer buffer;
  http::response_parser<http::vector_body<std::uint8_t>> parser;
  parser.body_limit(1024 * 1024);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (hec) co_return fail(HttpClientError{describe("Failed to read the response", hec)});

  HttpResponse response;
  response.status = parser.get().result_int();
  response.reason = std::string(parser.get().reason());
  if (auto it = parser.get().find(http::field::content_type); it != parser.get().end()) {
    response.content_type = std::string(it->value());
  }
  if (response.status < 400) {
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (bec) co_return fail(HttpClientError{describe("Failed to read the response body", bec)});
    response.body = std::move(parser.get().body());
  }
  // The connection is dropped without a TLS close: nothing more is exchanged on it.
  co_return response;
}

// A relay or proxy that accepts the connection but answers nothing must not hold the call: the whole
// request, from the name lookup to the body's last byte, has the connect deadline, which closes the socket.
asio::awaitable<Result<HttpResponse, HttpClientError>> exchange_in_time(ParsedUrl url, std::optional<ProxyTarget> proxy,
                                                                        BearerToken bearer_token) {
  auto connection = std::make_shared<Exchange>(co_await asio::this_coro::executor);
  const auto timeout = connect_timeout();
  // Named, not built inside the co_await expression: g++ 12 mishandles temporaries there.
  auto request = exchange(connection, std::move(url), std::move(proxy), std::move(bearer_token));
  std::function<void()> abandon = [connection] {
    connection->abandoned = true;
    error_code ignored;
    connection->stream.next_layer().close(ignored);
  };
  auto response = co_await within_deadline(connection->strand, std::move(request), timeout, std::move(abandon));
  if (!response) co_return fail(HttpClientError{"Request timed out after " + duration_debug(timeout)});
  co_return std::move(*response);
}

}  // namespace

}  // namespace keldo::transport
