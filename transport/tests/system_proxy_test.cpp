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
    std::optional<std::string> no_proxy = std::nullopt;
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
      // The exceptions list, matched as a NO_PROXY list.
      {"exception: the host", secure_proxy({{"ExceptionsList", Texts{"relay.example.com"}}})},
      {"exception: the host in other case", secure_proxy({{"ExceptionsList", Texts{"Relay.EXAMPLE.com"}}})},
      {"exception: another host", secure_proxy({{"ExceptionsList", Texts{"other.example.com"}}}), used},
      {"exception: a suffix that is no domain", secure_proxy({{"ExceptionsList", Texts{"example.com"}}}), used, "relay.badexample.com"},
      {"exception: *.domain", secure_proxy({{"ExceptionsList", Texts{"*.local", "*.example.com"}}})},
      {"exception: *.domain names the domain", secure_proxy({{"ExceptionsList", Texts{"*.example.com"}}}), {}, "example.com"},
      {"exception: .domain", secure_proxy({{"ExceptionsList", Texts{".example.com"}}})},
      {"exception: *", secure_proxy({{"ExceptionsList", Texts{"*"}}})},
      {"exception with blanks", secure_proxy({{"ExceptionsList", Texts{"  relay.example.com "}}})},
      {"exception: another wildcard", secure_proxy({{"ExceptionsList", Texts{"relay.*.com", "re*"}}}), used},
      {"exception: an address range", secure_proxy({{"ExceptionsList", Texts{"169.254/16", "10.0.0.0/8"}}}), used, "10.1.2.3"},
      {"exception: an address", secure_proxy({{"ExceptionsList", Texts{"10.1.2.3"}}}), {}, "10.1.2.3"},
      {"exception with a comma is not split",
       secure_proxy({{"ExceptionsList", Texts{"other.example.com,relay.example.com"}}}), used},
      {"exceptions empty", secure_proxy({{"ExceptionsList", Texts{"", " "}}}), used},
      {"exceptions as text", secure_proxy({{"ExceptionsList", "relay.example.com"}}), used},
      {"exceptions of another type", secure_proxy({{"ExceptionsList", std::monostate{}}}), used},
      // Simple host names.
      {"simple host excluded", secure_proxy({{"ExcludeSimpleHostnames", ON}}), {}, "relay"},
      {"simple host not excluded", secure_proxy({{"ExcludeSimpleHostnames", std::int64_t{0}}}), used, "relay"},
      {"simple host, switch absent", secure_proxy(), used, "relay"},
      {"simple host, switch as text", secure_proxy({{"ExcludeSimpleHostnames", "1"}}), used, "relay"},
      {"dotted host with simple hosts excluded", secure_proxy({{"ExcludeSimpleHostnames", ON}}), used},
      {"IPv6 host with simple hosts excluded", secure_proxy({{"ExcludeSimpleHostnames", ON}}), used, "fd00::2"},
      // Loopback hosts never go through the system proxy.
      {"localhost", secure_proxy(), {}, "LocalHost"},
      {"a .localhost name", secure_proxy(), {}, "relay.localhost"},
      {"127.0.0.1", secure_proxy(), {}, "127.0.0.1"},
      {"127.3.2.1", secure_proxy(), {}, "127.3.2.1"},
      {"::1", secure_proxy(), {}, "::1"},
      {"not loopback", secure_proxy(), used, "128.0.0.1"},
      // The NO_PROXY variable applies as well.
      {"NO_PROXY names the host", secure_proxy(), {}, "relay.example.com", "example.com"},
      {"NO_PROXY names another host", secure_proxy(), used, "relay.example.com", "other.example.com"},
      {"NO_PROXY after exceptions",
       secure_proxy({{"ExceptionsList", Texts{"other.example.com"}}}), {}, "relay.example.com", "relay.example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_https_proxy_for(c.host, c.settings, c.no_proxy), c.proxy) << c.what;
  }
}

TEST(SystemProxy, TheProxyVariablesComeFirst) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> proxy;
    bool reads_system;
  };
  const std::string system = "http://proxy.corp:3128";
  const Case cases[] = {
      {{}, system, true},
      {{{"HTTPS_PROXY", "http://env.proxy:1"}}, "http://env.proxy:1", false},
      {{{"https_proxy", "http://env.proxy:1"}}, "http://env.proxy:1", false},
      {{{"ALL_PROXY", "http://env.proxy:1"}}, "http://env.proxy:1", false},
      {{{"all_proxy", "http://env.proxy:1"}}, "http://env.proxy:1", false},
      // The variable names the proxy, NO_PROXY bypasses it: direct, never the system proxy instead.
      {{{"HTTPS_PROXY", "http://env.proxy:1"}, {"NO_PROXY", "example.com"}}, std::nullopt, false},
      // HTTP_PROXY serves plain http only, so the system settings still decide.
      {{{"HTTP_PROXY", "http://env.proxy:1"}}, system, true},
      {{{"HTTPS_PROXY", ""}}, system, true},
      {{{"NO_PROXY", "relay.example.com"}}, std::nullopt, true},
      {{{"no_proxy", "*"}}, std::nullopt, true},
      {{{"NO_PROXY", "other.example.com"}}, system, true},
  };
  for (const auto& c : cases) {
    int reads = 0;
    const auto proxy = https_proxy_for("relay.example.com", env_of(c.env), [&]() -> std::optional<ProxySettings> {
      ++reads;
      return secure_proxy();
    });
    const std::string what = testing::PrintToString(c.env);
    EXPECT_EQ(proxy, c.proxy) << what;
    EXPECT_EQ(reads, c.reads_system ? 1 : 0) << what;
  }
  // No system settings (every platform but macOS, or a store that cannot be reached): direct.
  EXPECT_EQ(https_proxy_for("relay.example.com", env_of({}), [] { return std::optional<ProxySettings>(); }),
            std::nullopt);
  EXPECT_EQ(https_proxy_for("relay.example.com", env_of({{"NO_PROXY", "x"}}), read_system_proxy_settings),
            std::nullopt);
}

}  // namespace
}  // namespace keldo::transport
