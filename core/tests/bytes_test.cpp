#include "core/bytes.h"

#include <gtest/gtest.h>

#include <functional>

#include "test/support/freed_blocks.h"

// This binary's Bytes are freed past the watch.
KELDO_WATCH_FREED_BLOCKS()

namespace keldo {
namespace {

using test::without_spare_room;

// Each way of growing moves the contents to larger storage; the storage left behind is freed without them.
// The plain vector's own growth is the control, last since it leaves the needle in freed memory: the watch
// sees what it leaves.
TEST(SecretBytes, GrowthWipesTheStorageItLeaves) {
  const Bytes s = test::marker_bytes(0xC3);
  struct Case {
    const char* name;
    std::function<void(SecretBytes&)> grow;
    std::size_t hits;
  };
  const Case cases[] = {
      {"reserve", [](SecretBytes& b) { b.reserve(4096); }, 0},
      {"append", [](SecretBytes& b) { b.append(ByteArray<32>{}); }, 0},
      {"resize", [](SecretBytes& b) { b.resize(4096); }, 0},
      {"reserve_wiping on plain bytes",
       [&s](SecretBytes& b) {
         Bytes plain = without_spare_room(s);
         reserve_wiping(plain, 4096);
         b = SecretBytes(std::move(plain));
       },
       0},
      {"control: the vector's own reserve",
       [&s](SecretBytes& b) {
         Bytes plain = without_spare_room(s);
         plain.reserve(4096);
         b = SecretBytes(std::move(plain));
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecretBytes bytes(without_spare_room(s));
    const std::uint8_t* before = bytes.data();
    {
      test::FreedBlockWatch watch(s);
      c.grow(bytes);
      EXPECT_EQ(watch.hits(), c.hits);
    }
    ASSERT_NE(bytes.data(), before) << "the storage did not move";
    ASSERT_GT(bytes.capacity(), s.size());
    EXPECT_TRUE(std::equal(s.begin(), s.end(), bytes.data()));
  }
}

// Bytes cut off by shrinking are wiped at once: the destructor, which wipes up to the size, would miss them.
TEST(SecretBytes, ShrinkingWipesWhatItCutsOff) {
  const Bytes s = test::marker_bytes(0x5A);
  Bytes contents(64, 0);
  contents.insert(contents.end(), s.begin(), s.end());
  test::FreedBlockWatch watch(s);
  {
    SecretBytes bytes(without_spare_room(contents));
    bytes.resize(64);
    EXPECT_EQ(bytes.size(), 64u);
  }
  EXPECT_GT(watch.seen(), 0u);
  EXPECT_EQ(watch.hits(), 0u);
}

// Plaintext leaves only sealed: a seal that throws (no memory, a broken invariant) leaves the contents where
// they are wiped; one that returns hands over what it made of them.
TEST(SecretBytes, ReleaseSealedKeepsThePlaintextUntilItIsSealed) {
  const Bytes s = test::marker_bytes(0x71);
  {
    test::FreedBlockWatch watch(s);
    {
      SecretBytes bytes(without_spare_room(s));
      EXPECT_THROW(bytes.release_sealed([](Bytes&) { throw std::bad_alloc(); }), std::bad_alloc);
    }
    EXPECT_GT(watch.seen(), 0u);
    EXPECT_EQ(watch.hits(), 0u);
  }
  // The control, last since it leaves the needle in freed memory: plaintext handed over before a throw.
  {
    test::FreedBlockWatch watch(s);
    auto hand_over_then_throw = [](SecretBytes& bytes) {
      const Bytes plain = bytes.release_unprotected();
      throw std::bad_alloc();
    };
    SecretBytes bytes(without_spare_room(s));
    EXPECT_THROW(hand_over_then_throw(bytes), std::bad_alloc);
    EXPECT_EQ(watch.hits(), 1u);
  }
  SecretBytes bytes(without_spare_room(s));
  const std::uint8_t* storage = bytes.data();
  Bytes sealed = bytes.release_sealed([](Bytes& b) {
    for (auto& x : b) x ^= 0xFF;
  });
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_EQ(sealed.data(), storage);
  ASSERT_EQ(sealed.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(sealed[i], s[i] ^ 0xFF);
  // Handed back for reuse, the storage holds only zeros.
  SecretBytes again(without_spare_room(s));
  const Bytes reused = again.release_wiped();
  EXPECT_EQ(reused, Bytes(s.size(), 0));
}

}  // namespace
}  // namespace keldo
