#pragma once
// How proxy settings name the hosts that go direct: the NO_PROXY list of the proxy variables and the
// exceptions list of the macOS settings. Both compare a host given as an IP address as an address (one
// address or a range), never as text, and a host name by its labels, a trailing dot ignored.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace keldo::transport {

// The text without the ASCII white space around it.
std::string_view trim_ascii_space(std::string_view text);

// A host as the matching sees it: the name lower-cased, without IPv6 brackets and without one trailing dot
// ("relay.example.com." is the same host), and its address when it is an IP literal, an IPv4-mapped IPv6
// address taken as its IPv4 address (the connection goes to that IPv4 host).
struct ProxyMatchHost {
  std::string name;
  std::optional<boost::asio::ip::address> address;
};
ProxyMatchHost proxy_match_host(std::string_view host);

// The text as an IP address (IPv6 also in brackets), an IPv4-mapped IPv6 address as its IPv4 address.
std::optional<boost::asio::ip::address> proxy_address_literal(std::string_view text);

// "address/bits" (IPv4 or IPv6), with an IPv4 address that may have fewer than four parts, the missing ones
// zero ("169.254/16"). Nothing for anything else, a prefix longer than the address included.
struct ProxyAddressRange {
  boost::asio::ip::address base;
  unsigned prefix_bits = 0;
};
std::optional<ProxyAddressRange> proxy_address_range(std::string_view text);
bool proxy_range_holds(const ProxyAddressRange& range, const boost::asio::ip::address& address);

// Whether the lower-case name is the domain or one of its hosts; the domain may start with "." and end with
// one dot, which are ignored. Neither may be empty.
bool proxy_name_in_domain(std::string_view name, std::string_view domain);

// Whether pattern, in which "*" stands for any run of characters, is the whole of text.
bool proxy_wildcard_match(std::string_view pattern, std::string_view text);

// A loopback address, "localhost" or a name under "localhost.".
bool proxy_loopback_host(const ProxyMatchHost& host);

// Whether a NO_PROXY list names host. The list is comma-separated, blanks around entries and case ignored.
// "*" names every host. For a host given as an IP address, an entry names it when it is the same address
// (IPv6 with or without brackets) or a range that holds it ("10.0.0.0/8", "fe80::/10"); for a host name,
// when the entry is the name or a domain above it, with or without a leading dot.
bool bypasses_proxy(std::string_view host, std::string_view no_proxy);

}  // namespace keldo::transport
