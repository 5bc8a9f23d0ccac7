#include "session/offline_reconstruction.h"

#include <algorithm>
#include <vector>

#include "session/lagrange.h"

namespace keldo {

Result<ExtendedPrivateKey, ExtractError> reconstruct_secret(std::span<const KeyShareCore> shares) {
  if (shares.empty()) return fail(ExtractError::invalid_amount_of_secret_shares_for_recovery(1, 0));
  const KeyShareCore& reference = shares.front();
  if (shares.size() < reference.threshold.value()) {
    return fail(ExtractError::invalid_amount_of_secret_shares_for_recovery(reference.threshold.value(),
                                                                           shares.size()));
  }
  for (const KeyShareCore& share : shares) {
    if (!(share.public_key == reference.public_key) || share.chain_code != reference.chain_code) {
      return fail(ExtractError::incompatible_secret_shares());
    }
  }
  std::vector<PartyId> ids;
  ids.reserve(shares.size());
  for (const KeyShareCore& share : shares) ids.push_back(share.party_id);

  Secp256k1Scalar secret;
  for (const KeyShareCore& share : shares) secret += lagrange_weighted_share(share.secret_share, share.party_id, ids);
  // A zero secret would match a group key at the point at infinity, which is no key.
  if (secret.is_zero() || !(Secp256k1Point::mul_base(secret) == reference.public_key)) {
    return fail(ExtractError::received_invalid_private_key());
  }
  return ExtendedPrivateKey{secret, reference.chain_code, 0, {}, 0};
}

Result<void, ExecutorError> check_distinct_shares(std::span<const KeyShareCore> shares) {
  std::vector<PartyId> ids;
  ids.reserve(shares.size());
  for (const KeyShareCore& share : shares) ids.push_back(share.party_id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    return fail(ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::DuplicateSecretShares)));
  }
  return {};
}

Result<ExtendedPrivateKey, ExecutorError> offline_reconstruct_secret(std::span<const KeyShareCore> shares) {
  if (auto distinct = check_distinct_shares(shares); !distinct) return fail(std::move(distinct.error()));
  auto key = reconstruct_secret(shares);
  if (!key) return fail(ExecutorError(ErrorObject(std::move(key.error()))));
  return *std::move(key);
}

std::optional<KeyShareCore> public_from_scalar_bytes(const ByteArray<32>& secret, const ByteArray<32>& chain_code) {
  auto scalar = Secp256k1Scalar::from_bytes(secret);
  // from_bytes and is_zero run in constant time; only the verdict is branched on.
  if (!scalar || scalar->is_zero()) return std::nullopt;
  return KeyShareCore{*scalar, Secp256k1Point::mul_base(*scalar), chain_code, PartyId{1}, NumberOfParties{},
                      NumberOfParties{}};
}

}  // namespace keldo
