#include "frost/edwards_extended.h"

#include <array>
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
  ExtendedPoint p;
  p.x = limbs_of(x);
  p.y = limbs_of(y);
  p.z = {1, 0, 0, 0, 0};
  p.t = fe51::mul(p.x, p.y);
  return p;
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

// Doubling for a = −1: A = X², B = Y², C = 2Z², E = (X + Y)² − A − B, G = B − A, F = G − C, H = −A − B.
ExtendedPoint twice(const ExtendedPoint& p) {
  const Limbs a = fe51::square(p.x);
  const Limbs b = fe51::square(p.y);
  const Limbs zz = fe51::square(p.z);
  const Limbs c = fadd(zz, zz);
  const Limbs h = fsub(Limbs{0, 0, 0, 0, 0}, fadd(a, b));
  const Limbs e = fadd(fe51::square(fadd(p.x, p.y)), h);
  const Limbs g = fsub(b, a);
  const Limbs f = fsub(g, c);
  return ExtendedPoint{fe51::mul(e, f), fe51::mul(g, h), fe51::mul(f, g), fe51::mul(e, h)};
}

ExtendedPoint multi_scalar_mul_vartime(std::span<const Ed25519Scalar> scalars, std::span<const ExtendedPoint> points) {
  if (scalars.size() != points.size()) panic("one scalar per point");
  // tables[i][j] = j·points[i] for j in 1..15.
  std::vector<std::array<ExtendedPoint, 16>> tables(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    tables[i][1] = points[i];
    for (int j = 2; j < 16; ++j) tables[i][j] = add(tables[i][j - 1], points[i]);
  }
  ExtendedPoint acc;
  bool started = false;
  for (int window = 63; window >= 0; --window) {
    if (started) {
      for (int k = 0; k < 4; ++k) acc = twice(acc);
    }
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      const std::uint8_t byte = scalars[i].to_bytes().bytes()[window / 2];
      const int nibble = window % 2 == 1 ? byte >> 4 : byte & 0x0F;
      if (nibble == 0) continue;
      acc = started ? add(acc, tables[i][nibble]) : tables[i][nibble];
      started = true;
    }
  }
  return acc;
}

}  // namespace keldo::edwards
