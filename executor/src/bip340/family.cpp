/*
 * Fits the BIP-340 key family to the interface that the shared family operations call, mostly by
 * forwarding to the threshold-ECDSA protocols and, for signatures, to FROST. Shares keep the full
 * public point throughout, and the x-only form is computed from it at the moment a key is hashed
 * or announced. Signing goes in stages: derive_for_signing yields the derived key, append_sign
 * hashes that key with the message and tweak, and sign_handler applies the tweak just before FROST
 * runs. Extraction and signing wrap a protocol failure with executor_failed, while key generation,
 * refresh, reshare and import hand back the protocol's own error type.
 */
#include "executor/src/bip340/family.h"

#include <utility>

#include "core/share_upgrade.h"
#include "ecdsa/bip340_key.h"
#include "executor/src/ecdsa/family.h"
#include "executor/src/family_operations.h"
#include "executor/src/frost_extraction.h"
#include "frost/frost_bip340.h"
#include "session/offline_reconstruction.h"

namespace keldo::runner {

namespace asio = boost::asio;

// Works on a copy wrapped as an ECDSA share, so the caller's record is left as it was.
Result<KeyShareCore, ExecutorError> Bip340Family::current(const KeyShareCore& share) {
  // The record is the current ECDSA core; the ECDSA upgrade holds the one check it needs.
  auto checked = upgrade_ecdsa_share(EcdsaShareVariant(EcdsaKeyShare{share, std::nullopt}));
  if (!checked) return fail(std::move(checked.error()));
  return std::move(checked->core);
}

// The x-only form drops the parity of y, so a point and its negation give the same 32 bytes here.
ByteArray<32> Bip340Family::hashed_key(const KeyShareCore& share) { return bip340::x_only_key(share.public_key); }

Bip340Family::Announced Bip340Family::announcement(const KeyShareCore& share) {
  // Key first, chain code second: both are 32-byte arrays, so a swap would still compile, and
  // reshare_new_party and import_recipient read the pair by position.
  return {bip340::x_only_key(share.public_key), share.chain_code};
}

asio::awaitable<Result<KeyShareCore, bip340::KeygenError>> Bip340Family::keygen(ExecutorHandle agreed,
                                                                              NumberOfParties t) {
  return bip340::bip340_keygen(std::move(agreed), t);
}

asio::awaitable<Result<KeyShareCore, bip340::RefreshError>> Bip340Family::refresh(ExecutorHandle handle,
                                                                                KeyShareCore share) {
  return bip340::bip340_refresh(std::move(handle), std::move(share));
}

// For a party that holds an old share; one without a share goes through reshare_new_party, which
// has only the announced pair to start from.
asio::awaitable<Result<KeyShareCore, bip340::RefreshError>> Bip340Family::reshare_with_share(
    ExecutorHandle handle, KeyShareCore share, std::vector<PartyId> remaining, NumberOfParties t) {
  return bip340::bip340_reshare_with_share(std::move(handle), std::move(share), std::move(remaining), t);
}

asio::awaitable<Result<KeyShareCore, bip340::RefreshError>> Bip340Family::reshare_new_party(ExecutorHandle handle,
                                                                                          Announced announced,
                                                                                          NumberOfParties t) {
  return bip340::bip340_reshare_new_party(std::move(handle), announced.first, announced.second, t);
}

std::optional<KeyShareCore> Bip340Family::import_one_party(const PrivateKey& private_key) {
  return EcdsaFamily::import_one_party(private_key);
}

asio::awaitable<Result<KeyShareCore, bip340::RefreshError>> Bip340Family::import_importer(ExecutorHandle handle,
                                                                                        KeyShareCore one_party,
                                                                                        NumberOfParties t) {
  // Only the secret share and chain code of the one-party share enter the protocol.
  return bip340::bip340_import_private_key(std::move(handle), one_party.secret_share, one_party.chain_code, t);
}

asio::awaitable<Result<KeyShareCore, bip340::RefreshError>> Bip340Family::import_recipient(ExecutorHandle handle,
                                                                                         ImportMessage message,
                                                                                         NumberOfParties t) {
  // A recipient joins just as a newcomer to a reshare does, with the import message in place of
  // the announced pair.
  return bip340::bip340_reshare_new_party(std::move(handle), message.first, message.second, t);
}

ExecutorError Bip340Family::participant_count_error(NumberOfParties t, std::size_t found) {
  return EcdsaFamily::participant_count_error(t, found);
}

ProtocolHandlerFuture<std::optional<ExtendedPrivateKey>> Bip340Family::extract(ExecutorHandle extraction,
                                                                              KeyShareCore share, PartyId recipient) {
  auto key = co_await bip340::bip340_extract(std::move(extraction), std::move(share), recipient);
  // This tests whether the protocol failed, not whether a key came out: the optional in the return
  // type lets a party finish successfully without one.
  if (!key) co_return fail(executor_failed(std::move(key.error())));
  co_return std::move(*key);
}

Result<DerivedKeyShare, ExecutorError> Bip340Family::derive_for_signing(const KeyShareCore& share, const Path& path) {
  return derive_key_share(share, path);
}

void Bip340Family::append_sign(Blake3& hash, const DerivedKeyShare& key, const Bip340SignInput& input) {
  append_bip340_sign(hash, bip340::x_only_key(key.public_key), input.message, input.tweak);
}

ProtocolHandlerFuture<ByteArray<64>> Bip340Family::sign_handler(ExecutorHandle root, DerivedKeyShare key,
                                                                Bip340SignInput input) {
  // The fields are given by position, threshold before party count, the reverse of the (n, t)
  // order that counts returns.
  KeyShareCore share{key.secret_share, key.public_key, key.chain_code, key.party_id, key.threshold, key.party_count};
  if (input.tweak) {
    // An all-zero tweak still moves an odd-y key to its even-y form: it is applied, not skipped.
    auto tweaked = apply_bip340_tweak(share, *input.tweak);
    if (!tweaked) co_return fail(ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::InvalidTweak)));
    // The whole share is replaced, so the secret share and public key that FROST receives both
    // carry the tweak.
    share = std::move(*tweaked);
  }
  // The share and message live in this coroutine's frame, so they outlast every suspension of the
  // signing protocol.
  auto signature = co_await frost_bip340_sign(std::move(root), share, input.message);
  if (!signature) co_return fail(executor_failed(std::move(signature.error())));
  co_return *signature;
}

Result<ExtendedPrivateKey, ExecutorError> Bip340Family::offline_extract(std::vector<StorableBip340Share> shares) {
  std::vector<KeyShareCore> cores = family_detail::take_key_shares(std::move(shares));
  // Must come before the interpolation, where a repeated id gives a zero denominator: ids 2 and 2
  // differ by 0. A duplicate is thus reported with its own error instead of a wrapped
  // reconstruction failure.
  if (auto distinct = refuse_equal_shares(cores); !distinct) return fail(std::move(distinct.error()));
  auto key = reconstruct_secret(cores);
  if (!key) return fail(executor_failed(std::move(key.error())));
  return std::move(*key);
}

}  // namespace keldo::runner
