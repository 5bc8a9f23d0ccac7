#pragma once
// How the relay clients take an asynchronous operation's result: as an (error, value) tuple, never as an
// exception; and how they put a failed step into words.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace keldo::transport {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

inline std::string describe(std::string_view what, const boost::system::error_code& ec) {
  return std::string(what) + ": " + ec.message();
}

}  // namespace keldo::transport
