#pragma once
// The one mark of a secret, put where the secret is born (a draw from the protocol generator, a derived or
// decrypted value, a key read from an argument, a credential), and what each check makes of it.
//
// Under Valgrind's memcheck a value marked secret reads as undefined, so a branch, a table index or a system
// call that depends on it is reported as a use of an uninitialised value; declassifying makes it defined
// again, at the points where the protocol makes a value public (what goes on the wire, a public key, a
// signature, the outcome of a check).
//
// In a test build (KELDO_SECRET_WATCH) the mark also tells the freed-block sweep of the tests
// (test/support/freed_blocks.h) about the value, while a sweep asks to be told: the sweep then looks for it,
// in every form it takes, in each block the heap takes back. The hook is a pointer that only the tests' sweep
// sets; the module that ships is built without it.
//
// In a build with KELDO_CT_CHECKS the memcheck marks are client requests: a few instructions that do nothing
// outside Valgrind. In every other build (the modules that ship, the cross builds) the marks are nothing.

#include <cstddef>
#include <cstdint>

#if defined(KELDO_SECRET_WATCH)
#include <atomic>
#endif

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

#if defined(KELDO_SECRET_WATCH)
// Told of every secret marked while it is set: the bytes as the value holds them and what they are. Set and
// cleared by the tests' sweep; it may be called from any thread.
using SecretWatcher = void (*)(const void* bytes, std::size_t size, const char* what);
inline std::atomic<SecretWatcher> secret_watcher{nullptr};

inline void tell_watcher(const void* bytes, std::size_t size, const char* what) {
  if (const SecretWatcher watcher = secret_watcher.load(std::memory_order_acquire)) watcher(bytes, size, what);
}
#else
inline void tell_watcher(const void*, std::size_t, const char*) {}
#endif

// Marks the bytes [bytes, bytes + size) as one secret named `what`.
inline void secret_bytes(const void* bytes, std::size_t size, const char* what = "a marked secret") {
  tell_watcher(bytes, size, what);
  KELDO_SECRET(bytes, size);
}

// The whole object: a fixed-size value (a scalar as its limbs or bytes), an array, or anything with data() and
// size() in bytes' units. `what` names it in the sweep's reports.
template <typename T>
inline void secret(const T& value, const char* what = "a marked secret") {
  if constexpr (requires { value.data(); value.size(); }) {
    secret_bytes(value.data(), value.size() * sizeof(*value.data()), what);
  } else {
    secret_bytes(&value, sizeof(value), what);
  }
}

// Secret for memcheck alone: bytes that hold public parts beside their secrets (a stored record's text). The
// sweep is not told of them, since their pieces would match copies of the public parts; the secrets they carry
// are marked for the sweep where they are decoded.
template <typename T>
inline void secret_with_public_parts(const T& bytes) {
  KELDO_SECRET(bytes.data(), bytes.size() * sizeof(*bytes.data()));
}

// A received plaintext, for memcheck alone: until the protocol makes its value public it is secret, but it may
// be a broadcast that every party sees, so the sweep is not told of it; the secrets it carries are marked for
// the sweep too where they are decoded.
template <typename T>
inline void received_plaintext(const T& bytes) {
  secret_with_public_parts(bytes);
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
