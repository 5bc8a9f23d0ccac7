#include "test/support/freed_blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace keldo::test {

namespace {
std::atomic<FreedBlockWatch*> current{nullptr};
// Frees in flight through a watch, so that its end waits for them.
std::atomic<int> inspecting{0};
}  // namespace

FreedBlockWatch::FreedBlockWatch(ByteSpan needle) : needle_(needle.begin(), needle.end()) {
  FreedBlockWatch* expected = nullptr;
  if (needle_.empty() || !current.compare_exchange_strong(expected, this)) std::abort();
}

FreedBlockWatch::~FreedBlockWatch() {
  current.store(nullptr);
  while (inspecting.load() != 0) {
  }
}

void FreedBlockWatch::inspect(const void* block, std::size_t size) {
  seen_.fetch_add(1);
  // Nothing here may allocate: its free would come back here.
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const std::size_t n = needle_.size();
  for (std::size_t i = 0; i + n <= size; ++i) {
    const void* first = std::memchr(bytes + i, needle_[0], size - n + 1 - i);
    if (first == nullptr) return;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(first) - bytes);
    if (std::memcmp(bytes + i, needle_.data(), n) == 0) {
      hits_.fetch_add(1);
      return;
    }
  }
}

void freed_block(void* block, std::size_t size) noexcept {
  if (block != nullptr && current.load() != nullptr) {
    inspecting.fetch_add(1);
    // Checked again: a watch that ended meanwhile is not touched.
    if (FreedBlockWatch* watch = current.load()) watch->inspect(block, size);
    inspecting.fetch_sub(1);
  }
  ::operator delete(block);
}

}  // namespace keldo::test
