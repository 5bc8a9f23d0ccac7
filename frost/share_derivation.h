#pragma once
// Deriving Ed25519 and sr25519 key shares along a path. Every party adds the same public tweak to its signing
// share, so the derived shares are shares of the child key. A refused path is reported as the operation
// error of an invalid derivation with the path's text; the share itself is not changed.

#include <cstdint>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/key_share.h"
#include "core/result.h"
#include "core/stored_share.h"

namespace keldo {

// The derived Ed25519 share with its place in the key tree (for the spub and sprv texts).
struct DerivedEd25519Share {
  FrostEd25519KeyShare key_share;
  std::uint8_t depth = 0;
  ByteArray<4> parent_fingerprint{};
  std::uint32_t child_number = 0;
};

// Upgrades the share (its errors as they are), then derives group key and chain code along the indexes and
// moves the signing share by the path's tweak. Refused as InvalidDerivation with the "/"-joined indexes: a
// hardened index, a depth past 255, a step the child derivation refuses, and a derived signing share of zero.
Result<DerivedEd25519Share, ExecutorError> derive_ed25519_from_share(const Ed25519ShareVariant& share,
                                                                     std::span<const std::uint32_t> path);

// Soft derivation along the junctions; the signing share moves by the path's scalar (no zero check). Refused
// as InvalidDerivation with the "/"-joined junctions: a hard junction, or one the derivation refuses.
Result<FrostSr25519KeyShare, ExecutorError> derive_sr25519_share(const FrostSr25519KeyShare& share,
                                                                 std::span<const std::string> path);

}  // namespace keldo
