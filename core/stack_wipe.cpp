#include "core/stack_wipe.h"

#include <alloca.h>

#include <cstring>

namespace keldo {

// Never inlined, so that the region lies below the caller's frame and not inside it. memset and then a
// barrier that may read the whole region, as glibc's explicit_bzero does: the stores cannot be dropped, and
// memset's vector stores clear 128 KiB several times faster than a byte-wise cleanse.
[[gnu::noinline]] void wipe_stack_below(std::size_t bytes) {
  auto* region = static_cast<unsigned char*>(alloca(bytes));
  std::memset(region, 0, bytes);
  __asm__ __volatile__("" : : "r"(region) : "memory");
}

}  // namespace keldo
