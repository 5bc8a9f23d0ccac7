#include "core/curve25519_field.h"

namespace keldo {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

namespace {

constexpr u64 kMask51 = (u64{1} << 51) - 1;

u64 load_le64(const std::uint8_t* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store_le64(std::uint8_t* p, u64 v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Carries every limb into the next one (the top carry wraps around times 19): limbs end below 2^51 + 2^18.
[[gnu::always_inline]] inline void weak_reduce(std::array<u64, 5>& h) {
  const u64 c0 = h[0] >> 51;
  const u64 c1 = h[1] >> 51;
  const u64 c2 = h[2] >> 51;
  const u64 c3 = h[3] >> 51;
  const u64 c4 = h[4] >> 51;
  h[0] = (h[0] & kMask51) + c4 * 19;
  h[1] = (h[1] & kMask51) + c0;
  h[2] = (h[2] & kMask51) + c1;
  h[3] = (h[3] & kMask51) + c2;
  h[4] = (h[4] & kMask51) + c3;
}

// Carries 128-bit column sums limb by limb, the top carry wrapping around times 19: limbs end below 2^52.
[[gnu::always_inline]] inline std::array<u64, 5> carry_wide(u128 c0, u128 c1, u128 c2, u128 c3, u128 c4) {
  std::array<u64, 5> h{};
  c1 += static_cast<u64>(c0 >> 51);
  h[0] = static_cast<u64>(c0) & kMask51;
  c2 += static_cast<u64>(c1 >> 51);
  h[1] = static_cast<u64>(c1) & kMask51;
  c3 += static_cast<u64>(c2 >> 51);
  h[2] = static_cast<u64>(c2) & kMask51;
  c4 += static_cast<u64>(c3 >> 51);
  h[3] = static_cast<u64>(c3) & kMask51;
  const u64 top = static_cast<u64>(c4 >> 51);
  h[4] = static_cast<u64>(c4) & kMask51;
  h[0] += top * 19;
  h[1] += h[0] >> 51;
  h[0] &= kMask51;
  return h;
}

}  // namespace

struct Fe25519Constants {
  static constexpr Fe25519 d =
      Fe25519::from_limbs({929955233495203, 466365720129213, 1662059464998953, 2033849074728123, 1442794654840575});
  static constexpr Fe25519 sqrt_m1 =
      Fe25519::from_limbs({1718705420411056, 234908883556509, 2233514472574048, 2117202627021982, 765476049583133});
};

Fe25519 fe25519_edwards_d() { return Fe25519Constants::d; }
Fe25519 fe25519_sqrt_m1() { return Fe25519Constants::sqrt_m1; }

Fe25519 Fe25519::from_bytes(const ByteArray<32>& bytes) {
  const u64 w0 = load_le64(bytes.data());
  const u64 w1 = load_le64(bytes.data() + 8);
  const u64 w2 = load_le64(bytes.data() + 16);
  const u64 w3 = load_le64(bytes.data() + 24);
  Fe25519 fe;
  fe.limbs_[0] = w0 & kMask51;
  fe.limbs_[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  fe.limbs_[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  fe.limbs_[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  fe.limbs_[4] = (w3 >> 12) & kMask51;  // drops bit 255
  return fe;
}

ByteArray<32> Fe25519::to_bytes() const {
  std::array<u64, 5> h = limbs_;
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
  h[0] &= kMask51;
  h[2] += h[1] >> 51;
  h[1] &= kMask51;
  h[3] += h[2] >> 51;
  h[2] &= kMask51;
  h[4] += h[3] >> 51;
  h[3] &= kMask51;
  h[4] &= kMask51;  // the carry out of bit 255 is the subtracted 2^255

  ByteArray<32> out{};
  store_le64(out.data(), h[0] | (h[1] << 51));
  store_le64(out.data() + 8, (h[1] >> 13) | (h[2] << 38));
  store_le64(out.data() + 16, (h[2] >> 26) | (h[3] << 25));
  store_le64(out.data() + 24, (h[3] >> 39) | (h[4] << 12));
  secure_wipe(h.data(), sizeof(h));
  return out;
}

Fe25519 operator+(const Fe25519& a, const Fe25519& b) {
  Fe25519 r;
  for (int i = 0; i < 5; ++i) r.limbs_[i] = a.limbs_[i] + b.limbs_[i];
  weak_reduce(r.limbs_);
  return r;
}

Fe25519 add_no_carry(const Fe25519& a, const Fe25519& b) {
  Fe25519 r;
  for (int i = 0; i < 5; ++i) r.limbs_[i] = a.limbs_[i] + b.limbs_[i];
  return r;
}

Fe25519 operator-(const Fe25519& a, const Fe25519& b) {
  // Adds 16p first so that no limb goes negative, even for b's limbs up to 2^54.
  constexpr u64 sixteen_p0 = 16 * ((u64{1} << 51) - 19);
  constexpr u64 sixteen_pi = 16 * ((u64{1} << 51) - 1);
  Fe25519 r;
  r.limbs_[0] = a.limbs_[0] + sixteen_p0 - b.limbs_[0];
  for (int i = 1; i < 5; ++i) r.limbs_[i] = a.limbs_[i] + sixteen_pi - b.limbs_[i];
  weak_reduce(r.limbs_);
  return r;
}

Fe25519 operator-(const Fe25519& a) { return Fe25519() - a; }

// With limbs below 2^54, each column sum stays below 2^115 and the carry out of the top limb, times 19, below
// 2^64.
Fe25519 operator*(const Fe25519& a, const Fe25519& b) {
  const auto& x = a.limbs_;
  const auto& y = b.limbs_;
  const u64 y1_19 = y[1] * 19;
  const u64 y2_19 = y[2] * 19;
  const u64 y3_19 = y[3] * 19;
  const u64 y4_19 = y[4] * 19;
  auto m = [](u64 p, u64 q) { return static_cast<u128>(p) * q; };
  const u128 c0 = m(x[0], y[0]) + m(x[1], y4_19) + m(x[2], y3_19) + m(x[3], y2_19) + m(x[4], y1_19);
  const u128 c1 = m(x[0], y[1]) + m(x[1], y[0]) + m(x[2], y4_19) + m(x[3], y3_19) + m(x[4], y2_19);
  const u128 c2 = m(x[0], y[2]) + m(x[1], y[1]) + m(x[2], y[0]) + m(x[3], y4_19) + m(x[4], y3_19);
  const u128 c3 = m(x[0], y[3]) + m(x[1], y[2]) + m(x[2], y[1]) + m(x[3], y[0]) + m(x[4], y4_19);
  const u128 c4 = m(x[0], y[4]) + m(x[1], y[3]) + m(x[2], y[2]) + m(x[3], y[1]) + m(x[4], y[0]);
  Fe25519 r;
  r.limbs_ = carry_wide(c0, c1, c2, c3, c4);
  return r;
}

Fe25519 Fe25519::square() const {
  const auto& x = limbs_;
  const u64 x0_2 = x[0] * 2;
  const u64 x1_2 = x[1] * 2;
  const u64 x1_38 = x[1] * 38;
  const u64 x2_38 = x[2] * 38;
  const u64 x3_38 = x[3] * 38;
  const u64 x3_19 = x[3] * 19;
  const u64 x4_19 = x[4] * 19;
  auto m = [](u64 p, u64 q) { return static_cast<u128>(p) * q; };
  const u128 c0 = m(x[0], x[0]) + m(x1_38, x[4]) + m(x2_38, x[3]);
  const u128 c1 = m(x0_2, x[1]) + m(x2_38, x[4]) + m(x3_19, x[3]);
  const u128 c2 = m(x0_2, x[2]) + m(x[1], x[1]) + m(x3_38, x[4]);
  const u128 c3 = m(x0_2, x[3]) + m(x1_2, x[2]) + m(x4_19, x[4]);
  const u128 c4 = m(x0_2, x[4]) + m(x1_2, x[3]) + m(x[2], x[2]);
  Fe25519 r;
  r.limbs_ = carry_wide(c0, c1, c2, c3, c4);
  return r;
}

Fe25519 Fe25519::mul_small(std::uint32_t factor) const {
  auto m = [factor](u64 p) { return static_cast<u128>(p) * factor; };
  Fe25519 r;
  r.limbs_ = carry_wide(m(limbs_[0]), m(limbs_[1]), m(limbs_[2]), m(limbs_[3]), m(limbs_[4]));
  return r;
}

Fe25519 Fe25519::square_times(unsigned k) const {
  Fe25519 r = *this;
  for (unsigned i = 0; i < k; ++i) r = r.square();
  return r;
}

namespace {

// The common head of the exponentiation chains: returns z^(2^250 − 1) and sets z11 = z^11.
Fe25519 pow_2_250_minus_1(const Fe25519& z, Fe25519& z11) {
  const Fe25519 z2 = z.square();
  const Fe25519 z9 = z2.square_times(2) * z;
  z11 = z9 * z2;
  const Fe25519 z_5_0 = z11.square() * z9;                      // 2^5 − 1
  const Fe25519 z_10_0 = z_5_0.square_times(5) * z_5_0;         // 2^10 − 1
  const Fe25519 z_20_0 = z_10_0.square_times(10) * z_10_0;      // 2^20 − 1
  const Fe25519 z_40_0 = z_20_0.square_times(20) * z_20_0;      // 2^40 − 1
  const Fe25519 z_50_0 = z_40_0.square_times(10) * z_10_0;      // 2^50 − 1
  const Fe25519 z_100_0 = z_50_0.square_times(50) * z_50_0;     // 2^100 − 1
  const Fe25519 z_200_0 = z_100_0.square_times(100) * z_100_0;  // 2^200 − 1
  return z_200_0.square_times(50) * z_50_0;                     // 2^250 − 1
}

}  // namespace

Fe25519 Fe25519::invert() const {
  Fe25519 z11;
  Fe25519 t = pow_2_250_minus_1(*this, z11);
  Fe25519 r = t.square_times(5) * z11;  // 2^255 − 32 + 11 = p − 2
  t.wipe();
  z11.wipe();
  return r;
}

Fe25519 Fe25519::pow_p58() const {
  Fe25519 z11;
  Fe25519 t = pow_2_250_minus_1(*this, z11);
  Fe25519 r = t.square_times(2) * *this;  // 2^252 − 4 + 1 = (p − 5)/8
  t.wipe();
  z11.wipe();
  return r;
}

std::uint8_t Fe25519::is_zero() const {
  const ByteArray<32> bytes = to_bytes();
  std::uint8_t acc = 0;
  for (std::uint8_t b : bytes) acc |= b;
  // acc is 0 exactly for zero; map without a branch.
  return static_cast<std::uint8_t>(1 & ((static_cast<unsigned>(acc) - 1) >> 8));
}

std::uint8_t Fe25519::is_negative() const { return to_bytes()[0] & 1; }

std::uint8_t ct_equal(const Fe25519& a, const Fe25519& b) { return (a - b).is_zero(); }

void conditional_swap(Fe25519& a, Fe25519& b, std::uint64_t choice) {
  const u64 mask = u64{0} - choice;
  for (int i = 0; i < 5; ++i) {
    const u64 t = mask & (a.limbs_[i] ^ b.limbs_[i]);
    a.limbs_[i] ^= t;
    b.limbs_[i] ^= t;
  }
}

void conditional_assign(Fe25519& a, const Fe25519& b, std::uint64_t choice) {
  const u64 mask = u64{0} - choice;
  for (int i = 0; i < 5; ++i) a.limbs_[i] ^= mask & (a.limbs_[i] ^ b.limbs_[i]);
}

void Fe25519::wipe() { secure_wipe(limbs_.data(), sizeof(limbs_)); }

Fe25519SqrtRatio fe25519_sqrt_ratio_i(const Fe25519& u, const Fe25519& v) {
  const Fe25519 v3 = v.square() * v;
  const Fe25519 v7 = v3.square() * v;
  Fe25519 r = (u * v3) * (u * v7).pow_p58();
  const Fe25519 check = v * r.square();

  const Fe25519 i = fe25519_sqrt_m1();
  const Fe25519 neg_u = -u;
  const std::uint8_t correct_sign = ct_equal(check, u);
  const std::uint8_t flipped_sign = ct_equal(check, neg_u);
  const std::uint8_t flipped_sign_i = ct_equal(check, neg_u * i);

  conditional_assign(r, r * i, flipped_sign | flipped_sign_i);
  conditional_assign(r, -r, r.is_negative());
  return {static_cast<std::uint8_t>(correct_sign | flipped_sign), r};
}

int legendre_symbol(const Fe25519& a) {
  // a^((p − 1)/2) = a^(2^254 − 10) = (a^(2^250 − 1))^(2^4) · a^6.
  Fe25519 z11;
  const Fe25519 t = pow_2_250_minus_1(a, z11);
  const Fe25519 a2 = a.square();
  const Fe25519 r = t.square_times(4) * a2 * a2.square();
  if (r.is_zero()) return 0;
  return ct_equal(r, Fe25519::one()) ? 1 : -1;
}

bool is_on_curve25519(const ByteArray<32>& u_bytes) {
  const Fe25519 u = Fe25519::from_bytes(u_bytes);
  const Fe25519 one = Fe25519::one();
  const Fe25519 u_plus_1 = u + one;
  const std::uint8_t u_is_minus_1 = u_plus_1.is_zero();

  // The Edwards y of the birational map, encoded canonically with sign bit 0 and decoded again, as a
  // decompression of that encoding would read it.
  const Fe25519 y = Fe25519::from_bytes(((u - one) * u_plus_1.invert()).to_bytes());
  // x^2 = (y^2 − 1)/(d·y^2 + 1) must have a root; with sign bit 0 a root x = 0 is also accepted.
  const Fe25519 y2 = y.square();
  const Fe25519SqrtRatio x = fe25519_sqrt_ratio_i(y2 - one, fe25519_edwards_d() * y2 + one);
  return (x.was_square & (u_is_minus_1 ^ 1)) == 1;
}

}  // namespace keldo
