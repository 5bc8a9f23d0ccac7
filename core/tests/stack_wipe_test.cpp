#include "core/stack_wipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace keldo {
namespace {

// Every caller-saved vector register, whole, in the widest form this machine has: 32 of 64 bytes with
// AVX-512, 16 of 32 with AVX, 16 of 16 otherwise; on 64-bit Arm all 32 of 16 bytes (of v8-v15 only the upper
// halves are caller-saved, and only those are compared).
constexpr std::size_t SLOTS = 32;
constexpr std::size_t SLOT_BYTES = 64;
using Registers = std::array<std::array<std::uint8_t, SLOT_BYTES>, SLOTS>;

#if defined(__x86_64__)
#define KELDO_EACH_16(M) M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15)
#define KELDO_EACH_UPPER_16(M) \
  M(16) M(17) M(18) M(19) M(20) M(21) M(22) M(23) M(24) M(25) M(26) M(27) M(28) M(29) M(30) M(31)

[[gnu::noinline, gnu::target("avx512f")]] void load_zmm(const Registers& from) {
#define KELDO_LOAD(n) __asm__ __volatile__("vmovdqu64 %0, %%zmm" #n : : "m"(from[n]) : "xmm" #n);
  KELDO_EACH_16(KELDO_LOAD) KELDO_EACH_UPPER_16(KELDO_LOAD)
#undef KELDO_LOAD
}
[[gnu::noinline, gnu::target("avx512f")]] void store_zmm(Registers& to) {
#define KELDO_STORE(n) __asm__ __volatile__("vmovdqu64 %%zmm" #n ", %0" : "=m"(to[n]));
  KELDO_EACH_16(KELDO_STORE) KELDO_EACH_UPPER_16(KELDO_STORE)
#undef KELDO_STORE
}
[[gnu::noinline, gnu::target("avx")]] void load_ymm(const Registers& from) {
#define KELDO_LOAD(n) __asm__ __volatile__("vmovdqu %0, %%ymm" #n : : "m"(*reinterpret_cast<const std::uint8_t(*)[32]>(from[n].data())) : "xmm" #n);
  KELDO_EACH_16(KELDO_LOAD)
#undef KELDO_LOAD
}
[[gnu::noinline, gnu::target("avx")]] void store_ymm(Registers& to) {
#define KELDO_STORE(n) __asm__ __volatile__("vmovdqu %%ymm" #n ", %0" : "=m"(*reinterpret_cast<std::uint8_t(*)[32]>(to[n].data())));
  KELDO_EACH_16(KELDO_STORE)
#undef KELDO_STORE
}
[[gnu::noinline]] void load_xmm(const Registers& from) {
#define KELDO_LOAD(n) __asm__ __volatile__("movdqu %0, %%xmm" #n : : "m"(*reinterpret_cast<const std::uint8_t(*)[16]>(from[n].data())) : "xmm" #n);
  KELDO_EACH_16(KELDO_LOAD)
#undef KELDO_LOAD
}
[[gnu::noinline]] void store_xmm(Registers& to) {
#define KELDO_STORE(n) __asm__ __volatile__("movdqu %%xmm" #n ", %0" : "=m"(*reinterpret_cast<std::uint8_t(*)[16]>(to[n].data())));
  KELDO_EACH_16(KELDO_STORE)
#undef KELDO_STORE
}

struct Width {
  std::size_t slots, bytes;
  void (*load)(const Registers&);
  void (*store)(Registers&);
};
Width width() {
  if (__builtin_cpu_supports("avx512f")) return {32, 64, load_zmm, store_zmm};
  if (__builtin_cpu_supports("avx")) return {16, 32, load_ymm, store_ymm};
  return {16, 16, load_xmm, store_xmm};
}
#elif defined(__aarch64__)
#define KELDO_EACH_32(M)                                                                                           \
  M(0) M(1) M(2) M(3) M(4) M(5) M(6) M(7) M(8) M(9) M(10) M(11) M(12) M(13) M(14) M(15) M(16) M(17) M(18) M(19) \
  M(20) M(21) M(22) M(23) M(24) M(25) M(26) M(27) M(28) M(29) M(30) M(31)

// v8-v15 are loaded too, though the compiler is told of no change to them: their low halves go back as
// they were, from a copy the test keeps.
[[gnu::noinline]] void load_v(const Registers& from) {
  std::uint64_t low[8];
  __asm__ __volatile__("stp d8, d9, [%0]\n\tstp d10, d11, [%0, #16]\n\tstp d12, d13, [%0, #32]\n\tstp d14, d15, [%0, #48]"
                       : : "r"(low) : "memory");
#define KELDO_LOAD(n) __asm__ __volatile__("ldr q" #n ", %0" : : "m"(*reinterpret_cast<const std::uint8_t(*)[16]>(from[n].data())));
  KELDO_EACH_32(KELDO_LOAD)
#undef KELDO_LOAD
  // Low halves back; the upper halves keep the pattern.
  __asm__ __volatile__("ins v8.d[0], %0\n\tins v9.d[0], %1\n\tins v10.d[0], %2\n\tins v11.d[0], %3\n\t"
                       "ins v12.d[0], %4\n\tins v13.d[0], %5\n\tins v14.d[0], %6\n\tins v15.d[0], %7"
                       : : "r"(low[0]), "r"(low[1]), "r"(low[2]), "r"(low[3]), "r"(low[4]), "r"(low[5]), "r"(low[6]),
                         "r"(low[7]));
}
[[gnu::noinline]] void store_v(Registers& to) {
#define KELDO_STORE(n) __asm__ __volatile__("str q" #n ", %0" : "=m"(*reinterpret_cast<std::uint8_t(*)[16]>(to[n].data())));
  KELDO_EACH_32(KELDO_STORE)
#undef KELDO_STORE
  // Only the upper halves of v8-v15 are compared.
  for (std::size_t n = 8; n < 16; ++n) std::memset(to[n].data(), 0, 8);
}

struct Width {
  std::size_t slots, bytes;
  void (*load)(const Registers&);
  void (*store)(Registers&);
};
Width width() { return {32, 16, load_v, store_v}; }
#endif

#if defined(__x86_64__) || defined(__aarch64__)
[[gnu::noinline]] void leave_them() { __asm__ __volatile__(""); }

// Fills the registers with a pattern, runs `between`, and says what is left of the pattern.
std::size_t pattern_bytes_left(void (*between)()) {
  const Width w = width();
  Registers pattern{};
  for (std::size_t n = 0; n < SLOTS; ++n)
    for (std::size_t i = 0; i < SLOT_BYTES; ++i) pattern[n][i] = static_cast<std::uint8_t>(0xa5 ^ (n * 7 + i));
  Registers after{};
  w.load(pattern);
  between();
  w.store(after);
  std::size_t left = 0;
  for (std::size_t n = 0; n < w.slots; ++n)
    for (std::size_t i = 0; i < w.bytes; ++i) left += after[n][i] != 0;
  return left;
}

TEST(VectorRegisters, AreClearedAfterTheStackIs) {
  // The control: a call that clears nothing finds the pattern where it was put.
  EXPECT_GT(pattern_bytes_left(leave_them), width().slots * width().bytes / 2);
  EXPECT_EQ(pattern_bytes_left(clear_vector_registers), 0U);
  EXPECT_EQ(pattern_bytes_left([] { wipe_stack_below(); }), 0U);
}
#endif

}  // namespace
}  // namespace keldo
