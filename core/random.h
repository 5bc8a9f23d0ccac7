#pragma once
// Cryptographically secure randomness from the operating system (through libsodium, initialised once).

#include <span>

#include "core/bytes.h"

namespace keldo {

// Makes sure libsodium is initialised; safe to call from any thread, any number of times.
void ensure_sodium();

void random_bytes(std::span<std::uint8_t> out);

template <std::size_t N>
ByteArray<N> random_array() {
  ByteArray<N> out{};
  random_bytes(out);
  return out;
}

}  // namespace keldo
