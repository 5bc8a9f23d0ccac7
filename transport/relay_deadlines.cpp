// The relay deadlines. This file is compiled once per build flavour: a test build lets the tests shorten the
// deadlines through the environment, a release build has no such variable and always uses the full values.
#include "transport/relay_deadlines.h"

#include <cstdlib>

namespace keldo::transport {
namespace {

std::chrono::nanoseconds configured(std::chrono::nanoseconds release_value, [[maybe_unused]] const char* test_variable) {
#ifdef KELDO_TEST_BUILD
  if (const char* v = std::getenv(test_variable); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const unsigned long long ms = std::strtoull(v, &end, 10);
    if (end != nullptr && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return release_value;
}

}  // namespace

std::chrono::nanoseconds room_wait_timeout() {
  return configured(std::chrono::seconds(900), "KELDO_TEST_ROOM_WAIT_TIMEOUT_MS");
}

std::chrono::nanoseconds frame_timeout() { return configured(std::chrono::seconds(30), "KELDO_TEST_FRAME_TIMEOUT_MS"); }

// As long as a frame may take: a relay that accepts connections but does not answer (its process stopped,
// its kernel still accepting) fails the attempt instead of holding it for as long as it stalls.
std::chrono::nanoseconds connect_timeout() {
  return configured(std::chrono::seconds(30), "KELDO_TEST_CONNECT_TIMEOUT_MS");
}

}  // namespace keldo::transport
