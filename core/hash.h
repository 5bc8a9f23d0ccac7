#pragma once
// Hash functions of the system: SHA-2, RIPEMD-160, HMAC, HKDF and BLAKE2s from OpenSSL (linked statically),
// BLAKE2b from libsodium, BLAKE3 from its reference C library. BLAKE3 in derive-key mode with a fixed ASCII
// context string is the domain-separated hash of every own construction.

#include <cstdint>
#include <string_view>

#include "core/bytes.h"

namespace keldo {

ByteArray<32> sha256(ByteSpan data);
ByteArray<64> sha512(ByteSpan data);
ByteArray<20> ripemd160(ByteSpan data);
// RIPEMD-160(SHA-256(data)).
ByteArray<20> hash160(ByteSpan data);

ByteArray<32> hmac_sha256(ByteSpan key, ByteSpan data);
ByteArray<64> hmac_sha512(ByteSpan key, ByteSpan data);
// HKDF (extract then expand); out.size() at most 255 × the hash size.
void hkdf_sha256(ByteSpan salt, ByteSpan ikm, ByteSpan info, std::span<std::uint8_t> out);
void hkdf_sha512(ByteSpan salt, ByteSpan ikm, ByteSpan info, std::span<std::uint8_t> out);

ByteArray<32> blake2s256(ByteSpan data);
ByteArray<64> blake2b512(ByteSpan data);
// BLAKE2b with a 32-byte output (its own parameter block, not a truncation of BLAKE2b-512).
ByteArray<32> blake2b256(ByteSpan data);

// Incremental SHA-256 / SHA-512.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256& update(ByteSpan data);
  ByteArray<32> finalize();

 private:
  void* ctx_;
};

// Incremental BLAKE3: plain, keyed, or derive-key mode; 32-byte digest or extendable output. The state lives
// in the object itself (no allocation), and a copy takes only the part in use. derive_key hashes each context
// string once per thread and starts every later hasher of that context from the cached result.
class Blake3 {
 public:
  Blake3();
  static Blake3 keyed(const ByteArray<32>& key);
  static Blake3 derive_key(std::string_view context);
  Blake3(const Blake3&);
  Blake3& operator=(const Blake3&);
  ~Blake3();

  Blake3& update(ByteSpan data);
  Blake3& update(std::string_view text) { return update(as_bytes(text)); }
  ByteArray<32> finalize() const;
  // Extendable output starting at byte offset seek.
  void finalize_xof(std::span<std::uint8_t> out, std::uint64_t seek = 0) const;

  // The size of the C library's hasher (checked where it is known).
  static constexpr std::size_t STATE_BYTES = 1912;

 private:
  struct Uninitialised {};
  explicit Blake3(Uninitialised) {}
  // The bytes of the state that hold data: everything before the chaining-value stack and its live entries.
  std::size_t used_bytes() const;

  alignas(8) std::uint8_t state_[STATE_BYTES];
};

ByteArray<32> blake3(ByteSpan data);
ByteArray<32> blake3_keyed(const ByteArray<32>& key, ByteSpan data);
ByteArray<32> blake3_derive_key(std::string_view context, ByteSpan material);

}  // namespace keldo
