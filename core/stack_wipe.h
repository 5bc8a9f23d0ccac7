#pragma once
// Clearing the stack that an operation leaves behind. A frame that held a share, a nonce or a key is dead
// once its function returns, but its bytes stay below the stack pointer until a later call happens to reach
// that deep. The JavaScript thread calls wipe_stack_below after each piece of work that may have handled
// secrets, as libgcrypt burns its stack after each operation; the runtime's workers call it before a handler
// of another operation than the last one they ran, and each time they are about to wait for more work.

#include <cstddef>

namespace keldo {

// How deep below the caller's frame the wipe reaches. Key generation and signing reach less than 64 KiB on
// a worker (executor/src/bindings/nodejs/runtime/tests/worker_stack_test.cpp measures it); twice that leaves
// room for deeper paths. Clearing it costs a few microseconds (bench/stack_wipe_bench.cpp).
inline constexpr std::size_t STACK_WIPE_BYTES = std::size_t{128} << 10;

// Overwrites `bytes` of the stack below the caller's frame with zeros, in a way the compiler may not elide.
// The stack must have that much room left below the caller (the workers have 1 MiB; the JavaScript thread's
// own limit keeps V8 far from its end). The pages are touched in order from the top, as stack probes do.
// Then clears the vector registers that the calling convention lets a callee change (clear_vector_registers).
void wipe_stack_below(std::size_t bytes = STACK_WIPE_BYTES);

// Zeroes the vector registers a callee may change: a block of a share or a key that a copy or a cipher moved
// through them stays there until other code happens to reuse them, and a signal's frame or a core dump would
// save it. (Those the caller keeps across calls are its own, live values, and stay.)
void clear_vector_registers();

}  // namespace keldo
