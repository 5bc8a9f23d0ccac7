#pragma once
// The system proxy settings of macOS (the SystemConfiguration dynamic store's proxy dictionary) and the
// proxy they give an https request of room creation. Only reading the store is macOS code; the mapping is
// plain C++ on every platform. The relay WebSocket never uses a proxy.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace keldo::transport {

// One value of the proxy dictionary: a number (CFNumber, or CFBoolean as 0 or 1), a text (CFString), a
// list of texts (CFArray; elements that are no text are left out), or std::monostate for a value of any
// other type. A key the store does not hold is absent from the map.
using ProxySettingValue = std::variant<std::monostate, std::int64_t, std::string, std::vector<std::string>>;
using ProxySettings = std::map<std::string, ProxySettingValue, std::less<>>;

// The proxy dictionary of the dynamic store; nothing off macOS or when the store cannot be reached.
std::optional<ProxySettings> read_system_proxy_settings();

// The proxy URL ("http://host:port", for an HTTP CONNECT tunnel) that the system settings give an https
// request to host (a name or an IP literal, IPv6 with or without brackets), or nothing for a direct
// connection. Only the secure web proxy applies:
// - HTTPSEnable must be a non-zero number and HTTPSProxy a host name or IP literal, else nothing;
// - HTTPSPort is the port; when it is absent, not a number or outside 1..65535, the port is 80, as for a
//   proxy address without a port;
// - a loopback host (a proxy would reach its own), a host without a dot when ExcludeSimpleHostnames is a
//   non-zero number, and a host that an entry of ExceptionsList names go direct. An entry is "*" (every
//   host), or names addresses: an address range ("10.0.0.0/8", its short form "10/8", "fe80::/10"), one
//   address, or an IPv4 pattern with "*" ("192.168.*"); these apply to IP-literal hosts only, an IPv4-mapped
//   IPv6 host counting as its IPv4 address. Or it names host names: a name, a domain with its hosts
//   ("*.domain" or ".domain"), or a pattern in which "*" stands for any run of characters ("example.*",
//   "relay.*.com"); these never match an IP-literal host. A malformed range is left out.
//   A host name and a name entry are compared without one trailing dot, so "localhost." is loopback.
// Keys that are absent or of another type count as not set; no content makes it fail.
std::optional<std::string> system_https_proxy_for(const std::string& host, const ProxySettings& settings);

}  // namespace keldo::transport
