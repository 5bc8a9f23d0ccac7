#include "transport/system_proxy.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <string_view>

#include "transport/https_client.h"

namespace keldo::transport {

namespace ip = boost::asio::ip;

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

// A name entry of ExceptionsList as a NO_PROXY entry, or nothing when NO_PROXY cannot say it: a wildcard
// other than a leading "*.", or text that a comma list would split.
std::optional<std::string> no_proxy_entry(std::string_view exception) {
  if (exception.empty() || exception.find_first_of(", \t") != std::string_view::npos) return std::nullopt;
  if (exception.starts_with("*.")) exception.remove_prefix(1);
  if (exception.find('*') != std::string_view::npos) return std::nullopt;
  return std::string(exception);
}

// The text as an IP address (IPv6 also in brackets), an IPv4-mapped IPv6 address as its IPv4 address: the
// connection goes to that IPv4 host.
std::optional<ip::address> address_literal(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  const auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

struct AddressRange {
  ip::address base;
  unsigned prefix_bits = 0;
};

// "address/bits" (IPv4 or IPv6), with an IPv4 address that may have fewer than four parts, the missing ones
// zero ("169.254/16"). Anything else, a prefix longer than the address included, is no range.
std::optional<AddressRange> address_range(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view bits_text = text.substr(slash + 1);
  if (bits_text.empty() || bits_text.size() > 3 ||
      bits_text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned bits = static_cast<unsigned>(std::stoul(std::string(bits_text)));
  std::string base_text(text.substr(0, slash));
  boost::system::error_code ec;
  if (base_text.find(':') != std::string::npos) {
    if (base_text.find('%') != std::string::npos) return std::nullopt;  // a zone has no range
    const auto base = ip::make_address_v6(base_text, ec);
    if (ec || bits > 128) return std::nullopt;
    return AddressRange{base, bits};
  }
  for (auto parts = std::count(base_text.begin(), base_text.end(), '.') + 1; parts < 4; ++parts) base_text += ".0";
  const auto base = ip::make_address_v4(base_text, ec);
  if (ec || bits > 32) return std::nullopt;
  return AddressRange{base, bits};
}

bool range_holds(const ip::address& host, const AddressRange& range) {
  if (host.is_v4() != range.base.is_v4()) return false;
  if (host.is_v4()) {
    const std::uint32_t mask = range.prefix_bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix_bits);
    return (host.to_v4().to_uint() & mask) == (range.base.to_v4().to_uint() & mask);
  }
  const auto a = host.to_v6().to_bytes();
  const auto b = range.base.to_v6().to_bytes();
  const unsigned whole = range.prefix_bits / 8;
  const unsigned rest = range.prefix_bits % 8;
  if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
  if (rest == 0) return true;
  const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (a[whole] & mask) == (b[whole] & mask);
}

// An IPv4 pattern: digits, dots and at least one "*", which stands for any run of characters.
bool ipv4_pattern(std::string_view text) {
  return text.find('*') != std::string_view::npos && text.find_first_of("0123456789") != std::string_view::npos &&
         text.find_first_not_of("0123456789.*") == std::string_view::npos;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;  // the last "*" seen, and where its run began in text
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether one entry of ExceptionsList names the host. Address entries apply to address hosts only, and name
// entries to names only: "10/8" must not take in "10.example.com", nor "1.2.3" the address 10.1.2.3.
bool excepted(std::string_view exception, const std::string& host, const std::optional<ip::address>& host_address) {
  exception = trim_blanks(exception);
  if (exception == "*") return true;
  if (exception.find('/') != std::string_view::npos) {
    const auto range = address_range(exception);
    return range && host_address && range_holds(*host_address, *range);
  }
  if (const auto address = address_literal(exception)) return host_address && *address == *host_address;
  if (ipv4_pattern(exception)) {
    return host_address && host_address->is_v4() && wildcard_match(exception, host_address->to_string());
  }
  if (host_address) return false;
  const auto entry = no_proxy_entry(exception);
  return entry && bypasses_proxy(host, *entry);
}

bool loopback_host(const std::string& host, const std::optional<ip::address>& host_address) {
  if (host_address) return host_address->is_loopback();
  std::string h = host;
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h == "localhost" || h.ends_with(".localhost");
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

  const auto host_address = address_literal(host);
  if (loopback_host(host, host_address)) return std::nullopt;
  const bool simple = host.find('.') == std::string::npos && host.find(':') == std::string::npos;
  if (simple && proxy_setting_on(settings, "ExcludeSimpleHostnames")) return std::nullopt;
  if (const auto* exceptions = proxy_setting<std::vector<std::string>>(settings, "ExceptionsList")) {
    for (const auto& exception : *exceptions) {
      if (excepted(exception, host, host_address)) return std::nullopt;
    }
  }

  return "http://" + *url_host + ":" + std::to_string(port);
}

}  // namespace keldo::transport
