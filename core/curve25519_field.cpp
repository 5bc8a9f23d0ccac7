/*
 * Wraps the five-limb functions of fe51 as operations on whole field elements, and builds square
 * roots, the Legendre symbol and the Curve25519 membership test on top. Values pass between
 * operations only loosely reduced, so one element can have several limb patterns; zero tests,
 * equality and sign therefore go through the canonical bytes. The membership test maps u to an
 * Edwards y and asks the square-root routine, which rests on pow_p58, whether a matching x exists.
 */
#include "core/curve25519_field.h"

#include "core/curve25519_field_limbs.h"

namespace keldo {

using u64 = std::uint64_t;
using fe51::MASK51;

// A friend of Fe25519, since from_limbs is private.
struct Fe25519Constants {
  static constexpr Fe25519 d =
      Fe25519::from_limbs({929955233495203, 466365720129213, 1662059464998953, 2033849074728123, 1442794654840575});
  static constexpr Fe25519 sqrt_m1 =
      Fe25519::from_limbs({1718705420411056, 234908883556509, 2233514472574048, 2117202627021982, 765476049583133});
};

Fe25519 fe25519_edwards_d() { return Fe25519Constants::d; }
Fe25519 fe25519_sqrt_m1() { return Fe25519Constants::sqrt_m1; }

Fe25519 Fe25519::from_bytes(const ByteArray<32>& bytes) { return from_limbs(fe51::from_bytes(bytes)); }

ByteArray<32> Fe25519::to_bytes() const { return fe51::to_bytes(limbs_); }

Fe25519 operator+(const Fe25519& a, const Fe25519& b) {
  Fe25519 r;
  r.limbs_ = fe51::add(a.limbs_, b.limbs_);
  fe51::weak_reduce(r.limbs_);
  return r;
}

Fe25519 add_no_carry(const Fe25519& a, const Fe25519& b) { return Fe25519::from_limbs(fe51::add(a.limbs_, b.limbs_)); }

Fe25519 operator-(const Fe25519& a, const Fe25519& b) {
  // Adds 16p first so that no limb goes negative, even for b's limbs up to 2^54.
  Fe25519 r;
  // Limbs of a below 2^52 plus about 2^55 stay below 2^56, so the carries that follow are below
  // 32.
  r.limbs_ = fe51::sub_no_carry<16>(a.limbs_, b.limbs_);
  fe51::weak_reduce(r.limbs_);
  return r;
}

// Negating zero leaves the limbs of p, not zero limbs; is_zero still reports 1.
Fe25519 operator-(const Fe25519& a) { return Fe25519() - a; }

Fe25519 operator*(const Fe25519& a, const Fe25519& b) { return Fe25519::from_limbs(fe51::mul(a.limbs_, b.limbs_)); }

Fe25519 Fe25519::square() const { return from_limbs(fe51::square(limbs_)); }

Fe25519 Fe25519::mul_small(std::uint32_t factor) const { return from_limbs(fe51::mul_small(limbs_, factor)); }

Fe25519 Fe25519::square_times(unsigned k) const { return from_limbs(fe51::square_times(limbs_, k)); }

Fe25519 Fe25519::invert() const { return from_limbs(fe51::invert(limbs_)); }

Fe25519 Fe25519::pow_p58() const {
  fe51::Limbs z11;
  fe51::Limbs t = fe51::pow_2_250_minus_1(limbs_, z11);
  Fe25519 r = from_limbs(fe51::mul(fe51::square_times(t, 2), limbs_));  // 2^252 − 4 + 1 = (p − 5)/8
  // Both temporaries are powers of the input, which may be secret.
  secure_wipe(t.data(), sizeof(t));
  secure_wipe(z11.data(), sizeof(z11));
  return r;
}

std::uint8_t Fe25519::is_zero() const {
  const ByteArray<32> bytes = to_bytes();
  std::uint8_t acc = 0;
  // For acc = 0 the subtraction wraps to all ones and bit 8 is set, giving 1; for acc = 1..255 it
  // leaves 0..254, giving 0.
  for (std::uint8_t b : bytes) acc |= b;
  // acc is 0 exactly for zero; map without a branch.
  return static_cast<std::uint8_t>(1 & ((static_cast<unsigned>(acc) - 1) >> 8));
}

std::uint8_t Fe25519::is_negative() const { return to_bytes()[0] & 1; }

std::uint8_t ct_equal(const Fe25519& a, const Fe25519& b) { return (a - b).is_zero(); }

void conditional_swap(Fe25519& a, Fe25519& b, std::uint64_t choice) { fe51::conditional_swap(a.limbs_, b.limbs_, choice); }

void conditional_assign(Fe25519& a, const Fe25519& b, std::uint64_t choice) {
  // 1 becomes all ones and 0 stays 0; another choice would mix bits of both values.
  const u64 mask = ct::value_barrier(u64{0} - choice);
  for (int i = 0; i < 5; ++i) a.limbs_[i] ^= mask & (a.limbs_[i] ^ b.limbs_[i]);
}

void Fe25519::wipe() { secure_wipe(limbs_.data(), sizeof(limbs_)); }

Fe25519SqrtRatio fe25519_sqrt_ratio_i(const Fe25519& u, const Fe25519& v) {
  const Fe25519 v3 = v.square() * v;
  const Fe25519 v7 = v3.square() * v;
  Fe25519 r = (u * v3) * (u * v7).pow_p58();
  // check is u times a fourth root of unity: for u or −u the ratio is a square, for ±i·u it is
  // not.
  const Fe25519 check = v * r.square();

  const Fe25519 i = fe25519_sqrt_m1();
  const Fe25519 neg_u = -u;
  const std::uint8_t correct_sign = ct_equal(check, u);
  const std::uint8_t flipped_sign = ct_equal(check, neg_u);
  const std::uint8_t flipped_sign_i = ct_equal(check, neg_u * i);

  // Multiplying r by i negates r², which turns −u into u and −i·u into i·u.
  conditional_assign(r, r * i, flipped_sign | flipped_sign_i);
  // p is odd, so exactly one of r and −r is even when r is non-zero.
  conditional_assign(r, -r, r.is_negative());
  return {static_cast<std::uint8_t>(correct_sign | flipped_sign), r};
}

int legendre_symbol(const Fe25519& a) {
  // a^((p − 1)/2) = (a^((p − 5)/8))^4 · a^2.
  const Fe25519 r = a.pow_p58().square_times(2) * a.square();
  if (r.is_zero()) return 0;
  return ct_equal(r, Fe25519::one()) ? 1 : -1;
}

bool is_on_curve25519(const ByteArray<32>& u_bytes) {
  const Fe25519 u = Fe25519::from_bytes(u_bytes);
  const Fe25519 one = Fe25519::one();
  const Fe25519 u_plus_1 = u + one;
  // Needed because invert maps 0 to 0: u = −1 would give y = 0 and x² = −1, a square, and so be
  // accepted.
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
