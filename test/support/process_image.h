#pragma once
// A process read as an outside reader reads it (a debugger, a crash reporter, anything that may ptrace it):
// every thread stopped, each one's saved registers, and every readable mapping through /proc/PID/mem. Linux
// only. The reader is another process: what it searches for is never copied into the one it reads.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace keldo::test {

struct ImageCounts {
  std::size_t threads = 0;      // threads stopped and whose registers were read
  std::size_t mappings = 0;     // readable mappings read
  std::size_t bytes = 0;        // their bytes
  std::size_t unreadable = 0;   // readable mappings /proc/PID/mem refused (the kernel's [vvar] pages)
};

// Where a piece was read: "registers of thread TID (NAME)", or "mapping LOW-HIGH PERMS PATH".
using ImageVisitor = std::function<void(const std::string& place, const std::uint8_t* bytes, std::size_t size)>;

// Stops every thread of `pid` (PTRACE_SEIZE, PTRACE_INTERRUPT; threads born meanwhile are caught too), calls
// `visit` with each thread's registers (general ones, then the whole extended state: SSE, AVX, AVX-512 on
// x86-64; the SIMD ones on arm64) and, with `memory`, with every readable mapping, in pieces of at most 8 MiB
// that overlap by `overlap` bytes; then lets the threads go. Throws std::runtime_error when a thread cannot be
// stopped.
ImageCounts read_process(pid_t pid, bool memory, std::size_t overlap, const ImageVisitor& visit);

// Blocks until thread `tid` of this process sleeps in one of the system calls `numbers`, at most `seconds`;
// false if it did not.
bool wait_until_in_call(pid_t tid, std::initializer_list<long> numbers, double seconds);

// The same for an event loop's wait (epoll): a worker of the runtime parked with nothing to run.
bool wait_until_parked(pid_t tid, double seconds);

}  // namespace keldo::test
