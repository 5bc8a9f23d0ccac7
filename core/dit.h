#pragma once
// Data-independent timing on 64-bit Arm (PSTATE.DIT): with the bit set, the core promises that the timing of
// the instructions listed as data-independent (arithmetic, logic, loads and stores, conditional selects) does
// not depend on the values they handle, which the constant-time code assumes; without it, a core may speed
// some up on some values (Apple's cores do, and their newer ones also prefetch by what memory holds). The
// bit is per thread. Every Apple Arm core has it; on Linux the kernel says whether the core does (HWCAP_DIT).
// Elsewhere (x86-64) all of this does nothing.

namespace keldo::dit {

// Whether this machine lets the module set the bit.
bool available();

// Whether the bit is set on the calling thread (false where it is not available).
bool enabled();

// Sets the bit on the calling thread for the rest of its life: the module's worker threads, which run only
// its own code.
void enable_for_thread();

// Sets the bit on the calling thread for a scope and then restores what the caller had: the JavaScript
// thread, which runs the host's code between our calls.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool restore_;
};

}  // namespace keldo::dit
