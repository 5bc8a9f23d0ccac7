#pragma once
// The binary fields of the OT extension's consistency check and random-OT tweaks.
//
// GF(2^64) is taken modulo x^64 + x^4 + x^3 + x + 1 and GF(2^128) modulo x^128 + x^7 + x^2 + x + 1. Bit k of a
// word, or of a 128-bit value in its little-endian form (low word first), is the coefficient of x^k; addition
// is XOR. Multiplication is carry-less multiplication followed by reduction, with the processor's carry-less
// multiply instruction where it has one and a portable constant-time form elsewhere; both give the same
// results and neither branches on, or indexes memory by, the operands.

#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.h"

namespace keldo {

// An element of GF(2^128): lo holds the coefficients of x^0 … x^63, hi those of x^64 … x^127.
struct Gf128 {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;

  // 16 bytes little-endian, low word first.
  static Gf128 from_bytes(const ByteArray<16>& bytes);
  ByteArray<16> to_bytes() const;

  friend Gf128 operator^(const Gf128& a, const Gf128& b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
  Gf128& operator^=(const Gf128& b) {
    lo ^= b.lo;
    hi ^= b.hi;
    return *this;
  }
  friend bool operator==(const Gf128&, const Gf128&) = default;
};

std::uint64_t gf64_mul(std::uint64_t a, std::uint64_t b);
Gf128 gf128_mul(const Gf128& a, const Gf128& b);
// The product of a 128-bit element and a 16-bit one (a polynomial of degree below 16), as the random-OT
// conversion multiplies its tweak key by the OT index.
Gf128 gf128_mul_small(const Gf128& a, std::uint16_t b);

// Universal-hash key powers: the key material of the consistency check. The seed is BLAKE3 keyed by key over
// "KELDO OTe SoftSpokenOT UniversalHash V0" and then label; the ⌈length_in_ots/64⌉ word positions are cut into
// chunks of 2^20, and chunk c gets its key h from bytes 8c … 8c+7 (little-endian) of the ChaCha20 stream under
// the seed (zero nonce, 64-bit block counter from 0); its positions receive h^1, h^2, … in order.
std::vector<std::uint64_t> universal_hash_key_powers(const ByteArray<32>& key, const ByteArray<16>& label,
                                                     std::uint64_t length_in_ots);

// Word positions that share one universal-hash key.
inline constexpr std::uint64_t UNIVERSAL_HASH_CHUNK_WORDS = std::uint64_t{1} << 20;

// The two implementations behind the functions above, for tests and benchmarks. The carry-less-multiply ones
// must only be called when gf2k_has_clmul() is true.
namespace gf2k_detail {
bool has_clmul();
std::uint64_t gf64_mul_portable(std::uint64_t a, std::uint64_t b);
Gf128 gf128_mul_portable(const Gf128& a, const Gf128& b);
Gf128 gf128_mul_small_portable(const Gf128& a, std::uint16_t b);
std::uint64_t gf64_mul_clmul(std::uint64_t a, std::uint64_t b);
Gf128 gf128_mul_clmul(const Gf128& a, const Gf128& b);
Gf128 gf128_mul_small_clmul(const Gf128& a, std::uint16_t b);
}  // namespace gf2k_detail

}  // namespace keldo
