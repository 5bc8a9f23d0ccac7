/*
 * Finds the calling thread's stack bounds through the platform's pthread extensions and copies
 * such a range out as raw bytes.
 */
#include "test/support/thread_stacks.h"

#include <pthread.h>

#include <cstring>

namespace keldo::test {

StackBounds this_thread_stack() {
#if defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return {};
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  return {reinterpret_cast<std::uintptr_t>(low), size};
#elif defined(__APPLE__)
  const std::size_t size = pthread_get_stacksize_np(pthread_self());
  // macOS gives the stack's high end, so the size is subtracted to reach the low one.
  return {reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self())) - size, size};
#else
  return {};
#endif
}

__attribute__((no_sanitize("address"))) void copy_stack(StackBounds stack, std::vector<std::uint8_t>& out) {
  out.resize(stack.size);
  // Volatile reads keep the loop from becoming a memcpy call, which the sanitizer would intercept.
  const auto* from = reinterpret_cast<const volatile std::uint64_t*>(stack.low);
  for (std::size_t i = 0; i < stack.size / 8; ++i) {
    const std::uint64_t word = from[i];
    std::memcpy(out.data() + 8 * i, &word, 8);
  }
}

}  // namespace keldo::test
