#include "transport/system_proxy.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <string_view>

#include "transport/https_client.h"

namespace keldo::transport {

namespace {

// A value of another type than the one the key should have counts as not set.
template <class T>
const T* proxy_setting(const ProxySettings& settings, std::string_view key) {
  const auto it = settings.find(key);
  return it == settings.end() ? nullptr : std::get_if<T>(&it->second);
}

bool proxy_setting_on(const ProxySettings& settings, std::string_view key) {
  const auto* value = proxy_setting<std::int64_t>(settings, key);
  return value != nullptr && *value != 0;
}

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool ipv6_literal(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(host), ec);
  return !ec;
}

// The proxy host as it goes into a URL's authority, or nothing when the text is neither a host name, an IPv4
// address nor an IPv6 address (bracketed or not): anything else (a user part, a path, a port) could make the
// URL say something the setting does not.
std::optional<std::string> proxy_url_host(std::string_view text) {
  text = trim_blanks(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.find(':') != std::string_view::npos) {
    if (!ipv6_literal(text)) return std::nullopt;
    return "[" + std::string(text) + "]";
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_';
    if (!name_char) return std::nullopt;
  }
  return std::string(text);
}

// One entry of ExceptionsList as a NO_PROXY entry, or nothing when NO_PROXY cannot say it: an address range
// ("169.254/16"), a wildcard other than "*" and a leading "*.", or text that a comma list would split.
std::optional<std::string> no_proxy_entry(std::string_view exception) {
  exception = trim_blanks(exception);
  if (exception.empty() || exception.find_first_of(",/ \t") != std::string_view::npos) return std::nullopt;
  if (exception == "*") return std::string(exception);
  if (exception.starts_with("*.")) exception.remove_prefix(1);
  if (exception.find('*') != std::string_view::npos) return std::nullopt;
  return std::string(exception);
}

bool loopback_host(const std::string& host) {
  std::string h = host;
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(h, ec);
  return !ec && address.is_loopback();
}

}  // namespace

std::optional<std::string> system_https_proxy_for(const std::string& host, const ProxySettings& settings,
                                                  const std::optional<std::string>& no_proxy) {
  if (!proxy_setting_on(settings, "HTTPSEnable")) return std::nullopt;
  const auto* proxy_host = proxy_setting<std::string>(settings, "HTTPSProxy");
  if (proxy_host == nullptr) return std::nullopt;
  const auto url_host = proxy_url_host(*proxy_host);
  if (!url_host) return std::nullopt;
  std::int64_t port = 80;
  if (const auto* p = proxy_setting<std::int64_t>(settings, "HTTPSPort"); p != nullptr && *p >= 1 && *p <= 65535) {
    port = *p;
  }

  if (loopback_host(host)) return std::nullopt;
  const bool simple = host.find('.') == std::string::npos && host.find(':') == std::string::npos;
  if (simple && proxy_setting_on(settings, "ExcludeSimpleHostnames")) return std::nullopt;
  std::string bypass;
  if (const auto* exceptions = proxy_setting<std::vector<std::string>>(settings, "ExceptionsList")) {
    for (const auto& exception : *exceptions) {
      if (auto entry = no_proxy_entry(exception)) bypass += *entry + ",";
    }
  }
  if (no_proxy) bypass += *no_proxy;
  if (bypasses_proxy(host, bypass)) return std::nullopt;

  return "http://" + *url_host + ":" + std::to_string(port);
}

}  // namespace keldo::transport
