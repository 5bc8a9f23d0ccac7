#pragma once
// Bringing a stored share to the current form, and deriving secp256k1 shares along a path.
//
// A version-1 share has no chain code; every party computes the same one from the group key alone, so the
// parties of a key agree on it without talking. Derivation moves every party's share by the same public
// tweak, so the derived shares are shares of the child key.
//
// A legacy record may hold values that its reader accepted but that no current share can hold: t or n above
// MAX_PARTIES, or (ECDSA) a group key at the point at infinity. Such a share is refused here with an
// ExecutorError, never by stopping the task: t or n as InvalidPartyCount, the point at infinity as
// ExecutorFailed around "Invalid Compressed AffinePoint". Derivation refuses a group key at the point at
// infinity as an invalid derivation.
//
// The Ed25519 and sr25519 derivations, which need the FROST derivation math, are frost/share_derivation.h.

#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/extended_key.h"
#include "core/key_share.h"
#include "core/result.h"
#include "core/secp256k1.h"
#include "core/stored_share.h"

namespace keldo {

inline constexpr std::string_view ECDSA_CHAINCODE_V2_CONTEXT = "ECDSA SecretShareV1->V2 chaincode";
inline constexpr std::string_view ED25519_CHAINCODE_V2_CONTEXT = "Ed25519 SecretShareV1->V2 chaincode";

// 0x04, X, Y (32 bytes big-endian each). The point at infinity has no such form: a broken invariant that
// stops the task with "Uncompressed public key should always be 65 bytes".
ByteArray<65> compat_uncompressed_key(const Secp256k1Point& key);

// Version 1 to the older version 2: the chain code is BLAKE3 derive-key with ECDSA_CHAINCODE_V2_CONTEXT over
// the 65-byte uncompressed group key. Refuses a group key at the point at infinity.
Result<LegacyEcdsaCoreWithChainCode, ExecutorError> ecdsa_chaincode_v2(const LegacyEcdsaCore& core);

// The older version 2 to the current share, with no multiplication set-up. Refuses t or n above MAX_PARTIES.
Result<EcdsaKeyShare, ExecutorError> ecdsa_share_from_v1(const LegacyEcdsaCoreWithChainCode& core);

// Any variant to the current share: variant 0 through both steps above, variant 1 through the second, variant
// 2 as it is. Refuses a group key at the point at infinity in every variant, since no operation can use it.
Result<EcdsaKeyShare, ExecutorError> upgrade_ecdsa_share(const EcdsaShareVariant& share);

// Version 1 to the older version 2: the chain code is BLAKE3 derive-key with ED25519_CHAINCODE_V2_CONTEXT over
// the 32-byte compressed group key.
LegacyEd25519CoreWithChainCode ed25519_chaincode_v2(const LegacyEd25519Core& core);

// The older version 2 to the FROST key share. Refuses n or t above MAX_PARTIES.
Result<FrostEd25519KeyShare, ExecutorError> encode_ed25519_public_form(const LegacyEd25519CoreWithChainCode& core);

// Any variant to the FROST key share.
Result<FrostEd25519KeyShare, ExecutorError> upgrade_ed25519_share(const Ed25519ShareVariant& share);

// ---- secp256k1 share derivation -------------------------------------------------------------------------------

// The derived ECDSA share: the derived key share with its place in the extended-key tree, and its own copy of
// the multiplication set-up.
struct DerivedEcdsaShare {
  DerivedKeyShare key_share;
  std::optional<PairwiseMulSetup> mul_setup;
};

// The core's extended public key (depth 0) derived along the path; the secret share moves by the path's
// tweak. Refused as InvalidDerivation with the "/"-joined path: a hardened index, a depth past 255, a derived
// secret share of zero, a step the child derivation refuses, and a group key at the point at infinity. An
// empty path gives the core itself. BIP-340 shares derive with this directly.
Result<DerivedKeyShare, ExecutorError> derive_key_share(const KeyShareCore& core, std::span<const std::uint32_t> path);

// Upgrades the share (its errors as they are), then derive_key_share.
Result<DerivedEcdsaShare, ExecutorError> derive_ecdsa_from_share(const EcdsaShareVariant& share,
                                                                 std::span<const std::uint32_t> path);

}  // namespace keldo
