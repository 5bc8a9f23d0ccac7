/*
 * Works on full curve points, taking parity and x alike from the 33-byte compressed form: one tag
 * byte, then x.
 */
#include "executor/src/bindings/nodejs/bip340_tweak.h"

#include <algorithm>

namespace keldo::bindings::nodejs {
namespace {

constexpr std::uint8_t ODD_Y_TAG = 0x03;

bool has_odd_y(const Secp256k1Point& key) { return key.to_compressed_bytes()[0] == ODD_Y_TAG; }

}  // namespace

std::optional<Secp256k1Point> bip340_tweak_public_key(const Secp256k1Point& key, const ByteArray<32>& tweak) {
  if (key.is_identity()) return std::nullopt;
  const auto t = Secp256k1Scalar::from_bytes(tweak);
  if (!t) return std::nullopt;
  // Both points that share an x therefore give the same tweaked point.
  const Secp256k1Point even = has_odd_y(key) ? -key : key;
  Secp256k1Point tweaked = even + Secp256k1Point::mul_base(*t);
  // Reached when t·G is exactly the negative of the even-y key.
  if (tweaked.is_identity()) return std::nullopt;
  return tweaked;
}

ByteArray<32> x_only_public_key(const Secp256k1Point& key) {
  const ByteArray<33> compressed = key.to_compressed_bytes();
  ByteArray<32> x{};
  std::copy(compressed.begin() + 1, compressed.end(), x.begin());
  return x;
}

}  // namespace keldo::bindings::nodejs
