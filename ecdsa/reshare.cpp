/*
 * Gives an existing key fresh shares by running key generation with chosen constant terms instead
 * of random ones. reshare_with_share deals its weighted old share and compares the resulting key
 * with the old one. reshare_zero_contribution deals zero, and reshare_new_party adds the key
 * comparison on top of it. The new secret share and the public key come from the run, while the
 * chain code is carried over from the input.
 */
#include "ecdsa/reshare.h"

#include <algorithm>
#include <utility>

#include "core/panic.h"
#include "ecdsa/keygen.h"
#include "ecdsa/keygen_support.h"
#include "session/lagrange.h"
#include "session/sub_session.h"

namespace keldo {

namespace {

// A repeated id would give a weight that no longer sums to the secret; the list comes from the caller, so
// this is a broken invariant, not a peer's fault.
void require_distinct(std::span<const PartyId> participants) {
  // Sorted in a copy, which puts equal ids side by side and leaves the caller's order alone: 3, 1,
  // 3 becomes 1, 3, 3 and stops.
  std::vector<PartyId> sorted(participants.begin(), participants.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    panic("There shouldn't be duplicates in the participant list");
  }
}

}  // namespace

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> reshare_with_share(ExecutorHandle handle,
                                                                             KeyShareCore old_share,
                                                                             std::vector<PartyId> participants,
                                                                             NumberOfParties threshold) {
  require_distinct(participants);
  // The weights make the shares add up to the secret. With 7 + 3X held at points 1 and 2, the
  // shares 10 and 13 get weights 2 and -1, and 20 - 13 = 7.
  Secp256k1Scalar constant_term = lagrange_weighted_share(old_share.secret_share, old_share.party_id, participants);
  const PartyId me = handle.my_party_id();
  const NumberOfParties n = handle.number_of_parties();
  const Secp256k1Point old_key = old_share.public_key;
  const ByteArray<32> chain_code = old_share.chain_code;

  ExecutorHandle inner = derive_sub_executor(handle, UcLabel::text(RESHARE_KEYGEN_LABEL));
  KeygenParams params = make_keygen_params(std::move(inner), std::move(constant_term), threshold);
  auto output = co_await run_keygen(std::move(params));
  if (!output) co_return fail(RefreshError::keygen(std::move(output.error())));
  // A contributor that dealt a wrong term, or used another participant list, changes the sum and
  // with it the key, so the new share is dropped here.
  if (!(output->public_key == old_key)) co_return fail(RefreshError::refresh_is_not_of_same_secret());
  co_return make_key_share(output->secret_share, output->public_key, chain_code, me, threshold, n);
}

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> reshare_zero_contribution(ExecutorHandle handle,
                                                                                    ByteArray<32> chain_code,
                                                                                    NumberOfParties threshold) {
  const PartyId me = handle.my_party_id();
  const NumberOfParties n = handle.number_of_parties();
  ExecutorHandle inner = derive_sub_executor(handle, UcLabel::text(RESHARE_KEYGEN_LABEL));
  // Zero adds nothing to the sum of the constant terms, yet this party still receives its share
  // from the run.
  KeygenParams params = make_keygen_params(std::move(inner), Secp256k1Scalar::zero(), threshold);
  auto output = co_await run_keygen(std::move(params));
  if (!output) co_return fail(RefreshError::keygen(std::move(output.error())));
  co_return make_key_share(output->secret_share, output->public_key, chain_code, me, threshold, n);
}

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> reshare_new_party(ExecutorHandle handle,
                                                                            ByteArray<32> chain_code,
                                                                            ByteArray<33> expected_public_key,
                                                                            NumberOfParties threshold) {
  auto share = co_await reshare_zero_contribution(std::move(handle), chain_code, threshold);
  if (!share) co_return fail(std::move(share.error()));
  // The identity has no compressed form; it can never be the expected key.
  if (share->public_key.is_identity() || share->public_key.to_compressed_bytes() != expected_public_key) {
    // The error carries the key that was expected, not the one the run produced.
    co_return fail(RefreshError::malformed_public_key(expected_public_key));
  }
  co_return std::move(*share);
}

}  // namespace keldo
