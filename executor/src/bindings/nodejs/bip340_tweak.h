#pragma once
// Tweaking a BIP-340 public key by a 32-byte tweak t (big-endian). A BIP-340 public key is its x coordinate
// alone, so the key stands for the point with even y: a key with odd y is negated first, and the tweaked key
// is Q = P + t·G. This is the public half of tweaking a share (whose secret share is negated with the key and
// moved by t); the local exports only need the key. Refused (nothing): t not below the group order, Q at
// infinity, or a key at infinity, which has no x coordinate to start from.

#include <optional>

#include "core/bytes.h"
#include "core/secp256k1.h"

namespace keldo::bindings::nodejs {

std::optional<Secp256k1Point> bip340_tweak_public_key(const Secp256k1Point& key, const ByteArray<32>& tweak);

// The x coordinate, 32 bytes big-endian. The point must not be at infinity.
ByteArray<32> x_only_public_key(const Secp256k1Point& key);

}  // namespace keldo::bindings::nodejs
