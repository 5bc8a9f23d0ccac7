// The system proxy settings of macOS as the https client reads them: which proxy a dictionary of the dynamic
// store gives a host, and when the proxy variables take precedence.
#include "transport/system_proxy.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>

#include "transport/https_client.h"
#include "transport/tests/relay_test_support.h"

namespace keldo::transport {
namespace {

using test::env_of;
using Texts = std::vector<std::string>;
constexpr std::int64_t ON = 1;

// The secure web proxy as the system writes it, changed or without some keys.
ProxySettings secure_proxy(ProxySettings changes = {}, std::initializer_list<const char*> removed = {}) {
  ProxySettings out{{"HTTPSEnable", ON}, {"HTTPSProxy", "proxy.corp"}, {"HTTPSPort", std::int64_t{3128}}};
  for (auto& [key, value] : changes) out.insert_or_assign(key, value);
  for (const char* key : removed) out.erase(key);
  return out;
}

TEST(SystemProxy, FromTheProxyDictionary) {
  struct Case {
    const char* what;
    ProxySettings settings;
    std::optional<std::string> proxy = std::nullopt;  // nothing: a direct connection
    std::string host = "relay.example.com";
  };
  const std::string used = "http://proxy.corp:3128";
  const Case cases[] = {
      {"nothing set", {}},
      {"HTTPS on", secure_proxy(), used},
      {"HTTPS off", secure_proxy({{"HTTPSEnable", std::int64_t{0}}})},
      {"HTTPS switch absent", secure_proxy({}, {"HTTPSEnable"})},
      {"HTTPS switch as text", secure_proxy({{"HTTPSEnable", "1"}})},
      {"HTTPS switch of another type", secure_proxy({{"HTTPSEnable", std::monostate{}}})},
      {"any non-zero number is on", secure_proxy({{"HTTPSEnable", std::int64_t{-1}}}), used},
      // Only the secure web proxy serves https.
      {"web proxy only",
       {{"HTTPEnable", ON}, {"HTTPProxy", "web.corp"}, {"HTTPPort", std::int64_t{8080}}}},
      {"web and secure proxies", secure_proxy({{"HTTPEnable", ON}, {"HTTPProxy", "web.corp"}}), used},
      // The host.
      {"host absent", secure_proxy({}, {"HTTPSProxy"})},
      {"host empty", secure_proxy({{"HTTPSProxy", ""}})},
      {"host a number", secure_proxy({{"HTTPSProxy", std::int64_t{10}}})},
      {"host a list", secure_proxy({{"HTTPSProxy", Texts{"proxy.corp"}}})},
      {"host with blanks around", secure_proxy({{"HTTPSProxy", " proxy.corp\t"}}), used},
      {"host with a user part", secure_proxy({{"HTTPSProxy", "user:pw@proxy.corp"}})},
      {"host with a scheme", secure_proxy({{"HTTPSProxy", "http://proxy.corp"}})},
      {"host with a port", secure_proxy({{"HTTPSProxy", "proxy.corp:8080"}})},
      {"host with a path", secure_proxy({{"HTTPSProxy", "proxy.corp/x"}})},
      {"IPv4 host", secure_proxy({{"HTTPSProxy", "10.0.0.8"}}), "http://10.0.0.8:3128"},
      {"IPv6 host", secure_proxy({{"HTTPSProxy", "fd00::8"}}), "http://[fd00::8]:3128"},
      {"IPv6 host in brackets", secure_proxy({{"HTTPSProxy", "[fd00::8]"}}), "http://[fd00::8]:3128"},
      {"not an IPv6 host", secure_proxy({{"HTTPSProxy", "fd00::zz"}})},
      // The port: 80 when the setting gives none that can be used.
      {"port absent", secure_proxy({}, {"HTTPSPort"}), "http://proxy.corp:80"},
      {"port as text", secure_proxy({{"HTTPSPort", "3128"}}), "http://proxy.corp:80"},
      {"port of another type", secure_proxy({{"HTTPSPort", std::monostate{}}}), "http://proxy.corp:80"},
      {"port 0", secure_proxy({{"HTTPSPort", std::int64_t{0}}}), "http://proxy.corp:80"},
      {"port -443", secure_proxy({{"HTTPSPort", std::int64_t{-443}}}), "http://proxy.corp:80"},
      {"port 65536", secure_proxy({{"HTTPSPort", std::int64_t{65536}}}), "http://proxy.corp:80"},
      {"port 1", secure_proxy({{"HTTPSPort", std::int64_t{1}}}), "http://proxy.corp:1"},
      {"port 65535", secure_proxy({{"HTTPSPort", std::int64_t{65535}}}), "http://proxy.corp:65535"},
      {"exceptions list", secure_proxy({{"ExceptionsList", Texts{"relay.example.com"}}})},
      {"exceptions as text", secure_proxy({{"ExceptionsList", "relay.example.com"}}), used},
      {"exceptions of another type", secure_proxy({{"ExceptionsList", std::monostate{}}}), used},
      // Simple host names.
      {"simple host excluded", secure_proxy({{"ExcludeSimpleHostnames", ON}}), {}, "relay"},
      {"simple host not excluded", secure_proxy({{"ExcludeSimpleHostnames", std::int64_t{0}}}), used, "relay"},
      {"simple host, switch absent", secure_proxy(), used, "relay"},
      {"simple host, switch as text", secure_proxy({{"ExcludeSimpleHostnames", "1"}}), used, "relay"},
      {"simple host with its trailing dot", secure_proxy({{"ExcludeSimpleHostnames", ON}}), {}, "relay."},
      {"dotted host with simple hosts excluded", secure_proxy({{"ExcludeSimpleHostnames", ON}}), used},
      {"IPv6 host with simple hosts excluded", secure_proxy({{"ExcludeSimpleHostnames", ON}}), used, "fd00::2"},
      // Loopback hosts never go through the system proxy.
      {"localhost", secure_proxy(), {}, "LocalHost"},
      {"a .localhost name", secure_proxy(), {}, "relay.localhost"},
      {"localhost with its trailing dot", secure_proxy(), {}, "localhost."},
      {"a .localhost name with its trailing dot", secure_proxy(), {}, "relay.LOCALHOST."},
      {"not a .localhost name", secure_proxy(), used, "relaylocalhost"},
      {"127.0.0.1", secure_proxy(), {}, "127.0.0.1"},
      {"127.3.2.1", secure_proxy(), {}, "127.3.2.1"},
      {"::1", secure_proxy(), {}, "::1"},
      {"[::1]", secure_proxy(), {}, "[::1]"},
      {"::ffff:127.0.0.1", secure_proxy(), {}, "::ffff:127.0.0.1"},
      {"not loopback", secure_proxy(), used, "128.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_https_proxy_for(c.host, c.settings), c.proxy) << c.what;
  }
}

// Which hosts an ExceptionsList sends direct. Address entries (one address, a range, an IPv4 pattern with
// "*") apply to IP-literal hosts only, name entries to names only.
TEST(SystemProxy, ExceptionsList) {
  struct Case {
    Texts exceptions;
    std::string host;
    bool direct;
  };
  const Case cases[] = {
      // Names and domains, as a NO_PROXY list has them.
      {{"relay.example.com"}, "relay.example.com", true},
      {{"Relay.EXAMPLE.com"}, "relay.example.com", true},
      {{"other.example.com"}, "relay.example.com", false},
      {{"example.com"}, "relay.badexample.com", false},
      {{"*.local", "*.example.com"}, "relay.example.com", true},
      {{"*.example.com"}, "example.com", true},
      {{".example.com"}, "relay.example.com", true},
      {{"*"}, "relay.example.com", true},
      {{"*"}, "10.1.2.3", true},
      {{"  relay.example.com "}, "relay.example.com", true},
      // "*" anywhere in a name entry stands for any run of characters.
      {{"relay.*.com"}, "relay.example.com", true},
      {{"relay.*.com"}, "relay.a.b.com", true},
      {{"relay.*.com"}, "relay.example.org", false},
      {{"example.*"}, "example.com", true},
      {{"example.*"}, "relay.example.com", false},
      {{"re*"}, "relay.example.com", true},
      {{"*lay.example.com"}, "relay.example.com", true},
      {{"*.example.*"}, "relay.example.com", true},
      {{"*.example.*"}, "example.com", false},
      {{"RELAY.*.COM"}, "Relay.Example.com", true},
      {{"relay.*"}, "fe80::1", false},
      {{"*.*"}, "10.1.2.3", false},  // no digit: a name pattern, and names never match an address
      // A trailing dot, on the host or the entry, changes nothing.
      {{"relay.example.com"}, "relay.example.com.", true},
      {{"relay.example.com."}, "relay.example.com", true},
      {{"example.com"}, "relay.example.com.", true},
      {{"*.example.com"}, "relay.example.com.", true},
      {{"relay.*.com"}, "relay.example.com.", true},
      {{"relay.example.com"}, "relay.example.com..", false},
      {{"other.example.com,relay.example.com"}, "relay.example.com", false},  // not split at the comma
      {{"", " "}, "relay.example.com", false},
      // One address.
      {{"10.1.2.3"}, "10.1.2.3", true},
      {{"10.1.2.4"}, "10.1.2.3", false},
      {{"fe80::1"}, "fe80:0::1", true},
      {{"[fe80::1]"}, "fe80::1", true},
      {{"fe80::1"}, "[fe80::1]", true},
      {{"1.2.3"}, "10.1.2.3", false},  // a name entry, though it ends the address
      {{"1.2.3"}, "a.1.2.3", true},
      // IPv4 ranges, in full and in the short form.
      {{"*.local", "169.254/16"}, "169.254.169.254", true},  // the system's default list
      {{"*.local", "169.254/16"}, "169.255.0.1", false},
      {{"*.local", "169.254/16"}, "printer.local", true},
      {{"10/8"}, "10.200.3.4", true},
      {{"10/8"}, "11.0.0.1", false},
      {{"10.0.0.0/8"}, "10.1.2.3", true},
      {{"10.0.0.0/8"}, "9.255.255.255", false},
      {{"192.168.1.0/24"}, "192.168.1.255", true},
      {{"192.168.1.0/24"}, "192.168.2.0", false},
      {{"172.16/12"}, "172.31.255.1", true},
      {{"172.16/12"}, "172.32.0.1", false},
      {{"10.9.9.9/8"}, "10.1.2.3", true},  // host bits of the base are ignored
      {{"10.1.2.3/32"}, "10.1.2.3", true},
      {{"10.1.2.3/32"}, "10.1.2.4", false},
      {{"0/0"}, "203.0.113.9", true},
      {{"0.0.0.0/0"}, "fd00::1", false},
      {{"10/8"}, "::ffff:10.1.2.3", true},  // an IPv4-mapped host is its IPv4 address
      {{"10/8", "10.0.0.0/8"}, "10.example.com", false},
      // IPv6 prefixes.
      {{"fe80::/10"}, "fe80::1", true},
      {{"fe80::/10"}, "febf:ffff::1", true},
      {{"fe80::/10"}, "fec0::1", false},
      {{"fe80::/10"}, "[fe80::1]", true},
      {{"2001:db8::/32"}, "2001:db8:ffff::1", true},
      {{"2001:db8::/32"}, "2001:db9::1", false},
      {{"2001:db8::1/128"}, "2001:db8::1", true},
      {{"2001:db8::1/128"}, "2001:db8::2", false},
      {{"::/0"}, "10.1.2.3", false},
      {{"::/0"}, "2001:db8::1", true},
      // "*" in an IPv4 pattern stands for any run of characters.
      {{"192.168.*"}, "192.168.7.8", true},
      {{"192.168.*"}, "192.169.7.8", false},
      {{"192.168.*"}, "192.168.example.com", false},
      {{"10.*.*.1"}, "10.5.6.1", true},
      {{"10.*.*.1"}, "10.5.6.2", false},
      {{"192.168.1.*"}, "192.168.10.1", false},
      {{"1*"}, "1::1", false},
      {{"fe80::*"}, "fe80::1", false},  // IPv6 takes a prefix, not a pattern
      // Malformed ranges are left out; the entries after them still count.
      {{"10.1.2.3/33"}, "10.1.2.3", false},
      {{"fe80::1/129"}, "fe80::1", false},
      {{"1.2.3/x"}, "1.2.3.4", false},
      {{"1.2.3/x"}, "a.1.2.3", false},
      {{"10/", "/8", "10/8/8", "10/-8", "10/ 8", "10/1000", "256/8", "1.2.3.4.5/8", "10..1/8", "010/8", "0x0a/8",
        "10.*/8"},
       "10.1.2.3", false},
      {{"fe80/10", "fe80::%1/10", "[fe80::]/10", "fe80::/1x"}, "fe80::1", false},
      {{"10.0.0.0/33", "10/8"}, "10.1.2.3", true},
  };
  for (const auto& c : cases) {
    const auto proxy = system_https_proxy_for(c.host, secure_proxy({{"ExceptionsList", c.exceptions}}));
    EXPECT_EQ(proxy, c.direct ? std::nullopt : std::optional<std::string>("http://proxy.corp:3128"))
        << testing::PrintToString(c.exceptions) << " " << c.host;
  }
}

// Which hosts a NO_PROXY list sends direct. A host given as an IP address is compared as an address, one
// address or a range; a host name by its labels.
TEST(ProxyVariables, NoProxyEntries) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool direct;
  };
  const Case cases[] = {
      // Names and domains.
      {"relay.example.com", "relay.example.com", true},
      {"example.com", "relay.example.com", true},
      {".example.com", "relay.example.com", true},
      {".example.com", "example.com", true},
      {"xample.com", "relay.example.com", false},
      {"relay.example.com", "example.com", false},
      {"other.org, EXAMPLE.com", "relay.example.com", true},
      {" , ,", "relay.example.com", false},
      {"*", "relay.example.com", true},
      {"*", "10.1.2.3", true},
      {"1.2.3", "a.1.2.3", true},  // a name entry, for a name
      {"10.0.0.0/8", "10.example.com", false},
      // A trailing dot, on the host or the entry, changes nothing.
      {"relay.example.com", "relay.example.com.", true},
      {"example.com.", "relay.example.com", true},
      {".example.com.", "relay.example.com.", true},
      {"localhost", "localhost.", true},
      // One address: the same address, not the same text nor its end.
      {"1.2.3", "10.1.2.3", false},
      {"0.1.2.3", "10.1.2.3", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.30", "10.1.2.3", false},
      {"fe80:0::1", "fe80::1", true},
      {"[fe80::1]", "fe80::1", true},
      {"fe80::1", "[fe80::1]", true},
      {"::1", "1::1", false},
      {"10.1.2.3", "::ffff:10.1.2.3", true},  // an IPv4-mapped host is its IPv4 address
      // Ranges.
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"other.org,192.168.0.0/16", "192.168.7.8", true},
      {"192.168.0.0/16", "192.169.0.1", false},
      {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.0", false},
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.3/32", "10.1.2.4", false},
      {"10.9.9.9/8", "10.1.2.3", true},  // host bits of the base are ignored
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "fd00::1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"10/8", "10.1.2.3", true},  // the short form, as the macOS exceptions have it
      {"fe80::/10", "febf:ffff::1", true},
      {"fe80::/10", "fec0::1", false},
      {"2001:db8::/32", "[2001:db8:ffff::1]", true},
      {"::/0", "10.1.2.3", false},
      // Malformed ranges name nothing; the entries after them still count.
      {"10.1.2.3/33, 10.0.0.0/x, 10.0.0.0/, /8, 10.0.0.0/8/8, 256.0.0.0/8, fe80::%1/10", "10.1.2.3", false},
      {"10.1.2.3/33, 10.1.2.3", "10.1.2.3", true},
  };
  const std::string proxy = "http://env.proxy:1";
  for (const auto& c : cases) {
    const auto used = https_proxy_for(c.host, env_of({{"HTTPS_PROXY", proxy}, {"NO_PROXY", c.no_proxy}}),
                                      [] { return std::optional<ProxySettings>(); });
    EXPECT_EQ(used, c.direct ? std::nullopt : std::optional<std::string>(proxy)) << c.no_proxy << " " << c.host;
  }
}

// An environment that keeps empty values, so that their handling is the proxy selection's own.
EnvLookup env_with_empties(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SystemProxy, TheProxyVariablesComeFirst) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> proxy;
    bool reads_system;
  };
  const std::string system = "http://proxy.corp:3128";
  const std::string env = "http://env.proxy:1";
  const std::string env2 = "http://env.proxy:2";
  const std::string get = "GET";
  const std::optional<std::string> direct;
  std::vector<Case> cases = {
      {{}, system, true},
      {{{"REQUEST_METHOD", get}}, system, true},
      // Each variable alone: set, it decides and the system settings are not read.
      {{{"HTTPS_PROXY", env}}, env, false},
      {{{"https_proxy", env}}, env, false},
      {{{"ALL_PROXY", env}}, env, false},
      {{{"all_proxy", env}}, env, false},
      {{{"HTTP_PROXY", env}}, direct, false},  // it serves no https request
      {{{"http_proxy", env}}, direct, false},
      {{{"NO_PROXY", "other.example.com"}}, direct, false},  // it only exempts hosts
      {{{"no_proxy", "other.example.com"}}, direct, false},
      {{{"NO_PROXY", "relay.example.com"}}, direct, false},
      // With REQUEST_METHOD, HTTP_PROXY does not count; the others do.
      {{{"REQUEST_METHOD", get}, {"HTTP_PROXY", env}}, system, true},
      {{{"REQUEST_METHOD", get}, {"http_proxy", env}}, system, true},
      {{{"REQUEST_METHOD", get}, {"HTTPS_PROXY", env}}, env, false},
      {{{"REQUEST_METHOD", get}, {"https_proxy", env}}, env, false},
      {{{"REQUEST_METHOD", get}, {"ALL_PROXY", env}}, env, false},
      {{{"REQUEST_METHOD", get}, {"all_proxy", env}}, env, false},
      {{{"REQUEST_METHOD", get}, {"NO_PROXY", "other.example.com"}}, direct, false},
      {{{"REQUEST_METHOD", get}, {"no_proxy", "other.example.com"}}, direct, false},
      // Together.
      {{{"HTTPS_PROXY", env}, {"ALL_PROXY", env2}}, env, false},
      {{{"https_proxy", env}, {"all_proxy", env2}}, env, false},
      {{{"HTTPS_PROXY", env}, {"https_proxy", env2}}, env, false},
      {{{"ALL_PROXY", env}, {"all_proxy", env2}}, env, false},
      {{{"HTTP_PROXY", env2}, {"ALL_PROXY", env}}, env, false},
      {{{"HTTP_PROXY", env2}, {"HTTPS_PROXY", env}}, env, false},
      {{{"HTTPS_PROXY", env}, {"NO_PROXY", "example.com"}}, direct, false},
      {{{"HTTPS_PROXY", env}, {"no_proxy", "*"}}, direct, false},
      {{{"ALL_PROXY", env}, {"NO_PROXY", "other.example.com"}}, env, false},
      // An empty value is no value: the next name is read, and with none left the system settings decide.
      {{{"HTTPS_PROXY", ""}, {"https_proxy", env}}, env, false},
      {{{"HTTPS_PROXY", ""}, {"ALL_PROXY", env}}, env, false},
      {{{"NO_PROXY", ""}, {"no_proxy", "relay.example.com"}}, direct, false},
      {{{"NO_PROXY", ""}, {"HTTPS_PROXY", env}}, env, false},
      {{{"REQUEST_METHOD", ""}, {"HTTP_PROXY", env}}, direct, false},
      {{{"REQUEST_METHOD", ""}}, system, true},
      // Values are taken without the blanks around them, and a blank one is no value either.
      {{{"HTTPS_PROXY", " \t" + env + " \n"}}, env, false},
      {{{"HTTPS_PROXY", " "}, {"ALL_PROXY", env}}, env, false},
      {{{"NO_PROXY", " "}, {"HTTPS_PROXY", env}}, env, false},
      {{{"NO_PROXY", " relay.example.com\t"}, {"HTTPS_PROXY", env}}, direct, false},
      {{{"REQUEST_METHOD", " "}, {"HTTP_PROXY", env}}, direct, false},
  };
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy",
                           "NO_PROXY", "no_proxy"}) {
    cases.push_back({{{name, ""}}, system, true});
    cases.push_back({{{name, " \t\r\n"}}, system, true});
  }
  for (const auto& c : cases) {
    int reads = 0;
    const auto read = [&]() -> std::optional<ProxySettings> {
      ++reads;
      return secure_proxy();
    };
    const auto proxy = https_proxy_for("relay.example.com", env_with_empties(c.env), read);
    const std::string what = testing::PrintToString(c.env);
    EXPECT_EQ(proxy, c.proxy) << what;
    EXPECT_EQ(reads, c.reads_system ? 1 : 0) << what;
  }
  // No system settings (every platform but macOS, or a store that cannot be reached): direct.
  EXPECT_EQ(https_proxy_for("relay.example.com", env_of({}), [] { return std::optional<ProxySettings>(); }),
            std::nullopt);
  EXPECT_EQ(https_proxy_for("relay.example.com", env_of({}), read_system_proxy_settings), std::nullopt);
}

}  // namespace
}  // namespace keldo::transport
