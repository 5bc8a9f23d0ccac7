/*
 * Supplies the steps of the shared family operations that are particular to Ed25519: bringing a
 * stored share to its current form, turning a private key into a 1-of-1 share, and joining shares
 * into a whole key. The online path combines the parts sent by peers with the party's own, while
 * the offline one upgrades complete shares and reconstructs from them. Both end in the same
 * extended key, a secret with its chain code.
 */
#include "executor/src/ed25519/family.h"

#include <utility>

#include "core/share_upgrade.h"
#include "executor/src/family_operations.h"
#include "executor/src/frost_extraction.h"
#include "frost/frost_sign.h"

namespace keldo::runner {

namespace asio = boost::asio;

Result<FrostEd25519KeyShare, ExecutorError> Ed25519Family::current(const ShareVariant& share) {
  return upgrade_ed25519_share(share);
}

std::optional<FrostEd25519KeyShare> Ed25519Family::import_one_party(const PrivateKeyInput& private_key) {
  const ByteArray<32> no_chain_code{};
  return expand_ed25519_secret(private_key, no_chain_code);
}

Result<Ed25519ExtendedPrivateKey, FrostExtractError> Ed25519Family::combine(const FrostEd25519KeyShare& share,
                                                                          const Ed25519Scalar& own,
                                                                          std::vector<ExtractedPart> parts) {
  auto key = combine_extracted_shares(share, own, std::move(parts));
  if (!key) return fail(std::move(key.error()));
  Ed25519ExtendedPrivateKey extended;
  extended.secret_key = key->secret;
  extended.chain_code = key->chain_code;
  return extended;
}

Result<Ed25519ExtendedPrivateKey, ExecutorError> Ed25519Family::offline_extract(
    std::vector<StorableEd25519Share> shares) {
  std::vector<FrostEd25519KeyShare> key_shares;
  key_shares.reserve(shares.size());
  // One share that cannot be upgraded ends the whole extraction with its error.
  for (const StorableEd25519Share& share : shares) {
    auto current = upgrade_ed25519_share(share.key_share);
    if (!current) return fail(std::move(current.error()));
    key_shares.push_back(std::move(*current));
  }
  // The upgraded copies are all that is needed now, so the stored records are destroyed before the
  // secret is rebuilt.
  shares.clear();
  auto secret = reconstruct_frost_secret(key_shares);
  if (!secret) return fail(std::move(secret.error()));
  Ed25519ExtendedPrivateKey extended;
  extended.secret_key = *secret;
  extended.chain_code = key_shares.front().chain_code;
  return extended;
}

}  // namespace keldo::runner
