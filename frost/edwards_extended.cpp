#include "frost/edwards_extended.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/curve25519_field.h"
#include "core/panic.h"

namespace keldo::edwards {

namespace {

using fe51::Limbs;

// Field operations with every result carried (limbs below 2^52), so that any of them may feed any other.
Limbs fadd(const Limbs& a, const Limbs& b) {
  Limbs r = fe51::add(a, b);
  fe51::weak_reduce(r);
  return r;
}
Limbs fsub(const Limbs& a, const Limbs& b) {
  Limbs r = fe51::sub_no_carry<4>(a, b);
  fe51::weak_reduce(r);
  return r;
}

Limbs limbs_of(const Fe25519& fe) { return fe51::from_bytes(fe.to_bytes()); }

// The point (x, y) with Z = 1.
ExtendedPoint from_affine(const Fe25519& x, const Fe25519& y) {
  ExtendedPoint p;
  p.x = limbs_of(x);
  p.y = limbs_of(y);
  p.z = {1, 0, 0, 0, 0};
  p.t = fe51::mul(p.x, p.y);
  return p;
}

// 2·d.
const Limbs& d2() {
  static const Limbs value = limbs_of(fe25519_edwards_d() + fe25519_edwards_d());
  return value;
}

}  // namespace

ExtendedPoint identity() { return ExtendedPoint{}; }

ExtendedPoint decompress(const Ed25519Point& point) {
  const ByteArray<32>& bytes = point.to_bytes();
  // x^2 = (y^2 − 1)/(d·y^2 + 1), the root's sign taken from the top bit.
  const Fe25519 y = Fe25519::from_bytes(bytes);
  const Fe25519 y2 = y.square();
  const Fe25519SqrtRatio root = fe25519_sqrt_ratio_i(y2 - Fe25519::one(), fe25519_edwards_d() * y2 + Fe25519::one());
  if (root.was_square != 1) panic("an accepted Ed25519 point decompresses");
  Fe25519 x = root.root;
  if ((bytes[31] >> 7) != x.is_negative()) x = -x;
  return from_affine(x, y);
}

ByteArray<32> compress(const ExtendedPoint& p) {
  const Limbs z_inverse = fe51::invert(p.z);
  ByteArray<32> out = fe51::to_bytes(fe51::mul(p.y, z_inverse));
  const ByteArray<32> x = fe51::to_bytes(fe51::mul(p.x, z_inverse));
  out[31] |= static_cast<std::uint8_t>((x[0] & 1) << 7);
  return out;
}

// The unified addition for a = −1 (complete on Ed25519, whose d is not a square).
ExtendedPoint add(const ExtendedPoint& p, const ExtendedPoint& q) {
  const Limbs a = fe51::mul(fsub(p.y, p.x), fsub(q.y, q.x));
  const Limbs b = fe51::mul(fadd(p.y, p.x), fadd(q.y, q.x));
  const Limbs c = fe51::mul(fe51::mul(p.t, d2()), q.t);
  const Limbs zz = fe51::mul(p.z, q.z);
  const Limbs d = fadd(zz, zz);
  const Limbs e = fsub(b, a);
  const Limbs f = fsub(d, c);
  const Limbs g = fadd(d, c);
  const Limbs h = fadd(b, a);
  return ExtendedPoint{fe51::mul(e, f), fe51::mul(g, h), fe51::mul(f, g), fe51::mul(e, h)};
}

ExtendedPoint negate(const ExtendedPoint& p) {
  const Limbs zero{0, 0, 0, 0, 0};
  return ExtendedPoint{fsub(zero, p.x), p.y, p.z, fsub(zero, p.t)};
}

namespace {

// Doubling for a = −1: A = X², B = Y², C = 2Z², E = (X + Y)² − A − B, G = B − A, F = G − C, H = −A − B. T is
// read by additions only, so a doubling followed by another doubling leaves it out (one multiplication less).
ExtendedPoint double_point(const ExtendedPoint& p, bool with_t) {
  const Limbs a = fe51::square(p.x);
  const Limbs b = fe51::square(p.y);
  const Limbs zz = fe51::square(p.z);
  const Limbs c = fadd(zz, zz);
  const Limbs h = fsub(Limbs{0, 0, 0, 0, 0}, fadd(a, b));
  const Limbs e = fadd(fe51::square(fadd(p.x, p.y)), h);
  const Limbs g = fsub(b, a);
  const Limbs f = fsub(g, c);
  ExtendedPoint r{fe51::mul(e, f), fe51::mul(g, h), fe51::mul(f, g), Limbs{0, 0, 0, 0, 0}};
  if (with_t) r.t = fe51::mul(e, h);
  return r;
}

constexpr std::size_t NAF_DIGITS = 256;

// The width-5 non-adjacent form of a scalar below 2^253: Σ digits[i]·2^i, every digit zero or odd in
// [−15, 15], and any five consecutive digits hold at most one that is not zero.
std::array<std::int8_t, NAF_DIGITS> naf5(const Ed25519Scalar& scalar) {
  const auto& bytes = scalar.to_bytes().bytes();
  std::array<std::uint64_t, 4> words{};
  for (std::size_t i = 0; i < 32; ++i) words[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
  std::array<std::int8_t, NAF_DIGITS> digits{};
  std::uint64_t carry = 0;
  std::size_t position = 0;
  while (position < NAF_DIGITS) {
    const std::size_t word = position / 64;
    const std::size_t bit = position % 64;
    std::uint64_t window = words[word] >> bit;
    if (bit > 59 && word + 1 < words.size()) window |= words[word + 1] << (64 - bit);
    window = (window + carry) & 31;
    if ((window & 1) == 0) {
      ++position;  // an even window passes its carry on unchanged
      continue;
    }
    carry = window >> 4;
    digits[position] = static_cast<std::int8_t>(static_cast<int>(window) - static_cast<int>(carry << 5));
    position += 5;
  }
  return digits;
}

}  // namespace

ExtendedPoint twice(const ExtendedPoint& p) { return double_point(p, true); }

ExtendedPoint multi_scalar_mul_vartime(std::span<const Ed25519Scalar> scalars, std::span<const ExtendedPoint> points) {
  if (scalars.size() != points.size()) panic("one scalar per point");
  // odd[i][j] = (2j + 1)·points[i], j in 0..7, and each scalar's digits.
  std::vector<std::array<ExtendedPoint, 8>> odd(points.size());
  std::vector<std::array<std::int8_t, NAF_DIGITS>> digits(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ExtendedPoint twice_point = twice(points[i]);
    odd[i][0] = points[i];
    for (std::size_t j = 1; j < 8; ++j) odd[i][j] = add(odd[i][j - 1], twice_point);
    digits[i] = naf5(scalars[i]);
  }
  const auto adds_at = [&](std::size_t position) {
    return std::any_of(digits.begin(), digits.end(), [position](const auto& d) { return d[position] != 0; });
  };
  ExtendedPoint acc;
  bool started = false;
  for (std::size_t position = NAF_DIGITS; position-- > 0;) {
    const bool adds = adds_at(position);
    // The last doubling keeps T too: the caller may add to the result.
    if (started) acc = double_point(acc, adds || position == 0);
    if (!adds) continue;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      const int digit = digits[i][position];
      if (digit == 0) continue;
      const ExtendedPoint term = digit > 0 ? odd[i][digit / 2] : negate(odd[i][-digit / 2]);
      acc = started ? add(acc, term) : term;
      started = true;
    }
  }
  return acc;
}

namespace {

Fe25519 fe_of(const Limbs& limbs) { return Fe25519::from_bytes(fe51::to_bytes(limbs)); }

Fe25519 absolute(const Fe25519& a) {
  Fe25519 r = a;
  conditional_assign(r, -a, a.is_negative());
  return r;
}

// 1/sqrt(a − d) with a = −1.
const Fe25519& invsqrt_a_minus_d() {
  static const Fe25519 value = [] {
    const Fe25519SqrtRatio root = fe25519_sqrt_ratio_i(Fe25519::one(), -Fe25519::one() - fe25519_edwards_d());
    if (root.was_square != 1) panic("a − d is a square");
    return root.root;
  }();
  return value;
}

}  // namespace

ExtendedPoint from_ristretto(const RistrettoPoint& point) {
  const Fe25519 s = Fe25519::from_bytes(point.to_bytes());
  const Fe25519 ss = s.square();
  const Fe25519 u1 = Fe25519::one() - ss;
  const Fe25519 u2 = Fe25519::one() + ss;
  const Fe25519 u2_squared = u2.square();
  const Fe25519 v = -(fe25519_edwards_d() * u1.square()) - u2_squared;
  const Fe25519SqrtRatio root = fe25519_sqrt_ratio_i(Fe25519::one(), v * u2_squared);
  if (root.was_square != 1) panic("an accepted Ristretto255 point decodes");
  const Fe25519 den_x = root.root * u2;
  const Fe25519 den_y = root.root * den_x * v;
  const Fe25519 x = absolute((s + s) * den_x);
  const Fe25519 y = u1 * den_y;
  return from_affine(x, y);
}

RistrettoPoint to_ristretto(const ExtendedPoint& p) {
  const Fe25519 x0 = fe_of(p.x), y0 = fe_of(p.y), z0 = fe_of(p.z), t0 = fe_of(p.t);
  const Fe25519 u1 = (z0 + y0) * (z0 - y0);
  const Fe25519 u2 = x0 * y0;
  const Fe25519 invsqrt = fe25519_sqrt_ratio_i(Fe25519::one(), u1 * u2.square()).root;
  const Fe25519 den1 = invsqrt * u1;
  const Fe25519 den2 = invsqrt * u2;
  const Fe25519 z_inverse = den1 * den2 * t0;
  const Fe25519 rotate_x = y0 * fe25519_sqrt_m1();
  const Fe25519 rotate_y = x0 * fe25519_sqrt_m1();
  const Fe25519 enchanted_denominator = den1 * invsqrt_a_minus_d();
  // Public values: plain branches.
  const bool rotate = (t0 * z_inverse).is_negative() == 1;
  const Fe25519 x = rotate ? rotate_x : x0;
  Fe25519 y = rotate ? rotate_y : y0;
  const Fe25519 den_inverse = rotate ? enchanted_denominator : den2;
  if ((x * z_inverse).is_negative() == 1) y = -y;
  const Fe25519 s = absolute(den_inverse * (z0 - y));
  auto point = RistrettoPoint::from_bytes(s.to_bytes());
  if (!point) panic("a sum of Ristretto255 points encodes to a Ristretto255 point");
  return *point;
}

RistrettoPoint ristretto_group_commitment(std::span<const RistrettoPoint> hidings,
                                          std::span<const RistrettoPoint> bindings,
                                          std::span<const Ed25519Scalar> rhos) {
  ExtendedPoint sum;
  for (const RistrettoPoint& hiding : hidings) sum = add(sum, from_ristretto(hiding));
  std::vector<ExtendedPoint> points;
  points.reserve(bindings.size());
  for (const RistrettoPoint& binding : bindings) points.push_back(from_ristretto(binding));
  return to_ristretto(add(sum, multi_scalar_mul_vartime(rhos, points)));
}

}  // namespace keldo::edwards
