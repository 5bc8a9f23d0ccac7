#include "core/random.h"

#include <sodium.h>
#include <sys/types.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/panic.h"

namespace keldo {

bool system_entropy(std::span<std::uint8_t> out) {
  constexpr std::size_t GETENTROPY_MAX = 256;
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), GETENTROPY_MAX);
    if (getentropy(out.data(), n) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out = out.subspan(n);
  }
  return true;
}

namespace {

#if defined(__APPLE__)
// libsodium's generator on macOS. It is called from libsodium's C code, so a failure cannot throw: like
// libsodium's own generator, it ends the process rather than hand out bytes that are not random.
void entropy_buf(void* const buf, const size_t size) {
  if (!system_entropy({static_cast<std::uint8_t*>(buf), size})) std::abort();
}

std::uint32_t entropy_random() {
  std::uint32_t value = 0;
  entropy_buf(&value, sizeof value);
  return value;
}

const char* entropy_name() { return "getentropy"; }

randombytes_implementation system_entropy_implementation = {
    entropy_name, entropy_random, nullptr, nullptr, entropy_buf, nullptr,
};
#endif

int init_sodium() {
#if defined(__APPLE__)
  // Before sodium_init, which would otherwise set up libsodium's own generator.
  randombytes_set_implementation(&system_entropy_implementation);
#endif
  return sodium_init();
}

}  // namespace

void ensure_sodium() {
  // A function-local static is initialised once, thread-safely; a failure means no usable random source.
  static const int status = init_sodium();
  if (status < 0) panic("libsodium could not be initialised");
}

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

}  // namespace keldo
