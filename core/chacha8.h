#pragma once
// The ChaCha block function in its original layout: a 256-bit key, a 64-bit block counter (words 12 and 13)
// and a 64-bit stream number (words 14 and 15). ChaCha8 (eight rounds) drives the per-handle generators of
// the message executor; the round count is a parameter only so that the core can be checked against the
// published 12- and 20-round keystreams too.

#include <array>
#include <cstdint>

namespace keldo {

inline constexpr int CHACHA8_ROUNDS = 8;

// Writes the 16 little-endian keystream words of one 64-byte block. `rounds` is even and positive.
void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                  int rounds, std::uint32_t out[16]);

// The 32 key bytes as eight little-endian words.
std::array<std::uint32_t, 8> chacha_key_words(const std::uint8_t key[32]);

}  // namespace keldo
