/*
 * Runs the ECDSA key procedures on behalf of a BIP-340 key and returns their results in this
 * namespace's types. The coroutines share one path: derive a child executor from the caller's
 * handle, move it with the inputs into the ECDSA coroutine, await that, then rewrap an error or
 * hand the share or key back unchanged. Only the new-party reshare inspects the share first,
 * because the procedure it calls is not given the expected key.
 */
#include "ecdsa/bip340_key.h"

#include <utility>

#include "core/panic.h"
#include "ecdsa/extract.h"
#include "ecdsa/import.h"
#include "ecdsa/keygen.h"
#include "ecdsa/refresh.h"
#include "ecdsa/reshare.h"
#include "session/sub_session.h"

namespace keldo::bip340 {

namespace {

// Unqualified error names mean this namespace's types, so the ECDSA ones need the keldo:: prefix;
// the wrapper keeps the ECDSA error whole.
KeygenError wrap_keygen(keldo::KeygenError error) { return KeygenError{std::move(error)}; }
ExtractError wrap_extract(keldo::ExtractError error) { return ExtractError{std::move(error)}; }

// The ECDSA procedures run here never produce MalformedPublicKey; meeting it is a broken invariant.
RefreshError to_x_only_error(keldo::RefreshError error) {
  // inner() is dereferenced only under CommunicationError and keygen_error() only under Keygen.
  // There is no default, so a kind added without its own case ends in the panic below.
  switch (error.kind()) {
    case keldo::RefreshError::Kind::CommunicationError:
      return RefreshError::communication(*error.inner());
    case keldo::RefreshError::Kind::RefreshIsNotOfSameSecret:
      return RefreshError::refresh_is_not_of_same_secret();
    case keldo::RefreshError::Kind::Keygen:
      return RefreshError::keygen(wrap_keygen(*error.keygen_error()));
    case keldo::RefreshError::Kind::MalformedPublicKey:
      break;
  }
  panic("internal error: entered unreachable code");
}

// Serves the procedures whose share needs no further check; the new-party path converts its error
// itself because it must look at the share.
Result<KeyShareCore, RefreshError> converted(Result<KeyShareCore, keldo::RefreshError> result) {
  if (!result) return fail(to_x_only_error(std::move(result.error())));
  return std::move(*result);
}

}  // namespace

ByteArray<32> x_only_key(const Secp256k1Point& key) {
  // The first of the 33 bytes carries only the parity of y, so 02 followed by x and 03 followed by
  // x give the same 32 bytes. The identity has no x-coordinate and must be ruled out before
  // calling.
  const ByteArray<33> compressed = key.to_compressed_bytes();
  ByteArray<32> x{};
  std::copy(compressed.begin() + 1, compressed.end(), x.begin());
  return x;
}

boost::asio::awaitable<Result<KeyShareCore, KeygenError>> bip340_keygen(ExecutorHandle handle,
                                                                       NumberOfParties threshold) {
  ExecutorHandle child = derive_sub_executor(handle, UcLabel::text(KEYGEN_LABEL));
  auto share = co_await run_keygen_with_chaincode(std::move(child), threshold);
  if (!share) co_return fail(wrap_keygen(std::move(share.error())));
  co_return std::move(*share);
}

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_refresh(ExecutorHandle handle,
                                                                         KeyShareCore old_share) {
  ExecutorHandle child = derive_sub_executor(handle, UcLabel::text(REFRESH_LABEL));
  auto share = co_await refresh_share(std::move(child), std::move(old_share));
  co_return converted(std::move(share));
}

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_reshare_with_share(ExecutorHandle handle,
                                                                                    KeyShareCore old_share,
                                                                                    std::vector<PartyId> participants,
                                                                                    NumberOfParties threshold) {
  ExecutorHandle child = derive_sub_executor(handle, UcLabel::text(RESHARE_LABEL));
  auto share = co_await reshare_with_share(std::move(child), std::move(old_share), std::move(participants), threshold);
  co_return converted(std::move(share));
}

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_import_private_key(ExecutorHandle handle,
                                                                                    Secp256k1Scalar private_key,
                                                                                    ByteArray<32> chain_code,
                                                                                    NumberOfParties threshold) {
  // An import runs as a reshare, and its recipients join through bip340_reshare_new_party, so this
  // label must equal the one used there; otherwise the two sides would sit in different
  // sub-sessions.
  ExecutorHandle child = derive_sub_executor(handle, UcLabel::text(RESHARE_LABEL));
  auto share = co_await import_private_key(std::move(child), std::move(private_key), chain_code, threshold);
  co_return converted(std::move(share));
}

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_reshare_new_party(ExecutorHandle handle,
                                                                                   ByteArray<32> expected_x_only_key,
                                                                                   ByteArray<32> chain_code,
                                                                                   NumberOfParties threshold) {
  ExecutorHandle child = derive_sub_executor(handle, UcLabel::text(RESHARE_LABEL));
  auto share = co_await reshare_zero_contribution(std::move(child), chain_code, threshold);
  if (!share) co_return fail(to_x_only_error(std::move(share.error())));
  // The identity test comes first so that || skips x_only_key for a point without an x-coordinate.
  // On a mismatch the new share is dropped and the error carries the expected key.
  if (share->public_key.is_identity() || x_only_key(share->public_key) != expected_x_only_key) {
    co_return fail(RefreshError::malformed_public_key(expected_x_only_key));
  }
  co_return std::move(*share);
}

boost::asio::awaitable<Result<std::optional<ExtendedPrivateKey>, ExtractError>> bip340_extract(
    ExecutorHandle handle, KeyShareCore share, PartyId recipient) {
  ExecutorHandle child = derive_sub_executor(handle, UcLabel::text(EXTRACT_LABEL));
  auto key = co_await ecdsa_extract_protocol(std::move(child), std::move(share), recipient);
  if (!key) co_return fail(wrap_extract(std::move(key.error())));
  // *key is itself an optional: a party other than the recipient returns success with an empty
  // value.
  co_return std::move(*key);
}

}  // namespace keldo::bip340
