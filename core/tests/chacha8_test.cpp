#include "core/chacha8.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/bytes.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

std::string keystream_hex(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
                          int rounds) {
  std::uint32_t words[16];
  chacha_block(key, counter, stream, rounds, words);
  Bytes bytes;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return to_hex(bytes);
}

// The published keystreams: 256-bit keys, 64-bit IV as the stream number, counter from 0, two blocks each.
// ChaCha8 is what the executor uses; the 12- and 20-round rows check the same core with other round counts.
TEST(ChaCha, PublishedKeystreams) {
  KELDO_REQUIRE_VECTORS(text, "chacha_strombergson_draft01.json");
  const auto doc = nlohmann::json::parse(text);
  int chacha8_cases = 0;
  for (const auto& v : doc.at("vectors")) {
    if (v.at("key_bits").get<int>() != 256) continue;
    const int rounds = v.at("rounds").get<int>();
    const Bytes key = *from_hex(v.at("key").get<std::string>());
    const Bytes iv = *from_hex(v.at("iv").get<std::string>());
    ASSERT_EQ(key.size(), 32u);
    ASSERT_EQ(iv.size(), 8u);
    std::uint64_t stream = 0;
    for (int i = 0; i < 8; ++i) stream |= static_cast<std::uint64_t>(iv[i]) << (8 * i);
    const auto words = chacha_key_words(key.data());
    const std::string tc = v.at("tc").get<std::string>();
    EXPECT_EQ(keystream_hex(words, 0, stream, rounds), v.at("keystream_block0").get<std::string>())
        << tc << " rounds " << rounds;
    EXPECT_EQ(keystream_hex(words, 1, stream, rounds), v.at("keystream_block1").get<std::string>())
        << tc << " rounds " << rounds;
    if (rounds == CHACHA8_ROUNDS) ++chacha8_cases;
  }
  EXPECT_EQ(chacha8_cases, 8);
}

// The counter is 64 bits wide: its high word lands in state word 13 rather than spilling into the stream.
TEST(ChaCha, CounterCarriesIntoHighWord) {
  const std::array<std::uint32_t, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_NE(keystream_hex(key, std::uint64_t{1} << 32, 0, 8), keystream_hex(key, 0, 1, 8));
  EXPECT_NE(keystream_hex(key, std::uint64_t{1} << 32, 0, 8), keystream_hex(key, 0, 0, 8));
}

}  // namespace
}  // namespace keldo
