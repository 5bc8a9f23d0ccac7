#include "core/keccak.h"

#include <bit>

namespace keldo {
namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rho and pi together walk the 24 non-origin lanes along one cycle: the lane at kPiLane[i] receives the
// previous lane of the walk rotated by kRhoOffset[i].
constexpr std::array<int, 24> kRhoOffset = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                            27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> kPiLane = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

}  // namespace

void keccak_f1600(KeccakLanes& a) {
  for (const std::uint64_t rc : kRoundConstants) {
    // theta
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // rho and pi
    std::uint64_t carried = a[1];
    for (int i = 0; i < 24; ++i) {
      const int j = kPiLane[i];
      const std::uint64_t next = a[j];
      a[j] = std::rotl(carried, kRhoOffset[i]);
      carried = next;
    }
    // chi
    for (int y = 0; y < 25; y += 5) {
      std::uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    // iota
    a[0] ^= rc;
  }
}

void keccak_f1600(ByteArray<200>& state) {
  KeccakLanes lanes;
  for (std::size_t i = 0; i < 25; ++i) {
    std::uint64_t lane = 0;
    for (std::size_t b = 0; b < 8; ++b) lane |= std::uint64_t{state[8 * i + b]} << (8 * b);
    lanes[i] = lane;
  }
  keccak_f1600(lanes);
  for (std::size_t i = 0; i < 25; ++i) {
    for (std::size_t b = 0; b < 8; ++b) state[8 * i + b] = static_cast<std::uint8_t>(lanes[i] >> (8 * b));
  }
  // The lanes held the duplex state, which carries key material in a keyed transcript.
  secure_wipe(lanes.data(), sizeof(lanes));
}

}  // namespace keldo
