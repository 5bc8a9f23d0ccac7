#include "core/random.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace keldo {
namespace {

// Every 16-byte block of the buffer (the last one may overlap its neighbour) holds a non-zero byte: a block
// left unfilled stays zero, while a random one is all zero with probability 2^-128.
bool every_block_filled(const Bytes& buffer) {
  constexpr std::size_t BLOCK = 16;
  if (buffer.size() < BLOCK) return true;
  for (std::size_t start = 0; start < buffer.size(); start += BLOCK) {
    const std::size_t at = std::min(start, buffer.size() - BLOCK);
    if (std::all_of(buffer.begin() + at, buffer.begin() + at + BLOCK, [](std::uint8_t b) { return b == 0; })) {
      return false;
    }
  }
  return true;
}

// getentropy gives at most 256 bytes per call: longer requests are filled piece by piece, to the end.
TEST(SystemEntropy, FillsRequestsOfAnyLength) {
  for (std::size_t size : {0, 1, 16, 255, 256, 257, 1000, 4096}) {
    Bytes buffer(size, 0);
    ASSERT_TRUE(system_entropy(buffer)) << size;
    EXPECT_TRUE(every_block_filled(buffer)) << size;
    Bytes again(size, 0);
    ASSERT_TRUE(system_entropy(again)) << size;
    if (size >= 16) {
      EXPECT_NE(buffer, again) << size;
    }
  }
}

TEST(RandomBytes, FillsRequestsOfAnyLength) {
  for (std::size_t size : {0, 1, 16, 257, 4096}) {
    Bytes buffer(size, 0);
    random_bytes(buffer);
    EXPECT_TRUE(every_block_filled(buffer)) << size;
  }
}

}  // namespace
}  // namespace keldo
