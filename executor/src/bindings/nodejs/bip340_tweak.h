#pragma once
// Tweaking a BIP-340 key by a 32-byte tweak t (big-endian). A BIP-340 public key is its x coordinate alone, so
// the key stands for the point with even y: a key with odd y is negated first (its share with it), and the
// tweaked key is Q = P + t·G. Every holder of a share adds the same t, so the tweaked shares are shares of
// the tweaked key. Refused (nothing): t not below the group order, Q at infinity, or a key at infinity, which
// has no x coordinate to start from.

#include <optional>

#include "core/bytes.h"
#include "core/key_share.h"
#include "core/secp256k1.h"

namespace keldo::bindings::nodejs {

// The public half: the tweaked key alone.
std::optional<Secp256k1Point> bip340_tweak_public_key(const Secp256k1Point& key, const ByteArray<32>& tweak);

// The whole share: group key as above, secret share (negated with the key when its y is odd) plus t; chain
// code, own id, t and n copied.
std::optional<KeyShareCore> apply_bip340_tweak(const KeyShareCore& share, const ByteArray<32>& tweak);

// The x coordinate, 32 bytes big-endian. The point must not be at infinity.
ByteArray<32> x_only_public_key(const Secp256k1Point& key);

}  // namespace keldo::bindings::nodejs
