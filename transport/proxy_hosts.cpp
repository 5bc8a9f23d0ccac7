/*
 * Decides whether a host is to be reached without the proxy. bypasses_proxy turns the host into a
 * ProxyMatchHost once, then walks the comma-separated list and compares each entry either as an
 * address or range, or as a domain name. The helpers expect normalised input: names lower-cased
 * with brackets and one trailing dot removed, and mapped IPv6 addresses already turned into IPv4.
 * No state is kept between calls.
 */
#include "transport/proxy_hosts.h"

#include <algorithm>
#include <cstdint>

namespace keldo::transport {

namespace ip = boost::asio::ip;

namespace {

// Changes only A to Z, whatever the locale; other bytes, UTF-8 included, stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Removes one dot at most, so "a.." becomes "a.". The result points into the caller's text.
std::string_view without_trailing_dot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

std::string_view without_brackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // A first non-space character was found, so the search from the end finds one too.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<ip::address> proxy_address_literal(std::string_view text) {
  text = without_brackets(text);
  boost::system::error_code ec;
  // The error-code overload makes an ordinary host name an empty result instead of an exception.
  const auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

ProxyMatchHost proxy_match_host(std::string_view host) {
  ProxyMatchHost out;
  out.address = proxy_address_literal(host);
  out.name = lower_ascii(without_trailing_dot(without_brackets(host)));
  return out;
}

std::optional<ProxyAddressRange> proxy_address_range(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view bits_text = text.substr(slash + 1);
  // At most three digits are let through, so the number is 999 at most and std::stoul below cannot
  // throw.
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
    return ProxyAddressRange{base, bits};
  }
  // Dots plus one is the number of parts: "169.254" has two, so ".0" is added twice to give
  // 169.254.0.0. An empty base becomes ".0.0.0" and fails to parse.
  for (auto parts = std::count(base_text.begin(), base_text.end(), '.') + 1; parts < 4; ++parts) base_text += ".0";
  const auto base = ip::make_address_v4(base_text, ec);
  if (ec || bits > 32) return std::nullopt;
  return ProxyAddressRange{base, bits};
}

bool proxy_range_holds(const ProxyAddressRange& range, const ip::address& address) {
  if (address.is_v4() != range.base.is_v4()) return false;
  if (address.is_v4()) {
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its own mask, which matches
    // every IPv4 address. For /20 the shift is 12 and the mask 0xFFFFF000.
    const std::uint32_t mask = range.prefix_bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix_bits);
    return (address.to_v4().to_uint() & mask) == (range.base.to_v4().to_uint() & mask);
  }
  const auto a = address.to_v6().to_bytes();
  const auto b = range.base.to_v6().to_bytes();
  const unsigned whole = range.prefix_bits / 8;
  const unsigned rest = range.prefix_bits % 8;
  if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
  // Needed before the partial byte is read: for /128 whole is 16, one past the last byte.
  if (rest == 0) return true;
  // For fe80::/10 whole is 1 and rest is 2, so the mask is 0xC0 and second bytes 0x80 to 0xBF
  // match.
  const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (a[whole] & mask) == (b[whole] & mask);
}

bool proxy_name_in_domain(std::string_view name, std::string_view domain) {
  if (domain.starts_with('.')) domain.remove_prefix(1);
  domain = without_trailing_dot(domain);
  if (name.empty() || domain.empty()) return false;
  if (name == domain) return true;
  // The character before the suffix must be a dot, so "badexample.com" is not in "example.com"
  // while "a.example.com" is.
  return name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.';
}

bool proxy_wildcard_match(std::string_view pattern, std::string_view text) {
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
      // On a mismatch the last star takes one more character and matching resumes after it. With
      // "*.local" and "a.b.local" the first dot matches, "b" fails against "l", and the star grows
      // until it covers "a.b". Going back to an earlier star could gain nothing, so one position
      // is enough.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool proxy_loopback_host(const ProxyMatchHost& host) {
  // When there is an address it alone decides; the name is not looked at.
  if (host.address) return host.address->is_loopback();
  return host.name == "localhost" || host.name.ends_with(".localhost");
}

bool bypasses_proxy(std::string_view host_text, std::string_view no_proxy) {
  const ProxyMatchHost host = proxy_match_host(host_text);
  std::size_t start = 0;
  // The last entry sets start to size + 1, which ends the loop. An empty list or a trailing comma
  // gives one empty entry, which is skipped.
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find(',', start);
    if (end == std::string_view::npos) end = no_proxy.size();
    const std::string entry = lower_ascii(trim_ascii_space(no_proxy.substr(start, end - start)));
    start = end + 1;
    if (entry == "*") return true;
    if (entry.empty()) continue;
    // An address host is compared as an address: as text, "1.2.3" would end "10.1.2.3".
    if (host.address) {
      if (entry.find('/') != std::string::npos) {
        const auto range = proxy_address_range(entry);
        // A range that does not parse matches nothing, and the walk goes on to the next entry.
        if (range && proxy_range_holds(*range, *host.address)) return true;
      } else if (const auto address = proxy_address_literal(entry); address && *address == *host.address) {
        return true;
      }
      continue;
    }
    if (proxy_name_in_domain(host.name, entry)) return true;
  }
  return false;
}

}  // namespace keldo::transport
