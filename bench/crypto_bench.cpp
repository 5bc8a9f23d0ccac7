// Costs of the curve and hash primitives that the protocols lean on.

#include <benchmark/benchmark.h>

#include "core/ed25519.h"
#include "core/hash.h"
#include "core/random.h"
#include "core/ristretto.h"
#include "core/secp256k1.h"

namespace keldo {
namespace {

// A zero draw is thrown away and drawn again, so callers can rely on a scalar that has an inverse
// and does not send a point to infinity.
Secp256k1Scalar secp_scalar() {
  for (;;) {
    auto s = Secp256k1Scalar::random();
    if (!s.is_zero()) return s;
  }
}

void BM_Secp256k1MulBase(benchmark::State& state) {
  Secp256k1Scalar k = secp_scalar();
  // Only this loop is timed, so the scalar draw above stays out of the figure. DoNotOptimize keeps
  // the compiler from dropping a result that nothing reads.
  for (auto _ : state) {
    Secp256k1Point p = Secp256k1Point::mul_base(k);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Secp256k1MulBase);

void BM_Secp256k1MulPoint(benchmark::State& state) {
  const Secp256k1Scalar k = secp_scalar();
  // The point comes from its own draw, so its discrete logarithm is unrelated to k.
  const Secp256k1Point p = Secp256k1Point::mul_base(secp_scalar());
  for (auto _ : state) {
    Secp256k1Point r = k * p;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Secp256k1MulPoint);

void BM_Secp256k1MulAddBaseVartime(benchmark::State& state) {
  const Secp256k1Scalar a = secp_scalar();
  const Secp256k1Scalar b = secp_scalar();
  const Secp256k1Point p = Secp256k1Point::mul_base(secp_scalar());
  for (auto _ : state) {
    // The scalar a goes with p and b with the generator. Both are fixed for the whole loop, so any
    // dependence of the time on their values shows up as that of one draw.
    Secp256k1Point r = Secp256k1Point::mul_add_base_vartime(a, p, b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Secp256k1MulAddBaseVartime);

void BM_Secp256k1ScalarMul(benchmark::State& state) {
  Secp256k1Scalar a = secp_scalar();
  const Secp256k1Scalar b = secp_scalar();
  for (auto _ : state) {
    // Each product is the next input: after i passes a holds its first value times b^i. The
    // multiplications therefore form a chain and cannot overlap freely, and a product of nonzero
    // scalars modulo the prime order stays nonzero.
    a *= b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Secp256k1ScalarMul);

void BM_Secp256k1ScalarInvert(benchmark::State& state) {
  const Secp256k1Scalar a = secp_scalar();
  for (auto _ : state) {
    // The inverse goes into r and a stays as it was, so every pass inverts the same nonzero value.
    auto r = a.invert();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Secp256k1ScalarInvert);

void BM_Secp256k1ScalarInvertVartime(benchmark::State& state) {
  const Secp256k1Scalar a = secp_scalar();
  for (auto _ : state) {
    auto r = a.invert_vartime();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Secp256k1ScalarInvertVartime);

void BM_Ed25519MulBase(benchmark::State& state) {
  // No zero check is needed here, since nothing is inverted and zero is a valid multiplier that
  // gives the identity.
  const Ed25519Scalar s = Ed25519Scalar::random();
  for (auto _ : state) {
    Ed25519Point p = Ed25519Point::mul_base(s);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Ed25519MulBase);

void BM_Ed25519MulPoint(benchmark::State& state) {
  const Ed25519Scalar s = Ed25519Scalar::random();
  const Ed25519Point p = Ed25519Point::mul_base(Ed25519Scalar::random());
  for (auto _ : state) {
    Ed25519Point r = s * p;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Ed25519MulPoint);

void BM_Ed25519Add(benchmark::State& state) {
  Ed25519Point p = Ed25519Point::mul_base(Ed25519Scalar::random());
  const Ed25519Point q = Ed25519Point::mul_base(Ed25519Scalar::random());
  for (auto _ : state) {
    // The sum carries over, so after i passes p is its starting point plus i·q and each addition
    // waits for the one before.
    p += q;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Ed25519Add);

void BM_RistrettoMulBase(benchmark::State& state) {
  const RistrettoScalar s = RistrettoScalar::random();
  for (auto _ : state) {
    RistrettoPoint p = RistrettoPoint::mul_base(s);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_RistrettoMulBase);

void BM_RistrettoMulPoint(benchmark::State& state) {
  const RistrettoScalar s = RistrettoScalar::random();
  const RistrettoPoint p = RistrettoPoint::mul_base(RistrettoScalar::random());
  for (auto _ : state) {
    RistrettoPoint r = s * p;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RistrettoMulPoint);

void BM_Blake3DeriveKey64(benchmark::State& state) {
  // The 64 bytes fill exactly one BLAKE3 block. Derive-key mode also turns the context string into
  // a key, so this is not the cost of one plain hash.
  const ByteArray<64> material = random_array<64>();
  for (auto _ : state) {
    auto out = blake3_derive_key("keldo bench context", material);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Blake3DeriveKey64);

}  // namespace
}  // namespace keldo

// This defines main, so it has to stand outside the namespaces. The BENCHMARK lines register their
// functions during static initialization, before it runs.
BENCHMARK_MAIN();
