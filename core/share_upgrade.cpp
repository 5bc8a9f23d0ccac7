/*
 * Lifts older key shares to the current form one version at a time, and derives child secp256k1
 * shares from the result. The two upgrade functions dispatch on the variant's alternative: the
 * oldest form first gains a chain code, then joins the middle form at the step that checks its
 * counts, while a current share is copied through. Derivation from an ECDSA variant runs that
 * upgrade first, so it deals with one shape only. Failures travel up as ExecutorError values,
 * apart from the panic in compat_uncompressed_key.
 */
#include "core/share_upgrade.h"

#include <utility>

#include "core/hash.h"
#include "core/panic.h"

namespace keldo {

namespace {

ExecutorError key_at_infinity() {
  return ExecutorError(ErrorObject(DeserializeError::custom(INVALID_COMPRESSED_POINT_TEXT)));
}

// A legacy count as a current one; legacy records only refused zero.
Result<NumberOfParties, ExecutorError> current_count(NumberOfParties legacy) {
  // The legacy type can carry a number that the current range excludes, so the raw value goes
  // through try_from again instead of being copied across.
  auto count = NumberOfParties::try_from(legacy.value());
  if (!count) return fail(ExecutorError(count.error()));
  return *count;
}

}  // namespace

ByteArray<65> compat_uncompressed_key(const Secp256k1Point& key) {
  if (key.is_identity()) panic("Uncompressed public key should always be 65 bytes");
  return key.to_uncompressed_bytes();
}

Result<LegacyEcdsaCoreWithChainCode, ExecutorError> ecdsa_chaincode_v2(const LegacyEcdsaCore& core) {
  // This has to come before the chain code is computed: compat_uncompressed_key panics on the
  // identity, and the check turns that case into an ordinary error.
  if (core.public_key.is_identity()) return fail(key_at_infinity());
  // Filled by position. The threshold precedes party_count and both have the same type, so a swap
  // would still compile; the Ed25519 forms below use the opposite order.
  return LegacyEcdsaCoreWithChainCode{
      core.secret_share,
      core.public_key,
      blake3_derive_key(ECDSA_CHAINCODE_V2_CONTEXT, compat_uncompressed_key(core.public_key)),
      core.party_id,
      core.threshold,
      core.party_count,
  };
}

// Does not look at the group key itself; upgrade_ecdsa_share rejects the identity before calling
// it. If both counts are out of range, the threshold's error is the one reported.
Result<EcdsaKeyShare, ExecutorError> ecdsa_share_from_v1(const LegacyEcdsaCoreWithChainCode& core) {
  auto threshold = current_count(core.threshold);
  if (!threshold) return fail(std::move(threshold.error()));
  auto party_count = current_count(core.party_count);
  if (!party_count) return fail(std::move(party_count.error()));
  return EcdsaKeyShare{
      KeyShareCore{core.secret_share, core.public_key, core.chain_code, core.party_id, *threshold, *party_count},
      std::nullopt,
  };
}

Result<EcdsaKeyShare, ExecutorError> upgrade_ecdsa_share(const EcdsaShareVariant& share) {
  return std::visit(
      [](const auto& s) -> Result<EcdsaKeyShare, ExecutorError> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, LegacyEcdsaCore>) {
          auto with_chain_code = ecdsa_chaincode_v2(s);
          if (!with_chain_code) return fail(std::move(with_chain_code.error()));
          return ecdsa_share_from_v1(*with_chain_code);
        } else if constexpr (std::is_same_v<S, LegacyEcdsaCoreWithChainCode>) {
          if (s.public_key.is_identity()) return fail(key_at_infinity());
          return ecdsa_share_from_v1(s);
        } else {
          if (s.core.public_key.is_identity()) return fail(key_at_infinity());
          return s;
        }
      },
      share);
}

LegacyEd25519CoreWithChainCode ed25519_chaincode_v2(const LegacyEd25519Core& core) {
  return LegacyEd25519CoreWithChainCode{
      core.group_public_key,
      blake3_derive_key(ED25519_CHAINCODE_V2_CONTEXT, core.group_public_key.to_bytes()),
      core.signing_share,
      core.party_id,
      core.party_count,
      core.threshold,
  };
}

Result<FrostEd25519KeyShare, ExecutorError> encode_ed25519_public_form(const LegacyEd25519CoreWithChainCode& core) {
  auto party_count = current_count(core.party_count);
  if (!party_count) return fail(std::move(party_count.error()));
  auto threshold = current_count(core.threshold);
  if (!threshold) return fail(std::move(threshold.error()));
  return FrostEd25519KeyShare{core.group_public_key, core.chain_code, core.signing_share,
                              core.party_id,         *party_count,    *threshold};
}

Result<FrostEd25519KeyShare, ExecutorError> upgrade_ed25519_share(const Ed25519ShareVariant& share) {
  return std::visit(
      [](const auto& s) -> Result<FrostEd25519KeyShare, ExecutorError> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, LegacyEd25519Core>) {
          // The chain code step returns a plain value because it has no case to refuse, so only
          // the counts can fail here.
          return encode_ed25519_public_form(ed25519_chaincode_v2(s));
        } else if constexpr (std::is_same_v<S, LegacyEd25519CoreWithChainCode>) {
          return encode_ed25519_public_form(s);
        } else {
          return s;
        }
      },
      share);
}

Result<DerivedKeyShare, ExecutorError> derive_key_share(const KeyShareCore& core,
                                                        std::span<const std::uint32_t> path) {
  // No child of the point at infinity exists, and its fingerprint cannot be formed.
  if (core.public_key.is_identity()) return fail(ExecutorError(format_derivation_path(path)));
  // The core becomes the root of its own tree, so the position fields between the chain code and
  // the party id are zero or empty.
  const DerivedKeyShare root{core.secret_share, core.public_key, core.chain_code, 0, {}, 0,
                             core.party_id,     core.threshold,  core.party_count};
  auto derived = derive_share(root, path);
  // The reason given by derive_share is dropped; the caller learns only which path failed.
  if (!derived) return fail(ExecutorError(format_derivation_path(path)));
  return *std::move(derived);
}

Result<DerivedEcdsaShare, ExecutorError> derive_ecdsa_from_share(const EcdsaShareVariant& share,
                                                                 std::span<const std::uint32_t> path) {
  auto current = upgrade_ecdsa_share(share);
  if (!current) return fail(std::move(current.error()));
  auto derived = derive_key_share(current->core, path);
  if (!derived) return fail(std::move(derived.error()));
  // The upgraded share is a local copy, so its set-up can be moved out without touching the
  // caller's share.
  return DerivedEcdsaShare{*std::move(derived), std::move(current->mul_setup)};
}

}  // namespace keldo
