/*
 * Derives a child private scalar by way of the public-key soft derivation.
 */
#include "executor/src/bindings/nodejs/sr25519_private_key.h"

#include "frost/sr25519_derivation.h"

namespace keldo::bindings::nodejs {

Result<RistrettoScalar, ExecutorError> derive_sr25519_extracted_key(const RistrettoScalar& scalar,
                                                                    std::span<const std::string> path) {
  const auto derived = hdkd_soft_derive(RistrettoPoint::mul_base(scalar), path);
  if (!derived) return fail(ExecutorError(format_junction_path(path)));
  // The derived public point is the parent plus tweak times the base point, so this sum matches
  // it.
  return scalar + derived->tweak;
}

}  // namespace keldo::bindings::nodejs
