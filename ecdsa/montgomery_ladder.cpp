#include "ecdsa/montgomery_ladder.h"

#include "core/curve25519_field_limbs.h"

namespace keldo {

namespace {

using fe51::Limbs;
using fe51::u64;

// The ladder proper, on the field's inline limb functions so that a whole step stays in registers (through
// Fe25519's out-of-line operators it spent half its time in calls and copies). Plain C++ on 64-bit limbs and
// 128-bit products, which g++ turns into the machine's widest multiplications on x86-64 and 64-bit Arm alike
// (a separate mulx build measured no faster here).
[[gnu::always_inline]] inline ByteArray<32> ladder_body(const ByteArray<32>& u, const ByteArray<32>& k) {
  // (A − 2)/4 for A = 486662, in the form AA + a24·E of the doubling.
  constexpr u64 a24 = 121665;
  const Limbs x1 = fe51::from_bytes(u);
  Limbs x2{1, 0, 0, 0, 0};
  Limbs z2{0, 0, 0, 0, 0};
  Limbs x3 = x1;
  Limbs z3{1, 0, 0, 0, 0};
  u64 swap = 0;
  // Bounds: products and squares return limbs below 2^52; a sum of two of them is below 2^53 and a
  // difference with 4p added below 2^54, both taken only as operands of a product (which accepts 2^54).
  for (int t = 254; t >= 0; --t) {
    const u64 bit = (k[31 - t / 8] >> (t % 8)) & 1;
    swap ^= bit;
    fe51::conditional_swap(x2, x3, swap);
    fe51::conditional_swap(z2, z3, swap);
    swap = bit;

    const Limbs a = fe51::add(x2, z2);
    const Limbs b = fe51::sub_no_carry<4>(x2, z2);
    const Limbs c = fe51::add(x3, z3);
    const Limbs d = fe51::sub_no_carry<4>(x3, z3);
    const Limbs aa = fe51::square(a);
    const Limbs bb = fe51::square(b);
    const Limbs da = fe51::mul(d, a);
    const Limbs cb = fe51::mul(c, b);
    const Limbs e = fe51::sub_no_carry<4>(aa, bb);
    x3 = fe51::square(fe51::add(da, cb));
    z3 = fe51::mul(x1, fe51::square(fe51::sub_no_carry<4>(da, cb)));
    x2 = fe51::mul(aa, bb);
    z2 = fe51::mul(e, fe51::add(aa, fe51::mul_small(e, a24)));
  }
  fe51::conditional_swap(x2, x3, swap);
  fe51::conditional_swap(z2, z3, swap);

  const ByteArray<32> out = fe51::to_bytes(fe51::mul(x2, fe51::invert(z2)));
  for (Limbs* fe : {&x2, &z2, &x3, &z3}) secure_wipe(fe->data(), sizeof(Limbs));
  return out;
}

}  // namespace

ByteArray<32> montgomery_ladder(const ByteArray<32>& u, const ByteArray<32>& k) { return ladder_body(u, k); }

}  // namespace keldo
