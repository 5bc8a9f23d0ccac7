/*
 * Turns a 256-bit key, a block counter and a stream number into keystream words, 64 bytes per
 * call. chacha_key_words packs the key bytes into the words that chacha_block takes. Nothing is
 * kept between calls, so blocks can be computed in any order.
 */
#include "core/chacha8.h"

#include "core/bytes.h"

namespace keldo {
namespace {

// c must lie between 1 and 31, since a shift by 32 is undefined; quarter_round passes 16, 12, 8
// and 7.
constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

inline void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b;
  d = rotl(d ^ a, 16);
  c += d;
  b = rotl(b ^ c, 12);
  a += b;
  d = rotl(d ^ a, 8);
  c += d;
  b = rotl(b ^ c, 7);
}

}  // namespace

std::array<std::uint32_t, 8> chacha_key_words(const std::uint8_t key[32]) {
  std::array<std::uint32_t, 8> words{};
  for (int i = 0; i < 8; ++i) {
    // Each byte is widened before its shift: promoted to int, a byte of 0x80 or more would reach
    // the sign bit at << 24. Bytes 01 02 03 04 give 0x04030201.
    words[i] = static_cast<std::uint32_t>(key[4 * i]) | static_cast<std::uint32_t>(key[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(key[4 * i + 2]) << 16 | static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
  }
  return words;
}

void chacha_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                  int rounds, std::uint32_t out[16]) {
  // "expand 32-byte k"
  std::uint32_t input[16] = {0x61707865,
                                   0x3320646e,
                                   0x79622d32,
                                   0x6b206574,
                                   key[0],
                                   key[1],
                                   key[2],
                                   key[3],
                                   key[4],
                                   key[5],
                                   key[6],
                                   key[7],
                                   static_cast<std::uint32_t>(counter),
                                   static_cast<std::uint32_t>(counter >> 32),
                                   static_cast<std::uint32_t>(stream),
                                   static_cast<std::uint32_t>(stream >> 32)};
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = input[i];
  // One pass is two rounds, columns then diagonals, so 8 rounds take 4 passes and an odd count
  // would round up.
  for (int r = 0; r < rounds; r += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  // Without adding the input back, the rounds could be run backwards from the output to the key.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + input[i];
  // Both states held the key.
  secure_wipe(x, sizeof(x));
  secure_wipe(input, sizeof(input));
}

}  // namespace keldo
