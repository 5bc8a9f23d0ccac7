#include "executor/src/sr25519/family.h"

#include <utility>

#include "executor/src/family_operations.h"
#include "executor/src/frost_extraction.h"
#include "frost/frost_sign.h"
#include "frost/share_derivation.h"

namespace keldo::runner {

namespace asio = boost::asio;

asio::awaitable<Result<FrostSr25519KeyShare, FrostKeygenError>> Sr25519Family::keygen(ExecutorHandle agreed,
                                                                                     NumberOfParties t) {
  return frost_sr25519_keygen(std::move(agreed), t.value());
}

asio::awaitable<Result<FrostSr25519KeyShare, FrostReshareError<RistrettoSuite>>> Sr25519Family::refresh(
    ExecutorHandle handle, FrostSr25519KeyShare share) {
  return refresh_share<RistrettoSuite>(std::move(handle), std::move(share));
}

asio::awaitable<Result<FrostSr25519KeyShare, FrostReshareError<RistrettoSuite>>> Sr25519Family::reshare_with_share(
    ExecutorHandle handle, FrostSr25519KeyShare share, std::vector<PartyId> remaining, NumberOfParties t) {
  return frost_sr25519_reshare_with_share(std::move(handle), std::move(share), std::move(remaining), t.value());
}

asio::awaitable<Result<FrostSr25519KeyShare, FrostReshareError<RistrettoSuite>>> Sr25519Family::reshare_new_party(
    ExecutorHandle handle, RistrettoPoint announced, NumberOfParties t) {
  return frost_sr25519_keygen_2rounds(std::move(handle), announced, t.value());
}

// A scalar input may be zero; the zero test reads every byte, whatever the secret.
std::optional<FrostSr25519KeyShare> Sr25519Family::import_one_party(const PrivateKeyInput& private_key) {
  auto secret = expand_mini_secret(private_key);
  if (!secret || secret->is_zero()) return std::nullopt;
  const auto one = NumberOfParties::try_from(1).value();
  return FrostSr25519KeyShare{RistrettoPoint::mul_base(*secret), *secret, PartyId{1}, one, one};
}

asio::awaitable<Result<FrostSr25519KeyShare, FrostReshareError<RistrettoSuite>>> Sr25519Family::import_importer(
    ExecutorHandle handle, FrostSr25519KeyShare one_party, NumberOfParties t) {
  std::vector<PartyId> only_own{one_party.party_id};
  return frost_sr25519_reshare_with_share(std::move(handle), std::move(one_party), std::move(only_own), t.value());
}

asio::awaitable<Result<FrostSr25519KeyShare, FrostReshareError<RistrettoSuite>>> Sr25519Family::import_recipient(
    ExecutorHandle handle, RistrettoPoint message, NumberOfParties t) {
  return frost_sr25519_keygen_2rounds(std::move(handle), message, t.value());
}

ExecutorError Sr25519Family::participant_count_error(NumberOfParties t, std::size_t found) {
  return frost_participant_count_error(t, found);
}

namespace {
Result<Sr25519SecretKey, FrostExtractError> combine_sr25519(const FrostSr25519KeyShare& share,
                                                           const Ed25519Scalar& own, std::vector<ExtractedPart> parts) {
  auto secret = combine_extracted_shares_ristretto(share, own, std::move(parts));
  if (!secret) return fail(std::move(secret.error()));
  return Sr25519SecretKey{*secret};
}
}  // namespace

ProtocolHandlerFuture<std::optional<Sr25519SecretKey>> Sr25519Family::extract(ExecutorHandle extraction,
                                                                             FrostSr25519KeyShare share,
                                                                             PartyId recipient) {
  return exchange_extracted_parts<Sr25519SecretKey>(std::move(extraction), std::move(share), recipient,
                                                    &combine_sr25519);
}

Result<FrostSr25519KeyShare, ExecutorError> Sr25519Family::derive_for_signing(const FrostSr25519KeyShare& share,
                                                                              const Path& path) {
  return derive_sr25519_share(share, path);
}

ProtocolHandlerFuture<ByteArray<64>> Sr25519Family::sign_handler(ExecutorHandle root, FrostSr25519KeyShare key,
                                                                 Bytes message) {
  auto signature = co_await frost_sr25519_sign(std::move(root), key, message);
  if (!signature) co_return fail(executor_failed(std::move(signature.error())));
  co_return *signature;
}

Result<Sr25519SecretKey, ExecutorError> Sr25519Family::offline_extract(std::vector<StorableSr25519Share> shares) {
  std::vector<FrostSr25519KeyShare> key_shares = family_detail::take_key_shares(std::move(shares));
  auto secret = reconstruct_frost_secret(key_shares);
  if (!secret) return fail(std::move(secret.error()));
  return Sr25519SecretKey{*secret};
}

}  // namespace keldo::runner
