// Built with the release flavour of the trust store (no test root compiled in): the local relay's test
// certificate must be refused, so the test root really is test-only.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "test/support/child_process.h"
#include "test/support/paths.h"
#include "transport/tls_trust.h"

namespace keldo::transport {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

boost::system::error_code handshake_with(const std::shared_ptr<ssl::context>& context, int port) {
  asio::io_context io;
  ssl::stream<tcp::socket> stream(io, *context);
  tcp::resolver resolver(io);
  asio::connect(stream.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.set_verify_callback(ssl::host_name_verification("localhost"));
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  return ec;
}

TEST(ReleaseTrust, RefusesTheTestRelaysCertificate) {
  keldo::test::LocalRelay relay;
  const auto ec = handshake_with(make_client_tls_context(), relay.port());
  ASSERT_TRUE(ec);
  EXPECT_NE(ec.message().find("certificate verify failed"), std::string::npos) << ec.message();

  // The same handshake succeeds once the test root is trusted, so the refusal is about trust alone.
  auto with_test_root = std::make_shared<ssl::context>(ssl::context::tls_client);
  with_test_root->set_verify_mode(ssl::verify_peer);
  with_test_root->load_verify_file(keldo::test::source_path("test/fixtures/tls/test-only-root-ca.crt"));
  EXPECT_FALSE(handshake_with(with_test_root, relay.port()));
}

}  // namespace
}  // namespace keldo::transport
