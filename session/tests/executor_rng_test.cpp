#include "session/executor_rng.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/chacha8.h"

namespace keldo {
namespace {

SecretArray<32> key_of(std::uint8_t fill) {
  ByteArray<32> k{};
  k.fill(fill);
  return SecretArray<32>(k);
}

// The keystream words of ChaCha8 under `key` with stream 0, from block 0.
std::vector<std::uint32_t> keystream_words(const SecretArray<32>& key, std::size_t blocks) {
  const auto words = chacha_key_words(key.data());
  std::vector<std::uint32_t> out(16 * blocks);
  for (std::size_t b = 0; b < blocks; ++b) chacha_block(words, b, 0, 8, out.data() + 16 * b);
  return out;
}

std::uint8_t byte_of(std::uint32_t word, int i) { return static_cast<std::uint8_t>(word >> (8 * i)); }

TEST(ExecutorRng, KeyIsBlake3KeyedHashOfTheTag) {
  // BLAKE3 keyed hash (key 07 × 32, message = root tag), computed with @noble/hashes.
  const Bytes expected_key =
      *from_hex("c17952c4fb101fd51fd6d4896a2a285d489a7341e461d01f3895c5a3c6b91a5e");
  ByteArray<32> k{};
  std::copy(expected_key.begin(), expected_key.end(), k.begin());
  ExecutorRng from_tag(key_of(7), root_uc_tag());
  ExecutorRng direct{SecretArray<32>(k)};
  EXPECT_EQ(from_tag.array<100>(), direct.array<100>());
}

TEST(ExecutorRng, ByteRequestsConsumeWholeWords) {
  const SecretArray<32> key = key_of(0x42);
  const auto words = keystream_words(key, 8);
  ExecutorRng rng(key);

  // 3 bytes take word 0 and drop its last byte; the next 4 bytes are word 1.
  ByteArray<3> a{};
  rng.fill_bytes(a);
  EXPECT_EQ(a, (ByteArray<3>{byte_of(words[0], 0), byte_of(words[0], 1), byte_of(words[0], 2)}));
  ByteArray<4> b{};
  rng.fill_bytes(b);
  EXPECT_EQ(b, (ByteArray<4>{byte_of(words[1], 0), byte_of(words[1], 1), byte_of(words[1], 2), byte_of(words[1], 3)}));
  EXPECT_EQ(rng.next_u32(), words[2]);

  // A request across the 64-word buffer continues with the next four blocks (counter 4 onwards).
  std::vector<std::uint8_t> big(4 * 61 + 8);
  rng.fill_bytes(big);
  for (std::size_t i = 0; i < big.size(); ++i) {
    ASSERT_EQ(big[i], byte_of(words[3 + i / 4], static_cast<int>(i % 4))) << i;
  }
}

TEST(ExecutorRng, U64AcrossTheBufferEdge) {
  const SecretArray<32> key = key_of(9);
  const auto words = keystream_words(key, 8);
  ExecutorRng rng(key);
  for (int i = 0; i < 63; ++i) ASSERT_EQ(rng.next_u32(), words[i]);
  // Word 63 is the low half, word 64 (first of the next four blocks) the high half.
  EXPECT_EQ(rng.next_u64(), static_cast<std::uint64_t>(words[64]) << 32 | words[63]);
  EXPECT_EQ(rng.next_u64(), static_cast<std::uint64_t>(words[66]) << 32 | words[65]);
}

TEST(ExecutorRng, SameTagSameStreamOtherTagOtherStream) {
  const SecretArray<32> executor_key = key_of(1);
  const UcTag root = root_uc_tag();
  const UcTag child = child_uc_tag(root, UcLabel::text("child"));
  ExecutorRng a(executor_key, child);
  ExecutorRng b(executor_key, child);
  ExecutorRng c(executor_key, root);
  ExecutorRng d(key_of(2), child);
  const auto sa = a.array<64>();
  EXPECT_EQ(sa, b.array<64>());
  EXPECT_NE(sa, c.array<64>());
  EXPECT_NE(sa, d.array<64>());
}

}  // namespace
}  // namespace keldo
