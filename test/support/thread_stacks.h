#pragma once
// A thread's stack as the threads library gave it: the tests that measure how deep the runtime's workers
// reach and those that look for secrets left on them read it whole.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldo::test {

struct StackBounds {
  std::uintptr_t low = 0;  // the lowest usable address
  std::size_t size = 0;
};

// The calling thread's stack (Linux and macOS); empty where it cannot be read.
StackBounds this_thread_stack();

// The stack's bytes, copied word by word outside the address sanitizer's view (its dead frames belong to no
// object), into `out`, which the caller wipes before it lets go of it.
void copy_stack(StackBounds stack, std::vector<std::uint8_t>& out);

}  // namespace keldo::test
