#pragma once
// The soft derivation of a whole sr25519 private key along a junction path. The key itself comes from the
// 32 bytes a caller hands in by expand_mini_secret (frost/extraction.h).

#include <span>
#include <string>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/result.h"
#include "core/ristretto.h"

namespace keldo::bindings::nodejs {

// The scalar's key pair derived along the junctions; the derived scalar, or InvalidDerivation with the
// "/"-joined junctions when one is refused.
Result<RistrettoScalar, ExecutorError> derive_sr25519_extracted_key(const RistrettoScalar& scalar,
                                                                    std::span<const std::string> path);

}  // namespace keldo::bindings::nodejs
