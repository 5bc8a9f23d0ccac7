#pragma once
// Cryptographically secure randomness from the operating system, through libsodium (initialised once). On
// Linux libsodium reads the kernel's generator itself; on macOS it draws from getentropy through
// system_entropy, so that it never depends on how its own build found the system's sources.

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

// Fills out from getentropy, at most 256 bytes per call as it allows. False when the system refuses, which
// leaves out partly filled: the caller must not use it.
[[nodiscard]] bool system_entropy(std::span<std::uint8_t> out);

}  // namespace keldo
