#pragma once
// Marks for the constant-time check. Under Valgrind's memcheck a value marked secret reads as undefined, so a
// branch, a table index or a system call that depends on it is reported as a use of an uninitialised value;
// declassifying makes it defined again, at the points where the protocol makes a value public (what goes on
// the wire, a public key, a signature, the outcome of a check).
//
// In a build with KELDO_CT_CHECKS the marks are memcheck's client requests: a few instructions that do
// nothing outside Valgrind. In every other build (the modules that ship, the cross builds) they are nothing.

#include <cstddef>
#include <cstdint>

#if defined(KELDO_CT_CHECKS) && __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define KELDO_SECRET(ptr, len) ((void)VALGRIND_MAKE_MEM_UNDEFINED((ptr), (len)))
#define KELDO_DECLASSIFY(ptr, len) ((void)VALGRIND_MAKE_MEM_DEFINED((ptr), (len)))
#define KELDO_CT_UNDER_MEMCHECK() (RUNNING_ON_VALGRIND != 0)
#else
#define KELDO_SECRET(ptr, len) ((void)(ptr), (void)(len))
#define KELDO_DECLASSIFY(ptr, len) ((void)(ptr), (void)(len))
#define KELDO_CT_UNDER_MEMCHECK() false
#endif

namespace keldo::ct {

// The whole object: a fixed-size value, an array, or anything with data() and size() in bytes' units.
template <typename T>
inline void secret(const T& value) {
  if constexpr (requires { value.data(); value.size(); }) {
    KELDO_SECRET(value.data(), value.size() * sizeof(*value.data()));
  } else {
    KELDO_SECRET(&value, sizeof(value));
  }
}

template <typename T>
inline void declassify(const T& value) {
  if constexpr (requires { value.data(); value.size(); }) {
    KELDO_DECLASSIFY(value.data(), value.size() * sizeof(*value.data()));
  } else {
    KELDO_DECLASSIFY(&value, sizeof(value));
  }
}

// The value declassified: the verdict of a check that the protocol makes public, computed without a branch.
template <typename T>
inline T revealed(T value) {
  declassify(value);
  return value;
}

// Whether an accumulated difference (an OR of XORs or of bytes) is not zero, as 0 or 1 computed without a
// branch, and declassified: the verdict is public, the bits of the difference are not.
inline std::uint32_t revealed_nonzero(std::uint32_t difference) {
  return revealed((difference | (0U - difference)) >> 31);
}

}  // namespace keldo::ct
