#pragma once
// What the relay tests share: deterministic key pairs, running coroutines to completion on one context, and
// the environment a test gives the https client.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>

#include "core/transport_key.h"
#include "transport/https_client.h"

namespace keldo::transport::test {

// Key pairs from fixed secrets; their public keys come out in no particular order.
inline std::vector<TransportKeypair> keypairs(std::size_t n, std::uint8_t seed = 1) {
  std::vector<TransportKeypair> out;
  for (std::size_t i = 0; i < n; ++i) {
    ByteArray<32> secret{};
    secret.fill(static_cast<std::uint8_t>(seed + 17 * i));
    secret[31] = static_cast<std::uint8_t>(i);
    out.push_back(*keypair_from_secret(secret));
  }
  return out;
}

// The same key pairs in the order of their public keys, which is the order of the parties' ids.
inline std::vector<TransportKeypair> ordered_keypairs(std::size_t n, std::uint8_t seed) {
  std::vector<TransportKeypair> keys = keypairs(n, seed);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.public_key() < b.public_key(); });
  return keys;
}

// Runs the context until `awaitable` (and everything else spawned on it) is done; the result.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> awaitable) {
  auto future = boost::asio::co_spawn(io, std::move(awaitable), boost::asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An environment of these variables alone, for the https client; an empty value counts as unset.
inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

}  // namespace keldo::transport::test
