#include "ecdsa/montgomery_ladder.h"

#include "core/curve25519_field.h"

namespace keldo {

ByteArray<32> montgomery_ladder(const ByteArray<32>& u, const ByteArray<32>& k) {
  // (A − 2)/4 for A = 486662, in the form AA + a24·E of the doubling.
  constexpr std::uint32_t a24 = 121665;

  const Fe25519 x1 = Fe25519::from_bytes(u);
  Fe25519 x2 = Fe25519::one();
  Fe25519 z2 = Fe25519::zero();
  Fe25519 x3 = x1;
  Fe25519 z3 = Fe25519::one();
  std::uint64_t swap = 0;

  // The working values live outside the loop so that the last of them can be wiped.
  Fe25519 a, aa, b, bb, e, c, d, da, cb;
  for (int t = 254; t >= 0; --t) {
    const std::uint64_t bit = (k[31 - t / 8] >> (t % 8)) & 1;
    swap ^= bit;
    conditional_swap(x2, x3, swap);
    conditional_swap(z2, z3, swap);
    swap = bit;

    a = add_no_carry(x2, z2);
    aa = a.square();
    b = x2 - z2;
    bb = b.square();
    e = aa - bb;
    c = add_no_carry(x3, z3);
    d = x3 - z3;
    da = d * a;
    cb = c * b;
    x3 = add_no_carry(da, cb).square();
    z3 = x1 * (da - cb).square();
    x2 = aa * bb;
    z2 = e * add_no_carry(aa, e.mul_small(a24));
  }
  conditional_swap(x2, x3, swap);
  conditional_swap(z2, z3, swap);

  Fe25519 z2_inverse = z2.invert();
  const ByteArray<32> out = (x2 * z2_inverse).to_bytes();
  for (Fe25519* fe : {&x2, &z2, &x3, &z3, &z2_inverse, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb}) fe->wipe();
  return out;
}

}  // namespace keldo
