#pragma once
// Whole sr25519 private keys as callers hand them in: 32 bytes that are either the scalar itself or a mini
// secret key to expand, and their soft derivation along a junction path.

#include <optional>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/result.h"
#include "core/ristretto.h"

namespace keldo::bindings::nodejs {

// Not a mini secret: the canonical little-endian scalar (below ℓ), else nothing. A mini secret: SHA-512 of the
// 32 bytes, the first half clamped (byte 0 AND 0xF8; byte 31 AND 0x3F, then OR 0x40) and divided by the
// cofactor 8; always a scalar in [2^251, 2^252).
std::optional<RistrettoScalar> expand_mini_secret(const SecretArray<32>& key, bool is_mini_secret);

// The scalar's key pair derived along the junctions; the derived scalar, or InvalidDerivation with the
// "/"-joined junctions when one is refused.
Result<RistrettoScalar, ExecutorError> derive_sr25519_extracted_key(const RistrettoScalar& scalar,
                                                                    std::span<const std::string> path);

}  // namespace keldo::bindings::nodejs
