#include "executor/src/bindings/nodejs/sr25519_private_key.h"

#include <algorithm>

#include "core/hash.h"
#include "core/panic.h"
#include "frost/sr25519_derivation.h"

namespace keldo::bindings::nodejs {

std::optional<RistrettoScalar> expand_mini_secret(const SecretArray<32>& key, bool is_mini_secret) {
  if (!is_mini_secret) return RistrettoScalar::from_bytes(key.bytes());
  const SecretArray<64> digest(sha512(key.bytes()));
  SecretArray<32> clamped;
  std::copy_n(digest.data(), 32, clamped.data());
  clamped.data()[0] &= 0xF8;
  clamped.data()[31] &= 0x3F;
  clamped.data()[31] |= 0x40;
  // Division by 8: a right shift of the 256-bit little-endian number by three bits.
  SecretArray<32> divided;
  for (std::size_t i = 0; i < 31; ++i) {
    divided.data()[i] = static_cast<std::uint8_t>((clamped.data()[i] >> 3) | (clamped.data()[i + 1] << 5));
  }
  divided.data()[31] = static_cast<std::uint8_t>(clamped.data()[31] >> 3);
  auto scalar = RistrettoScalar::from_bytes(divided.bytes());
  if (!scalar) panic("An expanded mini secret is always below the group order. Bug!");
  return scalar;
}

Result<RistrettoScalar, ExecutorError> derive_sr25519_extracted_key(const RistrettoScalar& scalar,
                                                                    std::span<const std::string> path) {
  const auto derived = hdkd_soft_derive(RistrettoPoint::mul_base(scalar), path);
  if (!derived) return fail(ExecutorError(format_junction_path(path)));
  return scalar + derived->tweak;
}

}  // namespace keldo::bindings::nodejs
