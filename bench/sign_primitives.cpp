// The costs of the primitives that threshold ECDSA signing is made of, measured on this machine and printed
// as one JSON object for bench/ecdsa_sign_e2e.mjs, which computes the signing floor from them. Each figure is
// the best of several timed rounds (the machine may be shared), in microseconds per call:
// - ladder: our unclamped x-only Montgomery ladder (the base OTs'); x25519_libsodium: libsodium's clamped
//   X25519 on the same machine, as a reference for what a good ladder costs;
// - blake3: one derive-key BLAKE3 call of a protocol context over 64 bytes, 32 bytes out, as the protocol
//   makes them; blake3_reference: the C library alone, from a hasher state prepared once and copied;
// - scalar_mul: one secp256k1 scalar multiplication; point_mul: one variable-base secp256k1 point
//   multiplication.
#include <blake3.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/hash.h"
#include "core/secp256k1.h"
#include "ecdsa/montgomery_ladder.h"

using namespace keldo;
using Clock = std::chrono::steady_clock;

namespace {

// The best of `rounds` rounds of `iterations` calls, in microseconds per call.
template <class F>
double best_us(int rounds, int iterations, F&& f) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) f();
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations);
  }
  return best;
}

volatile std::uint8_t sink;

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  ByteArray<32> key = blake3(as_bytes("sign primitives"));
  key[0] &= 0x7F;

  ByteArray<32> u = MOLLER_CURVE_POINT;
  const double ladder = best_us(7, 300, [&] { u = montgomery_ladder(u, key); });
  ByteArray<32> x = {9};
  const double x25519 = best_us(7, 300, [&] {
    ByteArray<32> out{};
    if (crypto_scalarmult_curve25519(out.data(), key.data(), x.data()) != 0) x[1] ^= 1;
    x = out;
  });

  ByteArray<64> input{};
  const double blake = best_us(7, 20000, [&] {
    input[0] = Blake3::derive_key("Keldo MollerECDHKA v0").update(input).finalize()[0];
  });
  blake3_hasher prepared;
  blake3_hasher_init_derive_key(&prepared, "Keldo MollerECDHKA v0");
  const double blake_reference = best_us(7, 20000, [&] {
    blake3_hasher h;
    std::memcpy(&h, &prepared, offsetof(blake3_hasher, cv_stack));
    blake3_hasher_update(&h, input.data(), input.size());
    blake3_hasher_finalize(&h, input.data(), 32);
  });

  const Secp256k1Scalar scalar = Secp256k1Scalar::from_bytes_mod_order(key);
  Secp256k1Scalar s = scalar;
  const double scalar_mul = best_us(7, 200000, [&] { s *= scalar; });
  Secp256k1Point p = Secp256k1Point::mul_base(scalar);
  const double point_mul = best_us(7, 500, [&] { p = scalar * p; });
  sink = static_cast<std::uint8_t>(u[0] ^ x[0] ^ input[0] ^ s.to_bytes().bytes()[0] ^ p.to_compressed_bytes()[1]);

  std::printf(
      "{\"ladder\": %.3f, \"x25519_libsodium\": %.3f, \"blake3\": %.4f, \"blake3_reference\": %.4f, "
      "\"scalar_mul\": %.4f, \"point_mul\": %.3f}\n",
      ladder, x25519, blake, blake_reference, scalar_mul, point_mul);
  return 0;
}
