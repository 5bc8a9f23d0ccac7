#pragma once
// TLS trust for the relay connections: the public web roots compiled into the module. No certificate store,
// file or environment variable is read. A test build also trusts the project's test root CA.

#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace keldo::transport {

// A client context that verifies the peer against the built-in roots (host names are checked per connection).
std::shared_ptr<boost::asio::ssl::context> make_client_tls_context();

}  // namespace keldo::transport
