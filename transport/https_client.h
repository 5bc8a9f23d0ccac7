#pragma once
// One HTTPS GET for room creation: a new client per call, TLS with the built-in roots, the whole request
// under the connect deadline (30 s), no redirects followed (the bearer token never goes to another host), and
// the proxy of the proxy variables, or when none is set the system proxy settings of macOS, through an HTTP
// CONNECT tunnel (https_proxy_for).

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "transport/system_proxy.h"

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

// Reads an environment variable; empty or unset gives nothing. Tests substitute their own. A value may hold a
// password (a proxy address), so it is read into wiping storage.
using EnvLookup = std::function<std::optional<SecretString>(const char*)>;
EnvLookup process_env();

// Reads the system proxy settings; tests substitute their own.
using SystemProxyReader = std::function<std::optional<ProxySettings>()>;

// The proxy URL to use for an https request to host, or nothing for a direct connection. The proxy variables
// are ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each also in lower case (the upper-case name is read
// first); HTTP_PROXY counts only while REQUEST_METHOD is unset. Values are taken without the blanks around
// them, and a variable with an empty or blank value, this one included, counts as unset. When any proxy
// variable is set they alone decide: HTTPS_PROXY, else ALL_PROXY, unless NO_PROXY names the host
// (bypasses_proxy); HTTP_PROXY serves no https request. When none is set, the system settings decide
// (system_https_proxy_for); they are read only then.
std::optional<SecretString> https_proxy_for(const std::string& host, const EnvLookup& env,
                                            const SystemProxyReader& system = read_system_proxy_settings);

// The URL as an error text may show it: without the user information and its "@" (it may hold a password).
// Text that is no URL loses everything up to its last "@".
std::string url_without_userinfo(std::string_view url);

// A bearer token, held once for a whole request and its retries: no copy of it is made on the way to the wire.
using BearerToken = std::shared_ptr<const SecretString>;

// GET url (https only), with "Authorization: Bearer" and the token unless it is null. The body is read only
// for a status below 400; otherwise it is left unread and the connection dropped. A request not done within
// connect_timeout() fails, its connection closed.
boost::asio::awaitable<Result<HttpResponse, HttpClientError>> https_get(std::string url, BearerToken bearer_token,
                                                                       EnvLookup env);

}  // namespace keldo::transport
