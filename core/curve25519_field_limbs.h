#pragma once
// The limb arithmetic under Fe25519: GF(2^255 − 19) as five 51-bit limbs in 64-bit words, with 128-bit
// products. Every function is forced inline, so that a hot loop built from them (the Montgomery ladder)
// keeps its limbs in registers across a whole step; Fe25519 wraps the same functions one call at a time.
// Constant time throughout: no branch and no memory index depends on a limb's value.

#include <array>
#include <cstdint>

#include "core/bytes.h"
#include "core/constant_time.h"

namespace keldo::fe51 {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using Limbs = std::array<u64, 5>;

inline constexpr u64 MASK51 = (u64{1} << 51) - 1;

#define KELDO_FE51_INLINE [[gnu::always_inline]] inline

KELDO_FE51_INLINE u64 load_le64(const std::uint8_t* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

KELDO_FE51_INLINE void store_le64(std::uint8_t* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// 32 bytes little-endian, bit 255 dropped; limbs below 2^51.
KELDO_FE51_INLINE Limbs from_bytes(const ByteArray<32>& bytes) {
  const u64 w0 = load_le64(bytes.data());
  const u64 w1 = load_le64(bytes.data() + 8);
  const u64 w2 = load_le64(bytes.data() + 16);
  const u64 w3 = load_le64(bytes.data() + 24);
  return {w0 & MASK51, ((w0 >> 51) | (w1 << 13)) & MASK51, ((w1 >> 38) | (w2 << 26)) & MASK51,
          ((w2 >> 25) | (w3 << 39)) & MASK51, (w3 >> 12) & MASK51};
}

// Carries every limb into the next one (the top carry wraps around times 19): limbs end below 2^51 + 2^18.
KELDO_FE51_INLINE void weak_reduce(Limbs& h) {
  const u64 c0 = h[0] >> 51, c1 = h[1] >> 51, c2 = h[2] >> 51, c3 = h[3] >> 51, c4 = h[4] >> 51;
  h[0] = (h[0] & MASK51) + c4 * 19;
  h[1] = (h[1] & MASK51) + c0;
  h[2] = (h[2] & MASK51) + c1;
  h[3] = (h[3] & MASK51) + c2;
  h[4] = (h[4] & MASK51) + c3;
}

// Limbwise a + b, no carry.
KELDO_FE51_INLINE Limbs add(const Limbs& a, const Limbs& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3], a[4] + b[4]};
}

// a − b + k·p limbwise, no carry: no limb goes negative while b's limbs stay below k·2^51 (less 19k for
// limb 0).
template <u64 K>
KELDO_FE51_INLINE Limbs sub_no_carry(const Limbs& a, const Limbs& b) {
  constexpr u64 kp0 = K * ((u64{1} << 51) - 19);
  constexpr u64 kpi = K * ((u64{1} << 51) - 1);
  return {a[0] + kp0 - b[0], a[1] + kpi - b[1], a[2] + kpi - b[2], a[3] + kpi - b[3], a[4] + kpi - b[4]};
}

// Carries 128-bit column sums limb by limb, the top carry wrapping around times 19: limbs end below 2^52.
KELDO_FE51_INLINE Limbs carry_wide(u128 c0, u128 c1, u128 c2, u128 c3, u128 c4) {
  Limbs h{};
  c1 += static_cast<u64>(c0 >> 51);
  h[0] = static_cast<u64>(c0) & MASK51;
  c2 += static_cast<u64>(c1 >> 51);
  h[1] = static_cast<u64>(c1) & MASK51;
  c3 += static_cast<u64>(c2 >> 51);
  h[2] = static_cast<u64>(c2) & MASK51;
  c4 += static_cast<u64>(c3 >> 51);
  h[3] = static_cast<u64>(c3) & MASK51;
  const u64 top = static_cast<u64>(c4 >> 51);
  h[4] = static_cast<u64>(c4) & MASK51;
  h[0] += top * 19;
  h[1] += h[0] >> 51;
  h[0] &= MASK51;
  return h;
}

KELDO_FE51_INLINE u128 wide(u64 p, u64 q) { return static_cast<u128>(p) * q; }

// With limbs below 2^54, each column sum stays below 2^115 and the carry out of the top limb, times 19,
// below 2^64.
KELDO_FE51_INLINE Limbs mul(const Limbs& x, const Limbs& y) {
  const u64 y1 = y[1] * 19, y2 = y[2] * 19, y3 = y[3] * 19, y4 = y[4] * 19;
  return carry_wide(wide(x[0], y[0]) + wide(x[1], y4) + wide(x[2], y3) + wide(x[3], y2) + wide(x[4], y1),
                    wide(x[0], y[1]) + wide(x[1], y[0]) + wide(x[2], y4) + wide(x[3], y3) + wide(x[4], y2),
                    wide(x[0], y[2]) + wide(x[1], y[1]) + wide(x[2], y[0]) + wide(x[3], y4) + wide(x[4], y3),
                    wide(x[0], y[3]) + wide(x[1], y[2]) + wide(x[2], y[1]) + wide(x[3], y[0]) + wide(x[4], y4),
                    wide(x[0], y[4]) + wide(x[1], y[3]) + wide(x[2], y[2]) + wide(x[3], y[1]) + wide(x[4], y[0]));
}

KELDO_FE51_INLINE Limbs square(const Limbs& x) {
  const u64 x0_2 = x[0] * 2, x1_2 = x[1] * 2;
  const u64 x1_38 = x[1] * 38, x2_38 = x[2] * 38, x3_38 = x[3] * 38;
  const u64 x3_19 = x[3] * 19, x4_19 = x[4] * 19;
  return carry_wide(wide(x[0], x[0]) + wide(x1_38, x[4]) + wide(x2_38, x[3]),
                    wide(x0_2, x[1]) + wide(x2_38, x[4]) + wide(x3_19, x[3]),
                    wide(x0_2, x[2]) + wide(x[1], x[1]) + wide(x3_38, x[4]),
                    wide(x0_2, x[3]) + wide(x1_2, x[2]) + wide(x4_19, x[4]),
                    wide(x0_2, x[4]) + wide(x1_2, x[3]) + wide(x[2], x[2]));
}

KELDO_FE51_INLINE Limbs square_times(Limbs a, unsigned k) {
  for (unsigned i = 0; i < k; ++i) a = square(a);
  return a;
}

// Multiplication by a constant below 2^17.
KELDO_FE51_INLINE Limbs mul_small(const Limbs& a, u64 factor) {
  return carry_wide(wide(a[0], factor), wide(a[1], factor), wide(a[2], factor), wide(a[3], factor),
                    wide(a[4], factor));
}

// Swaps a and b when choice is 1, leaves them when it is 0.
KELDO_FE51_INLINE void conditional_swap(Limbs& a, Limbs& b, u64 choice) {
  const u64 mask = ct::value_barrier(u64{0} - choice);
  for (int i = 0; i < 5; ++i) {
    const u64 t = mask & (a[i] ^ b[i]);
    a[i] ^= t;
    b[i] ^= t;
  }
}

// The common head of the exponentiation chains: returns z^(2^250 − 1) and sets z11 = z^11.
KELDO_FE51_INLINE Limbs pow_2_250_minus_1(const Limbs& z, Limbs& z11) {
  const Limbs z2 = square(z);
  const Limbs z9 = mul(square_times(z2, 2), z);
  z11 = mul(z9, z2);
  const Limbs z_5_0 = mul(square(z11), z9);                      // 2^5 − 1
  const Limbs z_10_0 = mul(square_times(z_5_0, 5), z_5_0);       // 2^10 − 1
  const Limbs z_20_0 = mul(square_times(z_10_0, 10), z_10_0);    // 2^20 − 1
  const Limbs z_40_0 = mul(square_times(z_20_0, 20), z_20_0);    // 2^40 − 1
  const Limbs z_50_0 = mul(square_times(z_40_0, 10), z_10_0);    // 2^50 − 1
  const Limbs z_100_0 = mul(square_times(z_50_0, 50), z_50_0);   // 2^100 − 1
  const Limbs z_200_0 = mul(square_times(z_100_0, 100), z_100_0);  // 2^200 − 1
  return mul(square_times(z_200_0, 50), z_50_0);                 // 2^250 − 1
}

// z^(p − 2): the inverse, and 0 for 0.
KELDO_FE51_INLINE Limbs invert(const Limbs& z) {
  Limbs z11;
  Limbs t = pow_2_250_minus_1(z, z11);
  const Limbs r = mul(square_times(t, 5), z11);  // 2^255 − 32 + 11 = p − 2
  secure_wipe(t.data(), sizeof(t));
  secure_wipe(z11.data(), sizeof(z11));
  return r;
}

// The canonical encoding: reduced below p, 32 bytes little-endian, top bit clear.
KELDO_FE51_INLINE ByteArray<32> to_bytes(Limbs h) {
  weak_reduce(h);
  weak_reduce(h);
  // Now h < 2^255 + small; h ≥ p exactly when h + 19 carries out of bit 255.
  u64 q = (h[0] + 19) >> 51;
  q = (h[1] + q) >> 51;
  q = (h[2] + q) >> 51;
  q = (h[3] + q) >> 51;
  q = (h[4] + q) >> 51;
  h[0] += 19 * q;
  h[1] += h[0] >> 51;
  h[0] &= MASK51;
  h[2] += h[1] >> 51;
  h[1] &= MASK51;
  h[3] += h[2] >> 51;
  h[2] &= MASK51;
  h[4] += h[3] >> 51;
  h[3] &= MASK51;
  h[4] &= MASK51;  // the carry out of bit 255 is the subtracted 2^255

  ByteArray<32> out{};
  store_le64(out.data(), h[0] | (h[1] << 51));
  store_le64(out.data() + 8, (h[1] >> 13) | (h[2] << 38));
  store_le64(out.data() + 16, (h[2] >> 26) | (h[3] << 25));
  store_le64(out.data() + 24, (h[3] >> 39) | (h[4] << 12));
  secure_wipe(h.data(), sizeof(h));
  return out;
}

}  // namespace keldo::fe51
