/*
 * Turns a host and port into TCP endpoints: a literal address gives a single entry at once,
 * anything else goes to the asynchronous resolver, whose failure comes back in the tuple's error
 * code.
 */
#include "transport/resolve.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace keldo::transport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<std::tuple<boost::system::error_code, tcp::resolver::results_type>> resolve(const std::string& host,
                                                                                          const std::string& port) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    // On this path the port must be a decimal number; a service name is looked up by the resolver
    // only.
    const auto number = static_cast<unsigned short>(std::stoul(port));
    co_return std::tuple{boost::system::error_code{},
                         tcp::resolver::results_type::create(tcp::endpoint(address, number), host, port)};
  }
  tcp::resolver resolver(co_await asio::this_coro::executor);
  co_return co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
}

}  // namespace keldo::transport
