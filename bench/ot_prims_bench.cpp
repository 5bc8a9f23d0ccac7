// Costs of the arithmetic under the oblivious transfers: one ladder, one field multiplication on each path,
// one 64-OT row transposition.

#include <benchmark/benchmark.h>

#include <array>

#include "core/random.h"
#include "ecdsa/bit_transpose.h"
#include "ecdsa/gf2k.h"
#include "ecdsa/montgomery_ladder.h"

namespace keldo {
namespace {

// Times the arithmetic beneath the oblivious transfers with Google Benchmark. The ladder, the two
// full multiplications and the transposition feed each result into the next call, while the small
// multiplication and the key powers start from the same operands each time. Competing
// implementations are template arguments of one loop, so their figures differ only by the function
// called.
void BM_MontgomeryLadder(benchmark::State& state) {
  auto k = random_array<32>();
  // Clears the top bit of byte 0, so 0xE3 becomes 0x63; the other 31 bytes stay random.
  k[0] &= 0x7F;
  ByteArray<32> u = MOLLER_CURVE_POINT;
  for (auto _ : state) {
    u = montgomery_ladder(u, k);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_MontgomeryLadder);

// Mul is fixed at compile time, so no function pointer has to be loaded inside the timed loop.
template <Gf128 (*Mul)(const Gf128&, const Gf128&)>
void BM_Gf128Mul(benchmark::State& state) {
  Gf128 a{0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL};
  const Gf128 b{0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL};
  for (auto _ : state) {
    a = Mul(a, b);  // a dependent chain: latency, not throughput
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Gf128Mul<gf2k_detail::gf128_mul_portable>)->Name("BM_Gf128Mul/portable");
BENCHMARK(BM_Gf128Mul<gf2k_detail::gf128_mul_clmul>)->Name("BM_Gf128Mul/clmul");
BENCHMARK(BM_Gf128Mul<gf128_mul>)->Name("BM_Gf128Mul/dispatched");

template <Gf128 (*Mul)(const Gf128&, std::uint16_t)>
void BM_Gf128MulSmall(benchmark::State& state) {
  Gf128 a{0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL};
  std::uint16_t i = 0;
  for (auto _ : state) {
    // The product is not fed back, so successive calls may overlap, unlike the chained loops. The
    // counter starts at 1 and wraps from 65535 to 0.
    benchmark::DoNotOptimize(Mul(a, ++i));
  }
}
BENCHMARK(BM_Gf128MulSmall<gf2k_detail::gf128_mul_small_portable>)->Name("BM_Gf128MulSmall/portable");
BENCHMARK(BM_Gf128MulSmall<gf2k_detail::gf128_mul_small_clmul>)->Name("BM_Gf128MulSmall/clmul");

template <std::uint64_t (*Mul)(std::uint64_t, std::uint64_t)>
void BM_Gf64Mul(benchmark::State& state) {
  std::uint64_t a = 0x0123456789ABCDEFULL;
  for (auto _ : state) {
    a = Mul(a, 0x9E3779B97F4A7C15ULL);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Gf64Mul<gf2k_detail::gf64_mul_portable>)->Name("BM_Gf64Mul/portable");
BENCHMARK(BM_Gf64Mul<gf2k_detail::gf64_mul_clmul>)->Name("BM_Gf64Mul/clmul");

// One batch of 64 OTs: 64 block vectors × 2 words in, 64 OT rows out (1024 bytes).
void BM_Transpose2bitBlock(benchmark::State& state) {
  std::array<std::uint64_t, 128> m{};
  random_bytes({reinterpret_cast<std::uint8_t*>(m.data()), sizeof(m)});
  for (auto _ : state) {
    transpose_2bit_block(m);
    benchmark::DoNotOptimize(m);
  }
  // 1024 is sizeof(m), 128 words of 8 bytes, and must follow the array's size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_Transpose2bitBlock);

// The key powers of one signing multiplication's extension (1728 OTs, 27 words).
void BM_UniversalHashKeyPowers(benchmark::State& state) {
  const auto key = random_array<32>();
  ByteArray<16> label{};
  for (auto _ : state) {
    // 1728 OTs are 27 words of 64 bits.
    benchmark::DoNotOptimize(universal_hash_key_powers(key, label, 1728));
  }
}
BENCHMARK(BM_UniversalHashKeyPowers);

}  // namespace
}  // namespace keldo
