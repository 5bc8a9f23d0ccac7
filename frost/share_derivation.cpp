/*
 * Moves a signing share to a child key: the path's public tweak is computed from the group key
 * alone or with the chain code, then added to the secret scalar. The key and the share must move
 * together, or signatures made with the shares no longer match the group key.
 */
#include "frost/share_derivation.h"

#include <utility>

#include "core/secret_marking.h"
#include "core/share_upgrade.h"
#include "frost/ed25519_derivation.h"
#include "frost/sr25519_derivation.h"

namespace keldo {

Result<DerivedEd25519Share, ExecutorError> derive_ed25519_from_share(const Ed25519ShareVariant& share,
                                                                     std::span<const std::uint32_t> path) {
  auto current = upgrade_ed25519_share(share);
  if (!current) return fail(std::move(current.error()));
  const auto invalid = [&] { return ExecutorError(format_derivation_path(path)); };

  // The group key is an accepted point already: the derivation does not check it, nor the child it reaches.
  const auto child = derive_child_ed25519(current->group_public_key, current->chain_code, path);
  if (!child) return fail(invalid());
  const Ed25519DerivedKey& derived = child->derived;

  DerivedEd25519Share out{*std::move(current), derived.key.depth, derived.key.parent_fingerprint,
                          derived.key.child_number};
  // Adding one constant to every share shifts the shared secret by that constant, since Lagrange
  // coefficients sum to one. Shares 7 and 9 at ids 1 and 2 hold 5; a tweak of 3 makes them 10 and
  // 12, which hold 8.
  out.key_share.signing_share += derived.tweak;
  bool refused = out.key_share.signing_share.is_zero();
  ct::declassify(refused);  // the outcome: the derivation is refused
  if (refused) return fail(invalid());
  out.key_share.group_public_key = child->point;
  out.key_share.chain_code = derived.key.chain_code;
  return out;
}

Result<FrostSr25519KeyShare, ExecutorError> derive_sr25519_share(const FrostSr25519KeyShare& share,
                                                                 std::span<const std::string> path) {
  const auto derived = hdkd_soft_derive(share.group_public_key, path);
  // The error's kind and length are dropped here; the caller sees only the path's text.
  if (!derived) return fail(ExecutorError(format_junction_path(path)));
  FrostSr25519KeyShare out = share;
  out.group_public_key = derived->public_key;
  out.signing_share += derived->tweak;
  return out;
}

}  // namespace keldo
