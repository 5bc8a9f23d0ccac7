#pragma once
// Watches what the heap takes back, for tests that check a buffer was wiped before it was freed: reading the
// storage afterwards would be a use after free, so each freed block is looked at on its way out instead.
//
// It sees the blocks freed through the sized operator delete, which is how std::allocator frees (every Bytes
// and std::string). A test binary that uses it replaces that one function with KELDO_WATCH_FREED_BLOCKS(),
// in one of its test files at namespace scope. The unsized one stays the runtime's (under AddressSanitizer,
// the sanitizer's), which the replacement frees through, so every allocation keeps its own deallocation.
//
// Blocks freed otherwise (Asio's coroutine frames come from aligned_alloc and go back to free) are not seen.

#include <atomic>
#include <cstddef>

#include "core/bytes.h"

namespace keldo::test {

// While one lives, counts the blocks freed on any thread whose contents hold `needle` anywhere. One at a time.
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(ByteSpan needle);
  ~FreedBlockWatch();
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

  // Freed blocks seen with the needle in them so far.
  std::size_t hits() const { return hits_.load(); }
  // Freed blocks seen at all, so that a test can tell that it watched something.
  std::size_t seen() const { return seen_.load(); }

  void inspect(const void* block, std::size_t size);

 private:
  Bytes needle_;
  std::atomic<std::size_t> hits_{0};
  std::atomic<std::size_t> seen_{0};
};

// Looks at the block with the watch in force, if any, then frees it as the default operator delete does.
void freed_block(void* block, std::size_t size) noexcept;

// 64 bytes that turn up nowhere else in the process: a needle for a watch. A test that leaves its needle in
// freed memory on purpose gives the next test another `seed`, since a block that reuses the memory could hold
// it still.
inline Bytes marker_bytes(std::uint8_t seed) {
  Bytes out(64);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed ^ (i * 37 + 11));
  return out;
}

// `contents` in storage of exactly their size, so that anything appended has to move them.
inline Bytes without_spare_room(ByteSpan contents) {
  Bytes out;
  out.reserve(contents.size());
  out.assign(contents.begin(), contents.end());
  return out;
}

}  // namespace keldo::test

#define KELDO_WATCH_FREED_BLOCKS()                                                                            \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wsized-deallocation\"") void            \
  operator delete(void* block, std::size_t size) noexcept {                                                   \
    keldo::test::freed_block(block, size);                                                                    \
  }                                                                                                           \
  _Pragma("GCC diagnostic pop")
