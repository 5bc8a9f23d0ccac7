// The network edge against the local relay over real TLS: room creation (with proxies and retries), the join
// address, connecting with back-off, the room list and frames through a room, and the relay's faults.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/transport_key.h"
#include "test/support/child_process.h"
#include "test/support/freed_blocks.h"
#include "transport/tests/relay_test_support.h"
#include "transport/noise_kk.h"
#include "transport/relay_socket.h"
#include "transport/websocket_client.h"
#include "transport/room_creation.h"
#include "transport/room_join.h"
#include "transport/tests/relay_test_support.h"
#include "transport/tls_trust.h"

namespace keldo::transport {
namespace {

namespace asio = boost::asio;
using keldo::test::LocalProxy;
using keldo::test::LocalRelay;
using test::env_of;
using Clock = std::chrono::steady_clock;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); }, asio::detached);
  io.run();
  return std::move(*result);
}

HostAddress host_of(const LocalRelay& relay) { return *HostAddress::parse(relay.host()); }

// A server whose process has stopped: its kernel completes TCP connections on 127.0.0.1 (up to the backlog)
// and takes what they send, but nothing ever answers.
class StalledListener {
 public:
  // Non-blocking through fcntl, which macOS has (it has no SOCK_NONBLOCK), so that connections() stops when
  // the queue is empty.
  StalledListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~StalledListener() { ::close(fd_); }
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The connections made so far (closed ones included): takes them out of the queue.
  int connections() {
    int count = 0;
    for (int fd; (fd = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(fd);
    return count;
  }

 private:
  int fd_;
  int port_ = 0;
};

// A set-up deadline short enough for tests (the release value stays 30 s), and long enough for a loaded
// machine, or an emulator, to finish a TLS handshake within it: the stalls after TLS must be reached.
struct ConnectDeadline {
  std::chrono::milliseconds duration;
  std::string text;  // as the errors show it
};
const ConnectDeadline TEST_CONNECT =
    std::getenv("KELDO_TEST_EMULATOR") != nullptr ? ConnectDeadline{std::chrono::seconds(3), "3s"}
                                                  : ConnectDeadline{std::chrono::seconds(1), "1s"};
test::ScopedEnv short_connect_timeout() {
  return test::ScopedEnv("KELDO_TEST_CONNECT_TIMEOUT_MS", std::to_string(TEST_CONNECT.duration.count()));
}

Result<RoomId, ExecutorError> create(const LocalRelay& relay, std::uint16_t n, std::string token, EnvLookup env = env_of({})) {
  return run(create_room(host_of(relay), *NumberOfParties::try_from(n), std::move(token), std::move(env)));
}

TEST(RoomCreation, CreatesARoomAndSendsTheBearerToken) {
  LocalRelay relay({"--token", "sesame"});
  auto room = create(relay, 3, "sesame");
  ASSERT_TRUE(room.has_value()) << room.error().display();
  auto requests = relay.command({{"cmd", "createRequests"}})["requests"];
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["rawAuthorization"], "Bearer sesame");

  // An empty token still sends the header, with nothing after "Bearer ".
  LocalRelay open_relay;
  ASSERT_TRUE(create(open_relay, 2, "").has_value());
  auto open_requests = open_relay.command({{"cmd", "createRequests"}})["requests"];
  EXPECT_EQ(open_requests[0]["rawAuthorization"], "Bearer ");
}

TEST(RoomCreation, RetriesServerErrorsWithDoublingWaits) {
  LocalRelay relay;
  relay.set_faults({{"createRoom", {{"failTimes", 2}, {"failStatus", 503}}}});
  const auto start = Clock::now();
  auto room = create(relay, 2, "t");
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(room.has_value()) << room.error().display();
  EXPECT_GE(elapsed, std::chrono::milliseconds(64 + 128));
  EXPECT_EQ(relay.command({{"cmd", "createRequests"}})["requests"].size(), 3u);
}

TEST(RoomCreation, GivesUpAfterNineServerErrors) {
  LocalRelay relay;
  relay.set_faults({{"createRoom", {{"failTimes", "Infinity"}, {"failStatus", 500}}}});
  const auto start = Clock::now();
  auto room = create(relay, 2, "t");
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(room.has_value());
  EXPECT_GE(elapsed, std::chrono::milliseconds(16320));
  EXPECT_EQ(relay.command({{"cmd", "createRequests"}})["requests"].size(), 9u);
  const std::string text = room.error().display();
  EXPECT_TRUE(text.starts_with("Failed creating a room: `Failed connecting to server: `Failed connecting to server: `"))
      << text;
  EXPECT_TRUE(text.ends_with("```")) << text;
  EXPECT_NE(text.find("500"), std::string::npos) << text;
}

TEST(RoomCreation, RefusalsCarryTheirTexts) {
  struct Case {
    nlohmann::json fault;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {{{"status", 404}}, "Failed creating a room: `Failed connecting to server: `Failed connecting to server: `HTTP status client error (404"},
      {{{"body", "0123456789abcdef0123456789abcdef\n"}},
       "Failed creating a room: `Failed parsing UUID response: `Odd number of digits``"},
      {{{"body", "\"0123456789abcdef0123456789abcdef\""}},
       "Failed creating a room: `Failed parsing UUID response: `Invalid string length, expected 32 characters, found: 34``"},
  };
  for (const auto& c : cases) {
    LocalRelay relay;
    relay.set_faults({{"createRoom", c.fault}});
    auto room = create(relay, 2, "t");
    ASSERT_FALSE(room.has_value()) << c.fault.dump();
    EXPECT_TRUE(room.error().display().starts_with(c.expected_prefix)) << room.error().display();
    // A client error is not retried.
    EXPECT_EQ(relay.command({{"cmd", "createRequests"}})["requests"].size(), 1u);
  }
}

TEST(RoomCreation, DecodesTheBodyByItsCharset) {
  LocalRelay relay;
  relay.set_faults({{"createRoom", {{"body", "0123456789ABCDEF0123456789ABCDEF"}, {"encoding", "utf16le-bom"}}}});
  auto room = create(relay, 2, "t");
  ASSERT_TRUE(room.has_value()) << room.error().display();
  EXPECT_EQ(format_uuid(*room), "0123456789abcdef0123456789abcdef");
}

TEST(RoomCreation, RefusedConnectionFailsAtOnce) {
  // A port nobody listens on: no retry for a transport failure. The trust store is built first, so that
  // only the request is timed.
  make_client_tls_context();
  const auto start = Clock::now();
  auto room = run(create_room(*HostAddress::parse("127.0.0.1:1"), *NumberOfParties::try_from(2), "t", env_of({})));
  ASSERT_FALSE(room.has_value());
  // No retry: a retry would wait 64 ms and more; the bound is loose for busy machines.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_TRUE(room.error().display().starts_with("Failed creating a room: `Failed connecting to server: `Failed connecting to server: `"));
}

TEST(RoomCreation, StalledServersFailTheRequestAtItsDeadline) {
  const auto deadline = short_connect_timeout();
  make_client_tls_context();
  StalledListener stalled;  // TCP accepted, TLS never answered
  LocalRelay silent;        // TLS answered, the request never
  silent.set_faults({{"silentAfterTls", true}});
  LocalRelay relay;
  StalledListener stalled_proxy;  // CONNECT never answered
  struct Case {
    std::string name;
    std::string host;
    EnvLookup env;
    std::function<std::size_t()> requests;
  };
  const Case cases[] = {
      {"stalled TCP", stalled.host(), env_of({}), [&] { return std::size_t(stalled.connections()); }},
      {"silent after TLS", silent.host(), env_of({}),
       [&] { return silent.command({{"cmd", "createRequests"}})["requests"].size(); }},
      {"stalled proxy", relay.host(), env_of({{"HTTPS_PROXY", "http://" + stalled_proxy.host()}}),
       [&] { return std::size_t(stalled_proxy.connections()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    auto room = run(create_room(*HostAddress::parse(c.host), *NumberOfParties::try_from(2), "t", c.env));
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(room.has_value());
    EXPECT_EQ(room.error().display(),
              "Failed creating a room: `Failed connecting to server: `Failed connecting to server: `Request timed out "
              "after " + TEST_CONNECT.text + "```");
    // One request, failed at its deadline and not retried; the bound is loose for busy machines.
    EXPECT_GE(elapsed, TEST_CONNECT.duration);
    EXPECT_LT(elapsed, TEST_CONNECT.duration + std::chrono::milliseconds(2000));
    EXPECT_EQ(c.requests(), 1u);
  }
}

TEST(RoomCreation, UsesTheProxyVariables) {
  struct Case {
    std::string name;
    bool via_proxy;
  };
  const Case cases[] = {{"ALL_PROXY", true}, {"all_proxy", true}, {"HTTPS_PROXY", true}, {"https_proxy", true},
                        {"HTTP_PROXY", false}, {"http_proxy", false}};
  LocalRelay relay;
  for (const auto& c : cases) {
    LocalProxy proxy("user:p@ss");
    const std::string url = "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
    auto room = create(relay, 2, "t", env_of({{c.name, url}}));
    ASSERT_TRUE(room.has_value()) << c.name << ": " << room.error().display();
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), c.via_proxy ? 1u : 0u) << c.name;
    if (c.via_proxy) {
      EXPECT_EQ(requests[0]["method"], "CONNECT");
      EXPECT_EQ(requests[0]["target"], relay.host());
      EXPECT_EQ(requests[0]["authorized"], true) << requests[0].dump();
    }
  }
}

TEST(RoomCreation, NoProxyBypasses) {
  struct Case {
    std::string no_proxy;
    bool via_proxy;
    std::string host = "localhost";  // the relay's host, its port added
  };
  const Case cases[] = {{"localhost", false}, {"example.com, localhost", false}, {"*", false},
                        {".localhost", false}, {"other.host", true}, {"calhost", true},
                        {" \tlocalhost ", false}, {"localhost.", false}, {"localhost", false, "localhost."},
                        // An address host is compared by address, not as the end of a text.
                        {"127.0.0.1", false, "127.0.0.1"}, {"27.0.0.1", true, "127.0.0.1"},
                        {"127.0.0.0/8", false, "127.0.0.1"}, {"127.0.0.2/31", true, "127.0.0.1"},
                        {"localhost", true, "127.0.0.1"}};
  LocalRelay relay;
  LocalProxy proxy;
  for (const auto& c : cases) {
    const auto before = proxy.requests().size();
    const std::string host = c.host + ":" + std::to_string(relay.port());
    auto room = run(create_room(*HostAddress::parse(host), *NumberOfParties::try_from(2), "t",
                                env_of({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                                        {"NO_PROXY", c.no_proxy}})));
    // The certificate names localhost and 127.0.0.1; a name with its trailing dot may fail its check.
    if (!c.host.ends_with('.')) {
      ASSERT_TRUE(room.has_value()) << c.no_proxy << ": " << room.error().display();
    }
    EXPECT_EQ(proxy.requests().size() - before, c.via_proxy ? 1u : 0u) << c.no_proxy << " " << host;
  }
}

// Basic proxy credentials are "user:password", also for a user without a password.
TEST(RoomCreation, ProxyCredentials) {
  struct Case {
    std::string userinfo;  // in the proxy address
    std::string expected;  // what the proxy demands
  };
  const Case cases[] = {{"user:p%40ss", "user:p@ss"}, {"user", "user:"}, {"user:", "user:"}, {"", ":"},
                        {"us%3Aer", "us:er:"}};  // an escaped colon is part of the user
  LocalRelay relay;
  for (const auto& c : cases) {
    LocalProxy proxy(c.expected);
    auto room = create(relay, 2, "t",
                       env_of({{"HTTPS_PROXY", "http://" + c.userinfo + "@127.0.0.1:" + std::to_string(proxy.port())}}));
    ASSERT_TRUE(room.has_value()) << c.userinfo << ": " << room.error().display();
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u) << c.userinfo;
    EXPECT_EQ(requests[0]["authorized"], true) << requests[0].dump();
  }
}

// Credentials are secrets: no freed block holds the bearer token, or a proxy's password, its "user:password"
// or their Base64, in any form, whether the request goes through the proxy, goes direct because NO_PROXY names
// the relay, or is retried. Each form is watched before the call, so no hold is needed.
TEST(RoomCreation, LeavesNoCredentialInFreedMemory) {
  if (!keldo::test::full_sweep_available()) GTEST_SKIP() << "the sweep needs every free seen: glibc without AddressSanitizer";
  // Long enough to be watched (a needle has 8 bytes at least), and distinct from anything else in the process.
  const std::string token = "tok-5b1e9d02c7f84a3e9c60d1b2a7f3e845";
  const std::string password = "pw-8f3a9c1e77d04b2b";
  const std::string user_password = "proxyuser:" + password;
  static constexpr char base64_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The test's own copies are made without a growth or a temporary that would free a partial copy unwiped:
  // such a block, handed out again during a watch, would show it there.
  std::string base64;
  base64.reserve((user_password.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < user_password.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(user_password[i]) << 16;
    if (i + 1 < user_password.size()) v |= static_cast<std::uint8_t>(user_password[i + 1]) << 8;
    if (i + 2 < user_password.size()) v |= static_cast<std::uint8_t>(user_password[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) {
      base64 += i + k <= user_password.size() ? base64_table[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  std::vector<std::string> relay_args;
  relay_args.reserve(2);
  relay_args.emplace_back("--token");
  relay_args.push_back(token);
  LocalRelay relay(std::move(relay_args));
  LocalProxy proxy(user_password);
  std::string proxy_url;
  proxy_url.reserve(64);
  proxy_url.append("http://proxyuser:").append(password).append("@127.0.0.1:").append(std::to_string(proxy.port()));
  const SecretString proxy_setting(std::string_view{proxy_url});
  struct Case {
    const char* what;
    std::map<std::string, SecretString> env;
    bool via_proxy;
    int server_errors;  // answered before the room is made: the token is sent again each time
  };
  const Case cases[] = {
      {"direct", {}, false, 0},
      {"direct, after two server errors", {}, false, 2},
      {"through the proxy", {{"HTTPS_PROXY", proxy_setting}}, true, 0},
      {"NO_PROXY names the relay", {{"HTTPS_PROXY", proxy_setting}, {"NO_PROXY", "localhost,127.0.0.1"}}, false, 0},
  };
  for (const Case& c : cases) {
    relay.set_faults({{"createRoom", {{"failTimes", c.server_errors}, {"failStatus", 503}}}});
    const auto proxied_before = proxy.requests().size();
    // The environment as the process has it: values that this test's own frees do not leave behind.
    auto held = std::make_shared<std::map<std::string, SecretString>>();
    for (const auto& [name, value] : c.env) held->emplace(name, value);
    EnvLookup env = [held](const char* name) -> std::optional<SecretString> {
      const auto it = held->find(name);
      if (it == held->end()) return std::nullopt;
      return it->second;
    };
    {
      keldo::test::SecretSweep sweep;
      sweep.watch("the bearer token", as_bytes(token));
      sweep.watch("the proxy's password", as_bytes(password));
      sweep.watch("the proxy's user and password", as_bytes(user_password));
      sweep.watch_text("their Base64", base64);
      sweep.watch_text("the proxy address", proxy_url);
      auto room = create(relay, 2, token, std::move(env));
      ASSERT_TRUE(room.has_value()) << c.what << ": " << room.error().display();
      EXPECT_GT(sweep.seen(), 0u) << c.what;
      EXPECT_EQ(sweep.hits(), 0u) << c.what << ":\n" << sweep.report();
    }
    EXPECT_EQ(proxy.requests().size() - proxied_before, c.via_proxy ? 1u : 0u) << c.what;
  }
}

// The relay address may carry user information, and it may hold a password: the error texts that show an
// address built from it leave it out. (The proxy address's texts are tested from JavaScript.)
TEST(RoomCreation, ErrorTextsShowNoUserInformation) {
  LocalRelay relay;
  relay.set_faults({{"createRoom", {{"status", 404}}}});
  const std::string port = std::to_string(relay.port());
  auto refused = run(create_room(*HostAddress::parse("user:secret@localhost:" + port), *NumberOfParties::try_from(2),
                                 "t", env_of({})));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().display().ends_with(" for url (https://localhost:" + port + "/create_room/2)```"))
      << refused.error().display();

  auto bad_port = run(create_room(*HostAddress::parse("user:secret@relay.example:99999"),
                                  *NumberOfParties::try_from(2), "t", env_of({})));
  ASSERT_FALSE(bad_port.has_value());
  EXPECT_EQ(bad_port.error().display(),
            "Failed creating a room: `Failed connecting to server: `Failed connecting to server: `Invalid URL: "
            "https://relay.example:99999/create_room/2```");

  auto join = run(WebSocketConnection::connect("wss://user:secret@relay.example:99999/join_room/ab"));
  ASSERT_FALSE(join.has_value());
  EXPECT_EQ(join.error().text, "Invalid WebSocket address: wss://relay.example:99999/join_room/ab");
}

TEST(RoomJoin, AddressLayout) {
  RoomId room{};
  room.bytes[0] = 0xAB;
  ByteArray<32> key{};
  key[31] = 0x01;
  const std::string url = join_room_url(*HostAddress::parse("user@relay.example:8443"), room, key,
                                        RoomJoinQuery{"ecdsa_sign", "ec", 1, 8192, "v1.0.3"});
  EXPECT_EQ(url,
            "wss://user@relay.example:8443/join_room/ab000000000000000000000000000000/"
            "0000000000000000000000000000000000000000000000000000000000000001?op=ecdsa_sign&s=ec&t=1&n=8192&v=v1.0.3");
}

struct Party {
  TransportKeypair keypair = generate_keypair();
};

// Joins the room as one party and returns the socket with the room list.
asio::awaitable<std::pair<std::unique_ptr<RelaySocket>, Result<RoomList, WsSetupError>>> join(std::string url) {
  auto connection = co_await connect_with_backoff(url);
  if (!connection) co_return std::pair{nullptr, Result<RoomList, WsSetupError>(fail(connection.error()))};
  auto socket = std::make_unique<RelaySocket>(std::move(*connection), co_await asio::this_coro::executor, room_wait_timeout());
  auto list = co_await receive_room_list(*socket);
  co_return std::pair{std::move(socket), std::move(list)};
}

// One party of a ring: joins, sends one byte to the next party's client and records the frame from the
// previous one. Which client is next is known only from the room list, so the ring is by key order.
struct RingOutcome {
  std::optional<RoomList> list;
  bool sent = false;
  std::string received;
  std::optional<ClientId> from;
};

asio::awaitable<void> ring_party(std::string url, ByteArray<32> next_key, std::uint8_t byte, RingOutcome& out) {
  auto joined = co_await join(std::move(url));
  if (!joined.second) co_return;
  out.list = *joined.second;
  RelaySocket& socket = *joined.first;
  std::optional<ClientId> next;
  for (const auto& [client, key] : out.list->clients) {
    if (key == next_key) next = client;
  }
  if (!next) co_return;
  std::map<PartyId, ClientId> clients;
  clients.emplace(PartyId{2}, *next);
  auto result = co_await send_frame(RelaySendingSide{socket, clients, out.list->own_id}, Bytes(1, byte), PartyId{2});
  out.sent = result.has_value();
  auto got = co_await socket.receive();
  if (auto* m = std::get_if<RelayMessage>(&got)) {
    out.received = to_hex(m->data);
    out.from = m->from;
  }
  co_await socket.close();
}

TEST(RelayConnection, PartiesJoinAndExchangeFrames) {
  for (std::uint16_t n : {2, 3, 5}) {
    LocalRelay relay;
    auto room = create(relay, n, "t");
    ASSERT_TRUE(room.has_value());
    std::vector<Party> parties(n);
    std::vector<RingOutcome> outcomes(n);
    asio::io_context io;
    for (std::uint16_t i = 0; i < n; ++i) {
      const std::string url = join_room_url(host_of(relay), *room, parties[i].keypair.public_key(),
                                            RoomJoinQuery{"ecdsa_keygen", "ec", n, n, "v1.0.3"});
      asio::co_spawn(io,
                     ring_party(url, parties[(i + 1) % n].keypair.public_key(), static_cast<std::uint8_t>(i), outcomes[i]),
                     asio::detached);
    }
    io.run();
    for (std::uint16_t i = 0; i < n; ++i) {
      const auto& out = outcomes[i];
      ASSERT_TRUE(out.list.has_value()) << "n=" << n << " party " << i;
      EXPECT_EQ(out.list->clients.size(), n);
      EXPECT_EQ(out.list->clients.at(out.list->own_id), parties[i].keypair.public_key());
      EXPECT_TRUE(out.sent);
      const std::uint16_t prev = (i + n - 1) % n;
      EXPECT_EQ(out.received, to_hex(Bytes(1, static_cast<std::uint8_t>(prev)))) << "n=" << n << " party " << i;
      ASSERT_TRUE(out.from.has_value());
      EXPECT_EQ(out.list->clients.at(*out.from), parties[prev].keypair.public_key());
    }
  }
}

// Joins and drops the connection at once, so that nothing is left running on the test's io_context.
asio::awaitable<Result<RoomList, WsSetupError>> join_and_drop(std::string url) {
  auto joined = co_await join(std::move(url));
  co_return std::move(joined.second);
}

// Two parties join a room under the given relay faults; the first party's outcome.
Result<RoomList, WsSetupError> join_alone(LocalRelay& relay) {
  auto room = create(relay, 2, "t");
  EXPECT_TRUE(room.has_value());
  Party me;
  Party other;
  asio::io_context io;
  std::optional<Result<RoomList, WsSetupError>> mine;
  std::optional<Result<RoomList, WsSetupError>> theirs;
  for (auto* party : {&me, &other}) {
    const std::string url = join_room_url(host_of(relay), *room, party->keypair.public_key(),
                                          RoomJoinQuery{"ecdsa_keygen", "ec", 2, 2, "v1.0.3"});
    auto& slot = party == &me ? mine : theirs;
    asio::co_spawn(io, [&slot, url]() -> asio::awaitable<void> { slot.emplace(co_await join_and_drop(url)); },
                   asio::detached);
  }
  io.run();
  return std::move(*mine);
}

TEST(RelayConnection, RoomListFaultsEndWithTheirErrors) {
  struct Case {
    nlohmann::json faults;
    std::string text;
  };
  const Case cases[] = {
      {{{"roomList", "unsorted"}}, "Failed to deserialize message: `Collection is not sorted`"},
      {{{"roomList", "truncated"}}, "Failed to deserialize message: `Out of bounds`"},
      {{{"roomList", "from-client"}}, "Received message from self"},
      {{{"closeAfterFrames", 0}}, "Socket closed too early"},
  };
  for (const auto& c : cases) {
    LocalRelay relay;
    relay.set_faults(c.faults);
    auto list = join_alone(relay);
    ASSERT_FALSE(list.has_value()) << c.faults.dump();
    EXPECT_EQ(list.error().display(), c.text) << c.faults.dump();
  }
  LocalRelay relay;
  relay.set_faults({{"roomList", "error-frame"}});
  auto list = join_alone(relay);
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().display().starts_with("Received an error message from the server: ")) << list.error().display();
}

// The largest message a relay may send is a Message frame with the largest Noise message (the room list is
// smaller). A message of that size is read (and refused by the frame decoder: 'A' is no frame kind); one byte
// more fails the WebSocket read, before the message is buffered.
TEST(RelayConnection, MessagesAboveTheLargestLegitimateFrameAreRefusedUnread) {
  ASSERT_EQ(message_frame_size(NoiseKk::MAX_MESSAGE_LEN), MAX_RELAY_MESSAGE_SIZE);
  ASSERT_LT(message_frame_size(3 + std::size_t{MAX_PARTIES} * 34), MAX_RELAY_MESSAGE_SIZE);
  for (const std::size_t size : {MAX_RELAY_MESSAGE_SIZE, MAX_RELAY_MESSAGE_SIZE + 1, std::size_t{60} << 20}) {
    SCOPED_TRACE(size);
    LocalRelay relay;
    relay.set_faults({{"roomList", {{"frame", std::string(size, 'A')}}}});
    // A room of one, so that no other client's leaving ends the room while the message is in flight.
    auto room = create(relay, 1, "t");
    ASSERT_TRUE(room.has_value());
    Party me;
    const std::string url = join_room_url(host_of(relay), *room, me.keypair.public_key(),
                                          RoomJoinQuery{"ecdsa_keygen", "ec", 1, 1, "v1.0.3"});
    auto list = run(join_and_drop(url));
    ASSERT_FALSE(list.has_value());
    const std::string text = list.error().display();
    if (size == MAX_RELAY_MESSAGE_SIZE) {
      EXPECT_TRUE(text.starts_with("Failed deserializing `WebSocketMessage`")) << text;
    } else {
      EXPECT_TRUE(text.starts_with("WebSocket read failed")) << text;
    }
  }
}

TEST(RelayConnection, SilentRelayTimesOut) {
  // Test builds may shorten the room wait; the release value stays 900 s.
  setenv("KELDO_TEST_ROOM_WAIT_TIMEOUT_MS", "400", 1);
  LocalRelay relay;
  relay.set_faults({{"silentAfterUpgrade", true}});
  const auto start = Clock::now();
  auto list = join_alone(relay);
  unsetenv("KELDO_TEST_ROOM_WAIT_TIMEOUT_MS");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().display(), "The operation has timed out");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
}

TEST(RelayConnection, RefusedUpgradeIsRetried) {
  LocalRelay relay;
  relay.set_faults({{"rejectUpgrade", {{"status", 404}, {"times", 1}}}});
  const auto start = Clock::now();
  auto list = join_alone(relay);
  ASSERT_TRUE(list.has_value()) << list.error().display();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(64));
}

// Every attempt fails, each in its own way, and the back-off gives up after nine: a refused connection at
// once, a relay that accepts but never answers (before TLS, or after it) at each attempt's deadline. The
// cases wait out their back-offs together.
TEST(RelayConnection, FailingRelaysAreGivenUpAfterNineAttempts) {
  const auto deadline = short_connect_timeout();
  make_client_tls_context();
  StalledListener stalled;
  LocalRelay silent;
  silent.set_faults({{"silentAfterTls", true}});
  struct Case {
    std::string name;
    std::string host;
    std::chrono::milliseconds attempt;  // how long one attempt takes at least
    std::string text;                   // what the error starts with
    std::function<std::size_t()> attempts;
  };
  const Case cases[] = {
      {"refused", "127.0.0.1:1", std::chrono::milliseconds(0), "Failed to connect", nullptr},
      {"stalled TCP", stalled.host(), TEST_CONNECT.duration, "Connection set-up timed out after " + TEST_CONNECT.text,
       [&] { return std::size_t(stalled.connections()); }},
      {"silent after TLS", silent.host(), TEST_CONNECT.duration, "Connection set-up timed out after " + TEST_CONNECT.text,
       [&] { return silent.command({{"cmd", "joins"}})["joins"].size(); }},
  };
  constexpr auto BACKOFF_WAITS = std::chrono::milliseconds(16320);
  asio::io_context io;
  std::vector<std::optional<Result<std::unique_ptr<FrameConnection>, WsSetupError>>> outcomes(std::size(cases));
  std::vector<Clock::duration> elapsed(std::size(cases));
  const auto start = Clock::now();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RoomId room{};
    const std::string url = join_room_url(*HostAddress::parse(cases[i].host), room, Party{}.keypair.public_key(),
                                          RoomJoinQuery{"ecdsa_keygen", "ec", 1, 1, "v1.0.3"});
    asio::co_spawn(io, [&, i, url]() -> asio::awaitable<void> {
      outcomes[i].emplace(co_await connect_with_backoff(url));
      elapsed[i] = Clock::now() - start;
    }, asio::detached);
  }
  io.run();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(outcomes[i].has_value());
    ASSERT_FALSE(outcomes[i]->has_value());
    const std::string text = outcomes[i]->error().display();
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    const auto least = BACKOFF_WAITS + 9 * c.attempt;
    EXPECT_GE(elapsed[i], least);
    EXPECT_LT(elapsed[i], least + std::chrono::milliseconds(3500));
    if (c.attempts) {
      EXPECT_EQ(c.attempts(), 9u);
    }
  }
}

}  // namespace
}  // namespace keldo::transport
