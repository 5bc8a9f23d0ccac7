#pragma once
// Non-hardened child derivation of threshold Ed25519 keys. Every step adds a public tweak t to the key
// (A → A + t·B), so each party moves its share by the same t and the shares stay shares of the child
// secret. The tweak and the child chain code come from HKDF-SHA512 over the current key and the index,
// keyed by the chain code; depth, parent fingerprint and child number are kept as in BIP-32 so that the
// child can be written as spub/sprv text (core/extended_key.h).
//
// Synchronous and pure.

#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/ed25519.h"
#include "core/extended_key.h"

namespace keldo {

struct Ed25519DerivedKey {
  Ed25519ExtendedPublicKey key;
  Ed25519Scalar tweak;  // the sum modulo ℓ of every step's tweak
};

// A derived key of an accepted point, with the child key as a point.
struct Ed25519DerivedPoint {
  Ed25519DerivedKey derived;
  Ed25519Point point;
};

// First 4 bytes of RIPEMD-160(SHA-256(compressed key)).
ByteArray<4> ed25519_fingerprint(const Ed25519Point& key);

// The extended public key of a share: its group key and chain code at depth 0, child number 0, fingerprint 0.
Ed25519ExtendedPublicKey root_ed25519_extended_public_key(const Ed25519Point& group_public_key,
                                                          const ByteArray<32>& chain_code);

// Derives one index at a time. Nothing, and nothing partial, when the key is not a point of the
// prime-order subgroup, an index is hardened (bit 31 set), the depth would pass 255, a step's tweak is zero
// or a child key is the identity. An empty path gives the key itself with a zero tweak.
std::optional<Ed25519DerivedKey> derive_child_ed25519(const Ed25519ExtendedPublicKey& key,
                                                      std::span<const std::uint32_t> path);

// The same derivation from the root extended public key of a group key that is already an accepted point
// (depth 0, child number 0, fingerprint 0), which is not checked again; nothing in the same cases.
std::optional<Ed25519DerivedPoint> derive_child_ed25519(const Ed25519Point& group_public_key,
                                                        const ByteArray<32>& chain_code,
                                                        std::span<const std::uint32_t> path);

}  // namespace keldo
