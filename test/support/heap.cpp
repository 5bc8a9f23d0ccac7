#include "test/support/heap.h"

// g++ announces AddressSanitizer with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KELDO_HEAP_FROM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDO_HEAP_FROM_ASAN 1
#endif
#endif

#if defined(KELDO_HEAP_FROM_ASAN)
// The sanitizer runtime's own count; g++ ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

namespace keldo::test {

std::size_t heap_bytes_in_use() {
#if defined(KELDO_HEAP_FROM_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__APPLE__)
  // No zone named: the sum over every malloc zone of the process.
  malloc_statistics_t stats{};
  malloc_zone_statistics(nullptr, &stats);
  return stats.size_in_use;
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace keldo::test
