#include "transport/system_proxy.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <string_view>

#include "transport/proxy_hosts.h"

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

bool ipv6_literal(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(host), ec);
  return !ec;
}

// The proxy host as it goes into a URL's authority, or nothing when the text is neither a host name, an IPv4
// address nor an IPv6 address (bracketed or not): anything else (a user part, a path, a port) could make the
// URL say something the setting does not.
std::optional<std::string> proxy_url_host(std::string_view text) {
  text = trim_ascii_space(text);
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

// An IPv4 pattern: digits, dots and at least one "*", which stands for any run of characters.
bool ipv4_pattern(std::string_view text) {
  return text.find('*') != std::string_view::npos && text.find_first_of("0123456789") != std::string_view::npos &&
         text.find_first_not_of("0123456789.*") == std::string_view::npos;
}

// Whether a name entry of ExceptionsList names the host: "*" stands for any run of characters wherever it
// stands ("example.*", "relay.*.com"), except that a leading "*." also takes in the domain itself, as
// ".domain" does. Text that a comma list would split names nothing.
bool name_excepted(std::string_view exception, const std::string& name) {
  if (exception.find_first_of(", \t") != std::string_view::npos) return false;
  std::string entry(exception);
  for (char& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (entry.ends_with('.')) entry.pop_back();
  if (entry.starts_with("*.") && entry.find('*', 1) == std::string::npos) {
    return proxy_name_in_domain(name, std::string_view(entry).substr(1));
  }
  if (entry.find('*') != std::string::npos) return proxy_wildcard_match(entry, name);
  return proxy_name_in_domain(name, entry);
}

// Whether one entry of ExceptionsList names the host. Address entries apply to address hosts only, and name
// entries to names only: "10/8" must not take in "10.example.com", nor "1.2.3" the address 10.1.2.3.
bool excepted(std::string_view exception, const ProxyMatchHost& host) {
  exception = trim_ascii_space(exception);
  if (exception == "*") return true;
  if (exception.find('/') != std::string_view::npos) {
    const auto range = proxy_address_range(exception);
    return range && host.address && proxy_range_holds(*range, *host.address);
  }
  if (const auto address = proxy_address_literal(exception)) return host.address && *address == *host.address;
  if (ipv4_pattern(exception)) {
    return host.address && host.address->is_v4() && proxy_wildcard_match(exception, host.address->to_string());
  }
  if (host.address || exception.empty()) return false;
  return name_excepted(exception, host.name);
}

}  // namespace

std::optional<std::string> system_https_proxy_for(const std::string& host, const ProxySettings& settings) {
  if (!proxy_setting_on(settings, "HTTPSEnable")) return std::nullopt;
  const auto* proxy_host = proxy_setting<std::string>(settings, "HTTPSProxy");
  if (proxy_host == nullptr) return std::nullopt;
  const auto url_host = proxy_url_host(*proxy_host);
  if (!url_host) return std::nullopt;
  std::int64_t port = 80;
  if (const auto* p = proxy_setting<std::int64_t>(settings, "HTTPSPort"); p != nullptr && *p >= 1 && *p <= 65535) {
    port = *p;
  }

  const ProxyMatchHost match_host = proxy_match_host(host);
  if (proxy_loopback_host(match_host)) return std::nullopt;
  const bool simple = !match_host.address && match_host.name.find('.') == std::string::npos;
  if (simple && proxy_setting_on(settings, "ExcludeSimpleHostnames")) return std::nullopt;
  if (const auto* exceptions = proxy_setting<std::vector<std::string>>(settings, "ExceptionsList")) {
    for (const auto& exception : *exceptions) {
      if (excepted(exception, match_host)) return std::nullopt;
    }
  }

  return "http://" + *url_host + ":" + std::to_string(port);
}

}  // namespace keldo::transport
