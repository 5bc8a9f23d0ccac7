#include "session/offline_reconstruction.h"

#include <algorithm>
#include <vector>

#include "core/secret_marking.h"
#include "session/lagrange.h"

namespace keldo {

namespace {

// The checks of reconstruct_secret before the combination.
Result<void, ExtractError> check_recoverable(std::span<const KeyShareCore> shares) {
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
  return {};
}

// The shares ordered by party id, so that shares of one party id stand side by side.
std::vector<const KeyShareCore*> by_party_id(std::span<const KeyShareCore> shares) {
  std::vector<const KeyShareCore*> sorted;
  sorted.reserve(shares.size());
  for (const KeyShareCore& share : shares) sorted.push_back(&share);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const KeyShareCore* a, const KeyShareCore* b) { return a->party_id < b->party_id; });
  return sorted;
}

ExecutorError duplicate_secret_shares() {
  return ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::DuplicateSecretShares));
}

}  // namespace

Result<ExtendedPrivateKey, ExtractError> reconstruct_secret(std::span<const KeyShareCore> shares) {
  if (auto recoverable = check_recoverable(shares); !recoverable) return fail(std::move(recoverable.error()));
  const KeyShareCore& reference = shares.front();
  std::vector<PartyId> ids;
  ids.reserve(shares.size());
  for (const KeyShareCore& share : shares) ids.push_back(share.party_id);

  Secp256k1Scalar secret;
  for (const KeyShareCore& share : shares) secret += lagrange_weighted_share(share.secret_share, share.party_id, ids);
  // A zero secret would match a group key at the point at infinity, which is no key.
  if (!reference.public_key.is_public_key_of(secret)) {
    return fail(ExtractError::received_invalid_private_key());
  }
  return ExtendedPrivateKey{secret, reference.chain_code, 0, {}, 0};
}

Result<void, ExecutorError> check_distinct_shares(std::span<const KeyShareCore> shares) {
  const std::vector<const KeyShareCore*> sorted = by_party_id(shares);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->party_id == sorted[i - 1]->party_id) return fail(duplicate_secret_shares());
  }
  return {};
}

Result<ExtendedPrivateKey, ExecutorError> offline_reconstruct_secret(std::span<const KeyShareCore> shares) {
  // The same share given twice: equal cores share their party id, so they are compared within a run of one id.
  const std::vector<const KeyShareCore*> sorted = by_party_id(shares);
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t end = first + 1;
    while (end < sorted.size() && sorted[end]->party_id == sorted[first]->party_id) ++end;
    for (std::size_t i = first; i < end; ++i) {
      for (std::size_t j = i + 1; j < end; ++j) {
        if (*sorted[i] == *sorted[j]) return fail(duplicate_secret_shares());
      }
    }
    first = end;
  }
  if (auto recoverable = check_recoverable(shares); !recoverable) {
    return fail(ExecutorError(ErrorObject(std::move(recoverable.error()))));
  }
  // Shares of one key that differ but carry one party id cannot be interpolated together.
  if (auto distinct = check_distinct_shares(shares); !distinct) return fail(std::move(distinct.error()));
  auto key = reconstruct_secret(shares);
  if (!key) return fail(ExecutorError(ErrorObject(std::move(key.error()))));
  return *std::move(key);
}

std::optional<KeyShareCore> public_from_scalar_bytes(const ByteArray<32>& secret, const ByteArray<32>& chain_code) {
  auto scalar = Secp256k1Scalar::from_bytes(secret);
  // from_bytes and is_zero run in constant time; only the verdict, a refusal, is public.
  if (!scalar || ct::revealed(scalar->is_zero())) return std::nullopt;
  Secp256k1Point public_key = Secp256k1Point::mul_base(*scalar);
  ct::declassify(public_key);
  return KeyShareCore{*scalar, public_key, chain_code, PartyId{1}, NumberOfParties{}, NumberOfParties{}};
}

}  // namespace keldo
