#include "frost/ed25519_derivation.h"

#include <algorithm>
#include <span>

#include "core/hash.h"
#include "frost/edwards_extended.h"

namespace keldo {

namespace {
ByteArray<4> ed25519_fingerprint_of(const ByteArray<32>& compressed) {
  const ByteArray<20> id = hash160(compressed);
  return {id[0], id[1], id[2], id[3]};
}
}  // namespace

ByteArray<4> ed25519_fingerprint(const Ed25519Point& key) { return ed25519_fingerprint_of(key.to_bytes()); }

Ed25519ExtendedPublicKey root_ed25519_extended_public_key(const Ed25519Point& group_public_key,
                                                          const ByteArray<32>& chain_code) {
  return Ed25519ExtendedPublicKey{group_public_key.to_bytes(), chain_code, 0, {}, 0};
}

namespace {

// Derives from `key`, whose public key is the accepted point `point`. The running key stays in extended
// coordinates and is compressed once a step (the next step hashes its encoding); the sums of subgroup
// points stay in the subgroup, so no step checks its result again.
std::optional<Ed25519DerivedPoint> derive_from_point(const Ed25519ExtendedPublicKey& key, const Ed25519Point& point,
                                                     std::span<const std::uint32_t> path) {
  Ed25519DerivedPoint out{Ed25519DerivedKey{key, Ed25519Scalar::zero()}, point};
  if (path.empty()) return out;

  Ed25519ExtendedPublicKey& k = out.derived.key;
  edwards::ExtendedPoint running = edwards::decompress(point);
  for (const std::uint32_t index : path) {
    const ByteArray<4> parent = ed25519_fingerprint_of(k.public_key);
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

    out.derived.tweak += t;
    running = edwards::add(running, edwards::decompress(Ed25519Point::mul_base(t)));
    k.public_key = edwards::compress(running);
    if (k.public_key == Ed25519Point::identity().to_bytes()) return std::nullopt;
    std::copy_n(okm.bytes().begin(), 32, k.chain_code.begin());
    k.depth = static_cast<std::uint8_t>(k.depth + 1);
    k.child_number = index;
    k.parent_fingerprint = parent;
  }
  out.point = Ed25519Point::from_subgroup_encoding(k.public_key);
  return out;
}

}  // namespace

std::optional<Ed25519DerivedKey> derive_child_ed25519(const Ed25519ExtendedPublicKey& key,
                                                      std::span<const std::uint32_t> path) {
  if (path.empty()) return Ed25519DerivedKey{key, Ed25519Scalar::zero()};
  const std::optional<Ed25519Point> point = Ed25519Point::from_bytes(key.public_key);
  if (!point) return std::nullopt;
  auto derived = derive_from_point(key, *point, path);
  if (!derived) return std::nullopt;
  return derived->derived;
}

std::optional<Ed25519DerivedPoint> derive_child_ed25519(const Ed25519Point& group_public_key,
                                                        const ByteArray<32>& chain_code,
                                                        std::span<const std::uint32_t> path) {
  return derive_from_point(root_ed25519_extended_public_key(group_public_key, chain_code), group_public_key, path);
}

}  // namespace keldo
