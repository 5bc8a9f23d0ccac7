// The kept buffers of the message path: a taken buffer is a kept one when one fits (its storage, not a new
// allocation), the smallest that fits, and the limits keep the large buffers rather than many small ones.
#include "session/send_buffers.h"

#include <gtest/gtest.h>

namespace keldo {
namespace {

Bytes with_capacity(std::size_t n) {
  Bytes b;
  b.reserve(n);
  b.assign(n / 2, 0xAB);
  return b;
}

TEST(SendBuffers, TakesTheSmallestKeptBufferThatFits) {
  SendBuffers buffers;
  Bytes small = with_capacity(1000);
  Bytes large = with_capacity(110'000);
  const std::uint8_t* small_storage = small.data();
  const std::uint8_t* large_storage = large.data();
  buffers.give(std::move(large));
  buffers.give(std::move(small));
  EXPECT_EQ(buffers.kept(), 2u);

  const Bytes first = buffers.take(500);
  EXPECT_EQ(first.data(), small_storage);
  EXPECT_TRUE(first.empty()) << "a kept buffer comes back empty";
  const Bytes second = buffers.take(500);
  EXPECT_EQ(second.data(), large_storage);
  const Bytes fresh = buffers.take(200'000);
  EXPECT_GE(fresh.capacity(), 200'000u);
  EXPECT_EQ(buffers.kept(), 0u);
}

TEST(SendBuffers, LimitsKeepTheLargeBuffers) {
  SendBuffers buffers;
  buffers.give(with_capacity(SendBuffers::MAX_BUFFER_BYTES + 1));
  buffers.give(Bytes{});
  EXPECT_EQ(buffers.kept(), 0u) << "nothing above the largest message, nothing without storage";

  for (std::size_t i = 0; i < SendBuffers::MAX_KEPT; ++i) buffers.give(with_capacity(100 + i));
  EXPECT_EQ(buffers.kept(), SendBuffers::MAX_KEPT);
  Bytes large = with_capacity(110'000);
  const std::uint8_t* storage = large.data();
  buffers.give(std::move(large));
  EXPECT_EQ(buffers.kept(), SendBuffers::MAX_KEPT);
  EXPECT_EQ(buffers.take(100'000).data(), storage) << "the large buffer took a small one's place";
  buffers.give(with_capacity(50));
  EXPECT_EQ(buffers.kept(), SendBuffers::MAX_KEPT);
  buffers.give(with_capacity(10));
  EXPECT_EQ(buffers.kept(), SendBuffers::MAX_KEPT) << "when full, one smaller than every kept one is dropped";
  EXPECT_GE(buffers.take(1).capacity(), 50u);
}

}  // namespace
}  // namespace keldo
