#pragma once
// One HTTPS GET for room creation: a new client per call, TLS with the built-in roots, the whole request
// under the connect deadline (30 s), no redirects followed (the bearer token never goes to another host), and
// the proxy variables ALL_PROXY, HTTPS_PROXY and NO_PROXY (each also in lower case) through an HTTP CONNECT
// tunnel.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/result.h"

namespace keldo::transport {

struct HttpClientError {
  std::string text;
};

struct HttpResponse {
  unsigned status = 0;
  std::string reason;
  std::string content_type;  // empty when absent
  Bytes body;                // empty when the body was not read
};

// Reads an environment variable; empty or unset gives nothing. Tests substitute their own.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// The proxy URL to use for an https request to host, or nothing for a direct connection.
std::optional<std::string> https_proxy_for(const std::string& host, const EnvLookup& env);

// GET url (https only). The body is read only for a status below 400; otherwise it is left unread and the
// connection dropped. A request not done within connect_timeout() fails, its connection closed.
boost::asio::awaitable<Result<HttpResponse, HttpClientError>> https_get(std::string url,
                                                                       std::optional<std::string> bearer_token,
                                                                       EnvLookup env);

}  // namespace keldo::transport
