#include "executor/src/sr25519/family.h"

#include <utility>

#include "core/secret_marking.h"
#include "executor/src/family_operations.h"
#include "executor/src/frost_extraction.h"
#include "frost/frost_sign.h"
#include "frost/share_derivation.h"

namespace keldo::runner {

namespace asio = boost::asio;

// A scalar input may be zero; the zero test reads every byte, whatever the secret, and only its verdict, a
// refusal, is public. The key's point is the group key that the import sends to every party.
std::optional<FrostSr25519KeyShare> Sr25519Family::import_one_party(const PrivateKeyInput& private_key) {
  auto secret = expand_mini_secret(private_key);
  if (!secret || ct::revealed(secret->is_zero())) return std::nullopt;
  const auto one = NumberOfParties::try_from(1).value();
  return FrostSr25519KeyShare{ct::revealed(RistrettoPoint::mul_base(*secret)), *secret, PartyId{1}, one, one};
}

Result<Sr25519SecretKey, FrostExtractError> Sr25519Family::combine(const FrostSr25519KeyShare& share,
                                                                 const Ed25519Scalar& own,
                                                                 std::vector<ExtractedPart> parts) {
  auto secret = combine_extracted_shares_ristretto(share, own, std::move(parts));
  if (!secret) return fail(std::move(secret.error()));
  return Sr25519SecretKey{*secret};
}

Result<FrostSr25519KeyShare, ExecutorError> Sr25519Family::derive_for_signing(const FrostSr25519KeyShare& share,
                                                                              const Path& path) {
  return derive_sr25519_share(share, path);
}

Result<Sr25519SecretKey, ExecutorError> Sr25519Family::offline_extract(std::vector<StorableSr25519Share> shares) {
  std::vector<FrostSr25519KeyShare> key_shares = family_detail::take_key_shares(std::move(shares));
  auto secret = reconstruct_frost_secret(key_shares);
  if (!secret) return fail(std::move(secret.error()));
  return Sr25519SecretKey{*secret};
}

}  // namespace keldo::runner
