/*
 * Checks binary-field multiplication in GF(2^64) and GF(2^128), and the hash key powers built on
 * the 64-bit field. Slow bit-by-bit products act as the reference: the portable and the
 * carry-less-instruction paths must both agree with them, and algebraic laws are tested on top.
 * The instruction path is called directly only where has_clmul() reports it. For the key powers,
 * the key stream is rebuilt with BLAKE3 and libsodium and the powers are multiplied with the
 * reference, so those expected values do not pass through the multiplication under test.
 */
#include "ecdsa/gf2k.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <iostream>
#include <vector>

#include "core/hash.h"
#include "core/random.h"

namespace keldo {
namespace {

using namespace gf2k_detail;
using u64 = std::uint64_t;

// Schoolbook reference, one bit at a time: shift-and-add, reducing whenever the top coefficient spills.
u64 naive_gf64_mul(u64 a, u64 b) {
  // Horner's rule from the highest bit of b: each round computes r = r · x + b_i · a. With a = 2
  // and b = 2^63, r is 2 after the first round, 62 shifts bring it to 2^63, and the last shift
  // spills and leaves 0x1B.
  u64 r = 0;
  for (int i = 63; i >= 0; --i) {
    // Read before the shift, which discards this bit.
    const bool top = (r >> 63) != 0;
    r <<= 1;
    if (top) r ^= 0x1B;  // x^64 = x^4 + x^3 + x + 1
    if ((b >> i) & 1) r ^= a;
  }
  return r;
}

Gf128 naive_gf128_mul(Gf128 a, Gf128 b) {
  Gf128 r;
  for (int i = 127; i >= 0; --i) {
    const bool top = (r.hi >> 63) != 0;
    // The high word must take the low word's top bit before the low word is shifted; in the other
    // order the carry from x^63 to x^64 is lost.
    r.hi = (r.hi << 1) | (r.lo >> 63);
    r.lo <<= 1;
    if (top) r.lo ^= 0x87;  // x^128 = x^7 + x^2 + x + 1
    // The index is split at 64 because shifting a 64-bit word by 64 or more is undefined.
    const u64 bit = i >= 64 ? (b.hi >> (i - 64)) & 1 : (b.lo >> i) & 1;
    if (bit) r ^= a;
  }
  return r;
}

u64 random_u64() {
  const auto b = random_array<8>();
  u64 v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

Gf128 random_gf128() { return {random_u64(), random_u64()}; }

// Operands that stress carries in the portable multiplication: dense, sparse and patterned words.
std::vector<u64> interesting_words() {
  std::vector<u64> w = {0,
                        1,
                        2,
                        0x1B,
                        ~u64{0},
                        u64{1} << 63,
                        0x8000000000000001ULL,
                        0x1111111111111111ULL,
                        0x8888888888888888ULL,
                        0xF0F0F0F0F0F0F0F0ULL,
                        0xFFFFFFFF00000000ULL,
                        0x00000000FFFFFFFFULL};
  // 12 fixed words and 40 random ones give 52, so the pairwise loops below cover 52 · 52 = 2704
  // operand pairs.
  for (int i = 0; i < 40; ++i) w.push_back(random_u64());
  return w;
}

TEST(Gf64, BothPathsMatchTheSchoolbookProduct) {
  std::cout << "[ NOTE ] carry-less multiply instruction "
            << (has_clmul() ? "present: both paths checked" : "absent: portable path only") << "\n";
  const auto words = interesting_words();
  for (u64 a : words) {
    for (u64 b : words) {
      const u64 expected = naive_gf64_mul(a, b);
      ASSERT_EQ(gf64_mul_portable(a, b), expected) << std::hex << a << " " << b;
      ASSERT_EQ(gf64_mul(a, b), expected);
      if (has_clmul()) {
        ASSERT_EQ(gf64_mul_clmul(a, b), expected);
      }
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const u64 a = random_u64(), b = random_u64();
    // Here the portable result is the expected value for the instruction path; the slower
    // reference anchors it for the first 2000 pairs.
    const u64 portable = gf64_mul_portable(a, b);
    if (has_clmul()) {
      ASSERT_EQ(gf64_mul_clmul(a, b), portable);
    }
    if (i < 2000) {
      ASSERT_EQ(naive_gf64_mul(a, b), portable);
    }
  }
}

TEST(Gf64, KnownProducts) {
  EXPECT_EQ(gf64_mul(2, u64{1} << 63), 0x1BULL);  // x · x^63 = x^64
  // x^126 = x^62 · (x^4 + x^3 + x + 1) = x^66 + x^65 + x^63 + x^62, and x^66 + x^65 = (x^2 + x)(x^4 + x^3 + x + 1).
  EXPECT_EQ(gf64_mul(u64{1} << 63, u64{1} << 63), 0xC000000000000000ULL ^ 0x6C ^ 0x36);
  EXPECT_EQ(gf64_mul(3, 3), 5ULL);  // (x + 1)^2 = x^2 + 1
  EXPECT_EQ(gf64_mul(0x1234567890ABCDEFULL, 1), 0x1234567890ABCDEFULL);
  EXPECT_EQ(gf64_mul(0x1234567890ABCDEFULL, 0), 0ULL);
}

TEST(Gf64, FieldLaws) {
  for (int i = 0; i < 200; ++i) {
    const u64 a = random_u64(), b = random_u64(), c = random_u64();
    EXPECT_EQ(gf64_mul(a, b ^ c), gf64_mul(a, b) ^ gf64_mul(a, c));
    EXPECT_EQ(gf64_mul(a, b), gf64_mul(b, a));
    EXPECT_EQ(gf64_mul(gf64_mul(a, b), c), gf64_mul(a, gf64_mul(b, c)));
  }
  // a^(2^64) = a, and a^(2^64 − 1) = 1 for a ≠ 0: only true when the modulus is irreducible.
  for (int i = 0; i < 8; ++i) {
    // Setting the low bit rules out zero, for which pow would end as 0 instead of 1.
    const u64 a = random_u64() | 1;
    u64 frob = a;
    u64 pow = 1;  // a^(2^k − 1) after k rounds
    for (int k = 0; k < 64; ++k) {
      // Squaring and multiplying by a takes the exponent from 2^k − 1 to 2(2^k − 1) + 1 = 2^(k+1)
      // − 1, so it runs 0, 1, 3, 7 and reaches 2^64 − 1 after 64 rounds.
      pow = gf64_mul(gf64_mul(pow, pow), a);
      frob = gf64_mul(frob, frob);
    }
    EXPECT_EQ(frob, a);
    EXPECT_EQ(pow, 1ULL);
  }
}

TEST(Gf128, BothPathsMatchTheSchoolbookProduct) {
  const auto words = interesting_words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t j = 0; j < words.size(); ++j) {
      // The high words come from a permuted index, since 7 and 5 are both coprime to 52: each word
      // still appears in both halves, but paired with another one. For i = 0 the operand is lo =
      // 0, hi = 0x1B.
      const Gf128 a{words[i], words[(i * 7 + 3) % words.size()]};
      const Gf128 b{words[j], words[(j * 5 + 1) % words.size()]};
      const Gf128 expected = naive_gf128_mul(a, b);
      ASSERT_EQ(gf128_mul_portable(a, b), expected);
      ASSERT_EQ(gf128_mul(a, b), expected);
      if (has_clmul()) {
        ASSERT_EQ(gf128_mul_clmul(a, b), expected);
      }
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const Gf128 a = random_gf128(), b = random_gf128();
    const Gf128 portable = gf128_mul_portable(a, b);
    if (has_clmul()) {
      ASSERT_EQ(gf128_mul_clmul(a, b), portable);
    }
    if (i < 1000) {
      ASSERT_EQ(naive_gf128_mul(a, b), portable);
    }
  }
}

TEST(Gf128, KnownProductsAndLaws) {
  // The low word comes first in the braces, so {2, 0} is x and {0, 1} is x^64.
  const Gf128 x{2, 0}, x63{u64{1} << 63, 0}, x64{0, 1}, x127{0, u64{1} << 63};
  EXPECT_EQ(gf128_mul(x, x63), x64);
  EXPECT_EQ(gf128_mul(x64, x64), (Gf128{0x87, 0}));  // x^128
  EXPECT_EQ(gf128_mul(x, x127), (Gf128{0x87, 0}));
  // x^254 folds to x^133 + x^128 + x^127 + x^126, whose first two terms are again too high, so
  // this product needs a second reduction.
  EXPECT_EQ(gf128_mul(x127, x127), naive_gf128_mul(x127, x127));
  EXPECT_EQ(gf128_mul(Gf128{3, 0}, Gf128{3, 0}), (Gf128{5, 0}));
  for (int i = 0; i < 200; ++i) {
    const Gf128 a = random_gf128(), b = random_gf128(), c = random_gf128();
    EXPECT_EQ(gf128_mul(a, b ^ c), gf128_mul(a, b) ^ gf128_mul(a, c));
    EXPECT_EQ(gf128_mul(gf128_mul(a, b), c), gf128_mul(a, gf128_mul(b, c)));
  }
  for (int i = 0; i < 4; ++i) {
    // Zero is not excluded here as in the 64-bit test; it would fail the check on pow, but is
    // drawn with probability 2^-128.
    const Gf128 a = random_gf128();
    Gf128 frob = a;
    Gf128 pow{1, 0};
    for (int k = 0; k < 128; ++k) {
      pow = gf128_mul(gf128_mul(pow, pow), a);
      frob = gf128_mul(frob, frob);
    }
    EXPECT_EQ(frob, a);
    EXPECT_EQ(pow, (Gf128{1, 0}));
  }
}

TEST(Gf128, MulSmallIsTheFullProductWithAShortFactor) {
  std::vector<std::uint16_t> factors = {0, 1, 2, 0x8000, 0xFFFF, 0x1234};
  for (int i = 0; i < 200; ++i) factors.push_back(static_cast<std::uint16_t>(random_u64()));
  // With every coefficient set, a factor that has bit 15 set pushes terms up to x^142, the
  // furthest a 16-bit factor can spill past x^127.
  const Gf128 all_ones{~u64{0}, ~u64{0}};
  for (std::uint16_t s : factors) {
    for (const Gf128& a : {random_gf128(), all_ones}) {
      const Gf128 expected = naive_gf128_mul(a, Gf128{s, 0});
      ASSERT_EQ(gf128_mul_small(a, s), expected) << s;
      ASSERT_EQ(gf128_mul_small_portable(a, s), expected) << s;
      if (has_clmul()) {
        ASSERT_EQ(gf128_mul_small_clmul(a, s), expected) << s;
      }
    }
  }
  // The tweak of OT 65535 is R · ((65535 + 1) mod 2^16) = 0.
  EXPECT_EQ(gf128_mul_small(random_gf128(), static_cast<std::uint16_t>(65535 + 1)), Gf128{});
}

TEST(Gf128, BytesAreLittleEndianLowWordFirst) {
  ByteArray<16> bytes{};
  // Bytes 1 to 16 make every position recognisable: byte 0 must land in the lowest byte of lo and
  // byte 15 (0x10) in the highest byte of hi.
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  const Gf128 v = Gf128::from_bytes(bytes);
  EXPECT_EQ(v.lo, 0x0807060504030201ULL);
  EXPECT_EQ(v.hi, 0x100F0E0D0C0B0A09ULL);
  EXPECT_EQ(v.to_bytes(), bytes);
}

ByteArray<16> consistency_label() {
  ByteArray<16> label{};
  // The text is exactly 16 characters and fills the label with no terminator; a longer one would
  // be copied past the end of the array.
  const std::string_view text = "ConsistencyCheck";
  std::copy(text.begin(), text.end(), label.begin());
  return label;
}

u64 stream_word(const ByteArray<32>& key, std::size_t index) {
  // The seed and the ChaCha20 stream built from their definitions with the libraries directly.
  Bytes material(as_bytes("KELDO OTe SoftSpokenOT UniversalHash V0").begin(),
                 as_bytes("KELDO OTe SoftSpokenOT UniversalHash V0").end());
  const auto label = consistency_label();
  material.insert(material.end(), label.begin(), label.end());
  const auto seed = blake3_keyed(key, material);
  // The stream is generated from its start, so the shortest prefix holding the word is 8 · (index
  // + 1) bytes: index 1 needs 16 and reads bytes 8 to 15.
  std::vector<std::uint8_t> stream(8 * (index + 1));
  const std::array<std::uint8_t, 8> nonce{};
  ensure_sodium();
  crypto_stream_chacha20(stream.data(), stream.size(), nonce.data(), seed.data());
  u64 v = 0;
  // Going from byte 7 down to byte 0 leaves byte 0 lowest, which reads the word as little-endian
  // on any host.
  for (int i = 7; i >= 0; --i) v = (v << 8) | stream[8 * index + static_cast<std::size_t>(i)];
  return v;
}

TEST(UniversalHashKeyPowers, LengthsRoundUpToWords) {
  const auto key = random_array<32>();
  struct Case {
    u64 ots, words;
  };
  // The expected size is ots / 64 rounded up: 64 fits one word, 65 needs two, and 1728 = 27 · 64
  // leaves no remainder. Zero OTs give an empty result.
  constexpr Case cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {1728, 27}, {512, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(universal_hash_key_powers(key, consistency_label(), c.ots).size(), c.words) << c.ots;
  }
}

TEST(UniversalHashKeyPowers, SuccessivePowersOfTheStreamKey) {
  const auto key = random_array<32>();
  const auto powers = universal_hash_key_powers(key, consistency_label(), 64 * 100);
  ASSERT_EQ(powers.size(), 100u);
  const u64 h = stream_word(key, 0);
  // The sequence starts at h itself, not at h^0 = 1, so powers[k] is h^(k+1).
  u64 expected = h;
  for (std::size_t k = 0; k < powers.size(); ++k) {
    ASSERT_EQ(powers[k], expected) << "h^" << k + 1;
    expected = naive_gf64_mul(expected, h);
  }
  // A different key or label gives a different stream.
  EXPECT_NE(universal_hash_key_powers(random_array<32>(), consistency_label(), 64)[0], h);
  auto other_label = consistency_label();
  other_label[0] ^= 1;
  EXPECT_NE(universal_hash_key_powers(key, other_label, 64)[0], h);
}

TEST(UniversalHashKeyPowers, NewKeyEveryChunkOfTwoToTheTwenty) {
  const auto key = random_array<32>();
  // One word more than a chunk, so the last element is the first of the second chunk.
  const u64 words = UNIVERSAL_HASH_CHUNK_WORDS + 1;
  const auto powers = universal_hash_key_powers(key, consistency_label(), 64 * words);
  ASSERT_EQ(powers.size(), words);
  const u64 h0 = stream_word(key, 0);
  // The second chunk's key is the next word of the same stream, not a newly derived seed.
  const u64 h1 = stream_word(key, 1);
  // The last power of the first chunk is h0^(2^20): h0 squared twenty times.
  u64 h0_2_20 = h0;
  for (int i = 0; i < 20; ++i) h0_2_20 = naive_gf64_mul(h0_2_20, h0_2_20);
  EXPECT_EQ(powers[0], h0);
  EXPECT_EQ(powers[UNIVERSAL_HASH_CHUNK_WORDS - 1], h0_2_20);
  // Had the sequence simply continued, this element would be h0^(2^20 + 1).
  EXPECT_EQ(powers[UNIVERSAL_HASH_CHUNK_WORDS], h1) << "the second chunk starts over with its own key";
}

}  // namespace
}  // namespace keldo
