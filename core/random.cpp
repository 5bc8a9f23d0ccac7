#include "core/random.h"

#include <sodium.h>

#include "core/panic.h"

namespace keldo {

void ensure_sodium() {
  // sodium_init is itself thread-safe and idempotent; a failure means no usable random source.
  static const int status = sodium_init();
  if (status < 0) panic("libsodium could not be initialised");
}

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

}  // namespace keldo
