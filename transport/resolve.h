#pragma once
// Name resolution without blocking the runtime's threads. An IP literal is used as it is: no resolver
// thread is started and nothing is asked of the system's resolver.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <tuple>

namespace keldo::transport {

boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::resolver::results_type>> resolve(
    const std::string& host, const std::string& port);

}  // namespace keldo::transport
