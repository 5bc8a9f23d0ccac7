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

asio::awaitable<Result<FrostEd25519KeyShare, FrostKeygenError>> Ed25519Family::keygen(ExecutorHandle agreed,
                                                                                     NumberOfParties t) {
  return frost_ed25519_keygen(std::move(agreed), t.value());
}

asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> Ed25519Family::refresh(
    ExecutorHandle handle, FrostEd25519KeyShare share) {
  return refresh_share<Ed25519Suite>(std::move(handle), std::move(share));
}

asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> Ed25519Family::reshare_with_share(
    ExecutorHandle handle, FrostEd25519KeyShare share, std::vector<PartyId> remaining, NumberOfParties t) {
  return frost_reshare_with_share(std::move(handle), std::move(share), std::move(remaining), t.value());
}

asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> Ed25519Family::reshare_new_party(
    ExecutorHandle handle, Announced announced, NumberOfParties t) {
  return frost_keygen_2rounds(std::move(handle), announced.first, announced.second, t.value());
}

std::optional<FrostEd25519KeyShare> Ed25519Family::import_one_party(const PrivateKeyInput& private_key) {
  const ByteArray<32> no_chain_code{};
  return expand_ed25519_secret(private_key, no_chain_code);
}

asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> Ed25519Family::import_importer(
    ExecutorHandle handle, FrostEd25519KeyShare one_party, NumberOfParties t) {
  std::vector<PartyId> only_own{one_party.party_id};
  return frost_reshare_with_share(std::move(handle), std::move(one_party), std::move(only_own), t.value());
}

asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> Ed25519Family::import_recipient(
    ExecutorHandle handle, ImportMessage message, NumberOfParties t) {
  return frost_keygen_2rounds(std::move(handle), message.first, message.second, t.value());
}

ExecutorError Ed25519Family::participant_count_error(NumberOfParties t, std::size_t found) {
  return frost_participant_count_error(t, found);
}

namespace {
Result<Ed25519ExtendedPrivateKey, FrostExtractError> combine_ed25519(const FrostEd25519KeyShare& share,
                                                                    const Ed25519Scalar& own,
                                                                    std::vector<ExtractedPart> parts) {
  auto key = combine_extracted_shares(share, own, std::move(parts));
  if (!key) return fail(std::move(key.error()));
  Ed25519ExtendedPrivateKey extended;
  extended.secret_key = key->secret;
  extended.chain_code = key->chain_code;
  return extended;
}
}  // namespace

ProtocolHandlerFuture<std::optional<Ed25519ExtendedPrivateKey>> Ed25519Family::extract(ExecutorHandle extraction,
                                                                                     FrostEd25519KeyShare share,
                                                                                     PartyId recipient) {
  return exchange_extracted_parts<Ed25519ExtendedPrivateKey>(std::move(extraction), std::move(share), recipient,
                                                             &combine_ed25519);
}

ProtocolHandlerFuture<ByteArray<64>> Ed25519Family::sign_handler(ExecutorHandle root, DerivedEd25519Share key,
                                                                 Bytes message) {
  auto signature = co_await frost_ed25519_sign(std::move(root), key.key_share, message);
  if (!signature) co_return fail(executor_failed(std::move(signature.error())));
  co_return *signature;
}

Result<Ed25519ExtendedPrivateKey, ExecutorError> Ed25519Family::offline_extract(
    std::vector<StorableEd25519Share> shares) {
  std::vector<FrostEd25519KeyShare> key_shares;
  key_shares.reserve(shares.size());
  for (const StorableEd25519Share& share : shares) {
    auto current = upgrade_ed25519_share(share.key_share);
    if (!current) return fail(std::move(current.error()));
    key_shares.push_back(std::move(*current));
  }
  shares.clear();
  auto secret = reconstruct_frost_secret(key_shares);
  if (!secret) return fail(std::move(secret.error()));
  Ed25519ExtendedPrivateKey extended;
  extended.secret_key = *secret;
  extended.chain_code = key_shares.front().chain_code;
  return extended;
}

}  // namespace keldo::runner
