#include "ecdsa/gf2k.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/hash.h"
#include "core/random.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELDO_GF2K_X86_CLMUL 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#define KELDO_GF2K_ARM_PMULL 1
#endif

namespace keldo {

using u64 = std::uint64_t;

namespace {

u64 load_le64(const std::uint8_t* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store_le64(std::uint8_t* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct U128 {
  u64 lo;
  u64 hi;
};

// Low 64 bits of the carry-less product, from integer multiplications of the operands' bits spread four apart:
// the carries of each integer product stay in bit positions that the masks drop (at most 16 one-bit products
// meet in a position). Integer multiplication takes the same time for every operand value.
u64 bmul64(u64 x, u64 y) {
  constexpr u64 m0 = 0x1111111111111111ULL;
  constexpr u64 m1 = 0x2222222222222222ULL;
  constexpr u64 m2 = 0x4444444444444444ULL;
  constexpr u64 m3 = 0x8888888888888888ULL;
  const u64 x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const u64 y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  const u64 z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  const u64 z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  const u64 z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  const u64 z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

u64 reverse_bits64(u64 x) {
  x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
  x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
  return __builtin_bswap64(x);
}

// The full 127-bit carry-less product; the high half is the low half of the product of the bit-reversed
// operands, reversed back.
U128 clmul64_portable(u64 x, u64 y) {
  const u64 lo = bmul64(x, y);
  const u64 hi = reverse_bits64(bmul64(reverse_bits64(x), reverse_bits64(y))) >> 1;
  return {lo, hi};
}

// lo + hi·x^64 modulo x^64 + x^4 + x^3 + x + 1: x^64 ≡ x^4 + x^3 + x + 1.
u64 reduce64(u64 lo, u64 hi) {
  const u64 spill = (hi >> 63) ^ (hi >> 61) ^ (hi >> 60);  // degree below 4
  lo ^= hi ^ (hi << 1) ^ (hi << 3) ^ (hi << 4);
  lo ^= spill ^ (spill << 1) ^ (spill << 3) ^ (spill << 4);
  return lo;
}

// h·(x^7 + x^2 + x + 1) for a 64-bit polynomial h, as 128 bits.
U128 mul_by_r128(u64 h) { return {h ^ (h << 1) ^ (h << 2) ^ (h << 7), (h >> 63) ^ (h >> 62) ^ (h >> 57)}; }

// p0 + p1·x^64 + p2·x^128 + p3·x^192 modulo x^128 + x^7 + x^2 + x + 1: x^128 ≡ x^7 + x^2 + x + 1.
Gf128 reduce128(u64 p0, u64 p1, u64 p2, u64 p3) {
  const U128 f3 = mul_by_r128(p3);
  p1 ^= f3.lo;
  p2 ^= f3.hi;
  const U128 f2 = mul_by_r128(p2);
  p0 ^= f2.lo;
  p1 ^= f2.hi;
  return {p0, p1};
}

#ifdef KELDO_GF2K_X86_CLMUL
__attribute__((target("pclmul,sse2"))) U128 clmul64_x86(u64 x, u64 y) {
  const __m128i a = _mm_cvtsi64_si128(static_cast<long long>(x));
  const __m128i b = _mm_cvtsi64_si128(static_cast<long long>(y));
  const __m128i p = _mm_clmulepi64_si128(a, b, 0x00);
  alignas(16) u64 out[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), p);
  return {out[0], out[1]};
}
#endif

#ifdef KELDO_GF2K_ARM_PMULL
// PMULL is part of the optional cryptography extension; the function alone is compiled for it. GCC enables the
// instruction with "+crypto", clang with "+aes"; each takes both.
__attribute__((target("+crypto+aes"))) U128 clmul64_arm(u64 x, u64 y) {
  const uint64x2_t p = vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(x), static_cast<poly64_t>(y)));
  return {vgetq_lane_u64(p, 0), vgetq_lane_u64(p, 1)};
}
#endif

// Whether this processor has a carry-less multiply instruction: the one question this file asks the platform.
bool processor_has_clmul() {
#if defined(KELDO_GF2K_X86_CLMUL)
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") != 0;
#elif defined(KELDO_GF2K_ARM_PMULL) && defined(__APPLE__)
  return true;  // every 64-bit Arm processor that macOS runs on has PMULL
#elif defined(KELDO_GF2K_ARM_PMULL) && defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#else
  return false;
#endif
}

const bool kHasClmul = processor_has_clmul();

template <U128 (*Clmul)(u64, u64)>
u64 gf64_mul_with(u64 a, u64 b) {
  const U128 p = Clmul(a, b);
  return reduce64(p.lo, p.hi);
}

// Karatsuba: three 64-bit products.
template <U128 (*Clmul)(u64, u64)>
Gf128 gf128_mul_with(const Gf128& a, const Gf128& b) {
  const U128 low = Clmul(a.lo, b.lo);
  const U128 high = Clmul(a.hi, b.hi);
  const U128 mid = Clmul(a.lo ^ a.hi, b.lo ^ b.hi);
  const u64 m_lo = mid.lo ^ low.lo ^ high.lo;
  const u64 m_hi = mid.hi ^ low.hi ^ high.hi;
  return reduce128(low.lo, low.hi ^ m_lo, high.lo ^ m_hi, high.hi);
}

template <U128 (*Clmul)(u64, u64)>
Gf128 gf128_mul_small_with(const Gf128& a, std::uint16_t b) {
  const U128 low = Clmul(a.lo, b);
  const U128 high = Clmul(a.hi, b);
  return reduce128(low.lo, low.hi ^ high.lo, high.hi, 0);
}

}  // namespace

Gf128 Gf128::from_bytes(const ByteArray<16>& bytes) { return {load_le64(bytes.data()), load_le64(bytes.data() + 8)}; }

ByteArray<16> Gf128::to_bytes() const {
  ByteArray<16> out{};
  store_le64(out.data(), lo);
  store_le64(out.data() + 8, hi);
  return out;
}

namespace gf2k_detail {

bool has_clmul() { return kHasClmul; }

u64 gf64_mul_portable(u64 a, u64 b) { return gf64_mul_with<clmul64_portable>(a, b); }
Gf128 gf128_mul_portable(const Gf128& a, const Gf128& b) { return gf128_mul_with<clmul64_portable>(a, b); }
Gf128 gf128_mul_small_portable(const Gf128& a, std::uint16_t b) { return gf128_mul_small_with<clmul64_portable>(a, b); }

#if defined(KELDO_GF2K_X86_CLMUL) || defined(KELDO_GF2K_ARM_PMULL)
#ifdef KELDO_GF2K_X86_CLMUL
constexpr auto clmul64_hw = clmul64_x86;
#else
constexpr auto clmul64_hw = clmul64_arm;
#endif
u64 gf64_mul_clmul(u64 a, u64 b) { return gf64_mul_with<clmul64_hw>(a, b); }
Gf128 gf128_mul_clmul(const Gf128& a, const Gf128& b) { return gf128_mul_with<clmul64_hw>(a, b); }
Gf128 gf128_mul_small_clmul(const Gf128& a, std::uint16_t b) { return gf128_mul_small_with<clmul64_hw>(a, b); }
#else
// No carry-less multiply instruction is used on this architecture; these stay callable and exact.
u64 gf64_mul_clmul(u64 a, u64 b) { return gf64_mul_portable(a, b); }
Gf128 gf128_mul_clmul(const Gf128& a, const Gf128& b) { return gf128_mul_portable(a, b); }
Gf128 gf128_mul_small_clmul(const Gf128& a, std::uint16_t b) { return gf128_mul_small_portable(a, b); }
#endif

}  // namespace gf2k_detail

u64 gf64_mul(u64 a, u64 b) {
  return kHasClmul ? gf2k_detail::gf64_mul_clmul(a, b) : gf2k_detail::gf64_mul_portable(a, b);
}

Gf128 gf128_mul(const Gf128& a, const Gf128& b) {
  return kHasClmul ? gf2k_detail::gf128_mul_clmul(a, b) : gf2k_detail::gf128_mul_portable(a, b);
}

Gf128 gf128_mul_small(const Gf128& a, std::uint16_t b) {
  return kHasClmul ? gf2k_detail::gf128_mul_small_clmul(a, b) : gf2k_detail::gf128_mul_small_portable(a, b);
}

std::vector<u64> universal_hash_key_powers(const ByteArray<32>& key, const ByteArray<16>& label, u64 length_in_ots) {
  constexpr std::string_view kSeedText = "KELDO OTe SoftSpokenOT UniversalHash V0";
  constexpr std::size_t kGroup = 16;

  const u64 words = length_in_ots / 64 + (length_in_ots % 64 != 0 ? 1 : 0);
  std::vector<u64> powers;
  powers.reserve(words);
  if (words == 0) return powers;

  Blake3 hasher = Blake3::keyed(key);
  hasher.update(kSeedText).update(label);
  ByteArray<32> seed = hasher.finalize();

  const u64 chunks = (words + UNIVERSAL_HASH_CHUNK_WORDS - 1) / UNIVERSAL_HASH_CHUNK_WORDS;
  std::vector<std::uint8_t> stream(8 * chunks);
  const std::array<std::uint8_t, crypto_stream_chacha20_NONCEBYTES> zero_nonce{};
  ensure_sodium();
  crypto_stream_chacha20(stream.data(), stream.size(), zero_nonce.data(), seed.data());

  for (u64 c = 0; c < chunks; ++c) {
    const u64 h = load_le64(stream.data() + 8 * c);
    const u64 count = std::min(UNIVERSAL_HASH_CHUNK_WORDS, words - c * UNIVERSAL_HASH_CHUNK_WORDS);
    // h^1 … h^16, then each further group of 16 is the previous one times h^16.
    std::array<u64, kGroup> group{};
    group[0] = h;
    for (std::size_t i = 1; i < kGroup; ++i) group[i] = gf64_mul(group[i - 1], h);
    const u64 h16 = group[kGroup - 1];
    for (u64 done = 0; done < count;) {
      const u64 take = std::min<u64>(kGroup, count - done);
      powers.insert(powers.end(), group.begin(), group.begin() + static_cast<std::ptrdiff_t>(take));
      done += take;
      if (done < count) {
        for (auto& g : group) g = gf64_mul(g, h16);
      }
    }
  }
  secure_wipe(seed.data(), seed.size());
  secure_wipe(stream.data(), stream.size());
  return powers;
}

}  // namespace keldo
