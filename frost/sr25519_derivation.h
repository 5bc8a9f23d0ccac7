#pragma once
// Soft derivation of sr25519 (Ristretto255) keys along a path of junctions. Each soft junction gives a
// chain code; a Merlin transcript over that chain code and the current public key yields the step's tweak
// t, and the key moves to P + t·B. The sum of the tweaks is returned so that the holder of a share, or of
// the whole secret, adds it to its scalar. Hard junctions need the secret and are refused.
//
// Synchronous and pure.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "core/ristretto.h"

namespace keldo {

// The longest junction accepted, in bytes.
inline constexpr std::uint64_t MAX_JUNCTION_LENGTH = 4294967295ULL;

struct JunctionPathError {
  enum class Kind : std::uint8_t { PathTooLong, HardJunction };
  Kind kind = Kind::HardJunction;
  std::uint64_t len = 0;  // PathTooLong: the junction's length

  // "Invalid derivation path length, {len} > 4294967295" or
  // "Invalid derivation path, hard(starting with '//') derivation junctions are not allowed".
  std::string display() const;
  // "PathTooLong { len: {len} }" or "HardJunction".
  std::string debug() const;
  friend bool operator==(const JunctionPathError&, const JunctionPathError&) = default;
};

std::string derive_path_error_display(const JunctionPathError& error);

// True for a junction that starts with '/'.
bool is_hard_junction(std::string_view junction);

// The 32-byte chain code of a junction: a decimal u64 (digits with at most one leading '+') as 8 bytes
// little-endian and zeros; any other junction as its compact-length-prefixed bytes, zero-padded to 32 when
// they fit and hashed with BLAKE2b-256 when they do not.
ByteArray<32> junction_chain_code(std::string_view junction);

struct Sr25519SoftDerivation {
  RistrettoPoint public_key;
  RistrettoScalar tweak;  // the sum modulo ℓ of every step's tweak
};

// One step's tweak, from the chain code and the current key.
RistrettoScalar hdkd_soft_tweak(const ByteArray<32>& chain_code, const RistrettoPoint& public_key);

// Derives junction by junction. The first junction longer than MAX_JUNCTION_LENGTH or hard decides the
// error. An empty path gives the key itself with a zero tweak.
Result<Sr25519SoftDerivation, JunctionPathError> hdkd_soft_derive(const RistrettoPoint& public_key,
                                                                  std::span<const std::string> junctions);

}  // namespace keldo
