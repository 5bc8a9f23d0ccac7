#include "frost/ed25519_derivation.h"

#include <algorithm>

#include "core/hash.h"

namespace keldo {

ByteArray<4> ed25519_fingerprint(const Ed25519Point& key) {
  const ByteArray<20> id = hash160(key.to_bytes());
  return {id[0], id[1], id[2], id[3]};
}

Ed25519ExtendedPublicKey root_ed25519_extended_public_key(const Ed25519Point& group_public_key,
                                                          const ByteArray<32>& chain_code) {
  return Ed25519ExtendedPublicKey{group_public_key.to_bytes(), chain_code, 0, {}, 0};
}

std::optional<Ed25519DerivedKey> derive_child_ed25519(const Ed25519ExtendedPublicKey& key,
                                                      std::span<const std::uint32_t> path) {
  Ed25519DerivedKey out{key, Ed25519Scalar::zero()};
  if (path.empty()) return out;
  std::optional<Ed25519Point> point = Ed25519Point::from_bytes(key.public_key);
  if (!point) return std::nullopt;

  Ed25519ExtendedPublicKey& k = out.key;
  for (const std::uint32_t index : path) {
    const ByteArray<4> parent = ed25519_fingerprint(*point);
    if (k.depth == 255) return std::nullopt;
    if (index >= HARDENED_INDEX) return std::nullopt;

    ByteArray<36> ikm;
    std::copy(k.public_key.begin(), k.public_key.end(), ikm.begin());
    for (std::size_t b = 0; b < 4; ++b) ikm[32 + b] = static_cast<std::uint8_t>(index >> (24 - 8 * b));
    // T1 ‖ T2: T2 gives the tweak, the first half of T1 the child chain code.
    SecretArray<128> okm;
    hkdf_sha512(k.chain_code, ikm, {}, okm.bytes());
    ByteArray<64> t2;
    std::copy_n(okm.bytes().begin() + 64, 64, t2.begin());
    const Ed25519Scalar t = Ed25519Scalar::from_bytes_mod_order_wide(t2);
    if (t.is_zero()) return std::nullopt;

    out.tweak += t;
    *point += Ed25519Point::mul_base(t);
    if (point->is_identity()) return std::nullopt;
    k.public_key = point->to_bytes();
    std::copy_n(okm.bytes().begin(), 32, k.chain_code.begin());
    k.depth = static_cast<std::uint8_t>(k.depth + 1);
    k.child_number = index;
    k.parent_fingerprint = parent;
  }
  return out;
}

}  // namespace keldo
