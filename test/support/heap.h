#pragma once
// The bytes the process's allocator has handed out and not yet taken back, for tests that bound what a run
// holds. Under AddressSanitizer its allocator's own count, else the C library's: glibc's (arenas and mapped
// blocks alike), or on macOS that of every malloc zone.

#include <cstddef>

namespace keldo::test {

std::size_t heap_bytes_in_use();

}  // namespace keldo::test
