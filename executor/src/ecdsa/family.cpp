/*
 * Plugs the threshold-ECDSA protocols on secp256k1 into the hooks that the shared key-family
 * operations call. A stored share is first upgraded to a KeyShareCore, the protocols take and
 * return that form, and stored_key_share wraps the result for storage again. The other protocol
 * hooks start from a handle they are given; sign_handler agrees the session tag itself and runs
 * the whole signing sequence. Offline extraction needs no session at all.
 */
#include "executor/src/ecdsa/family.h"

#include <algorithm>
#include <utility>

#include <secp256k1.h>

#include "core/secp256k1.h"
#include "ecdsa/extract.h"
#include "ecdsa/import.h"
#include "ecdsa/keygen.h"
#include "ecdsa/refresh.h"
#include "ecdsa/reshare.h"
#include "ecdsa/sign.h"
#include "executor/src/family_operations.h"
#include "session/offline_reconstruction.h"

namespace keldo::runner {

namespace asio = boost::asio;

Result<KeyShareCore, ExecutorError> EcdsaFamily::current(const ShareVariant& share) {
  auto upgraded = upgrade_ecdsa_share(share);
  if (!upgraded) return fail(std::move(upgraded.error()));
  return std::move(upgraded->core);
}

EcdsaShareVariant EcdsaFamily::stored_key_share(KeyShareCore share) {
  EcdsaKeyShare key_share;
  key_share.core = std::move(share);
  return EcdsaShareVariant(std::move(key_share));
}

asio::awaitable<Result<KeyShareCore, KeygenError>> EcdsaFamily::keygen(ExecutorHandle agreed, NumberOfParties t) {
  ExecutorHandle keygen = child(agreed, keygen_label);
  auto share = co_await run_keygen_with_chaincode(std::move(keygen), t);
  co_return share;
}

asio::awaitable<Result<KeyShareCore, RefreshError>> EcdsaFamily::refresh(ExecutorHandle handle, KeyShareCore share) {
  return refresh_share(std::move(handle), std::move(share));
}

asio::awaitable<Result<KeyShareCore, RefreshError>> EcdsaFamily::reshare_with_share(ExecutorHandle handle,
                                                                                   KeyShareCore share,
                                                                                   std::vector<PartyId> remaining,
                                                                                   NumberOfParties t) {
  return keldo::reshare_with_share(std::move(handle), std::move(share), std::move(remaining), t);
}

asio::awaitable<Result<KeyShareCore, RefreshError>> EcdsaFamily::reshare_new_party(ExecutorHandle handle,
                                                                                  Announced announced,
                                                                                  NumberOfParties t) {
  // The announcement is (compressed key, chain code) and the protocol wants the chain code first,
  // hence second before first.
  return keldo::reshare_new_party(std::move(handle), announced.second, announced.first, t);
}

std::optional<KeyShareCore> EcdsaFamily::import_one_party(const PrivateKey& private_key) {
  // A bare private key carries no chain code, so zero bytes fill its place. The optional is empty
  // when the bytes give no usable key, and the caller must check it before importing.
  const ByteArray<32> no_chain_code{};
  return public_from_scalar_bytes(private_key.bytes(), no_chain_code);
}

asio::awaitable<Result<KeyShareCore, RefreshError>> EcdsaFamily::import_importer(ExecutorHandle handle,
                                                                                KeyShareCore one_party,
                                                                                NumberOfParties t) {
  // The importer deals from the one-party share: its whole secret and the same chain code that
  // import_message hands to the recipients, so both sides start from one value.
  return import_private_key(std::move(handle), one_party.secret_share, one_party.chain_code, t);
}

asio::awaitable<Result<KeyShareCore, RefreshError>> EcdsaFamily::import_recipient(ExecutorHandle handle,
                                                                                 ImportMessage message,
                                                                                 NumberOfParties t) {
  return keldo::reshare_new_party(std::move(handle), message.second, message.first, t);
}

ExecutorError EcdsaFamily::participant_count_error(NumberOfParties t, std::size_t found) {
  // A count outside 1 to 8192 has no NumberOfParties to put in the error, so it panics instead.
  auto counted = NumberOfParties::try_from(found);
  if (!counted) panic("a session holds 1 to 8192 parties");
  return executor_failed(ExtractError::invalid_number_of_participants(t, *counted));
}

ProtocolHandlerFuture<std::optional<ExtendedPrivateKey>> EcdsaFamily::extract(ExecutorHandle extraction,
                                                                             KeyShareCore share, PartyId recipient) {
  auto key = co_await ecdsa_extract_protocol(std::move(extraction), std::move(share), recipient);
  if (!key) co_return fail(executor_failed(std::move(key.error())));
  co_return std::move(*key);
}

ProtocolHandlerFuture<EcdsaSignatureBytes> EcdsaFamily::sign_handler(ExecutorHandle root, DerivedEcdsaShare key,
                                                                     ByteArray<32> message_hash) {
  // The protocol gets the derived secret share and the derived point, so the signature verifies
  // under the derived key.
  SigningKeyShare share;
  share.secret_share = key.key_share.secret_share;
  share.public_key = key.key_share.public_key;
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  // Preprocessing runs on the agreed handle itself and must finish before signing, which uses its
  // states in a labelled sub-session.
  auto states = co_await signer_preprocess(*agreed);
  if (!states) co_return fail(executor_failed(std::move(states.error())));
  ExecutorHandle sign = child(*agreed, ECDSA_SIGN_LABEL);
  auto presignature = co_await ecdsa_sign_protocol(std::move(sign), *states, share);
  if (!presignature) co_return fail(executor_failed(std::move(presignature.error())));
  auto signature = co_await complete_signature(std::move(*presignature), message_hash);
  if (!signature) co_return fail(executor_failed(std::move(signature.error())));
  EcdsaSignatureBytes bytes;
  // The layout is r at 0, s at 32, the recovery id at 64 and the DER form from 65 to the end. The
  // DER part varies in length; 72 is its upper bound.
  bytes.reserve(65 + 72);
  bytes.insert(bytes.end(), signature->r.begin(), signature->r.end());
  bytes.insert(bytes.end(), signature->s.begin(), signature->s.end());
  bytes.push_back(signature->recovery_id);
  const Bytes der = ecdsa_der_signature(signature->r, signature->s);
  bytes.insert(bytes.end(), der.begin(), der.end());
  co_return bytes;
}

Result<ExtendedPrivateKey, ExecutorError> EcdsaFamily::offline_extract(std::vector<StorableEcdsaShare> shares) {
  std::vector<KeyShareCore> cores;
  cores.reserve(shares.size());
  for (const StorableEcdsaShare& share : shares) {
    auto upgraded = upgrade_ecdsa_share(share.key_share);
    if (!upgraded) return fail(std::move(upgraded.error()));
    cores.push_back(std::move(upgraded->core));
  }
  shares.clear();
  return offline_reconstruct_secret(cores);
}

Bytes ecdsa_der_signature(const ByteArray<32>& r, const ByteArray<32>& s) {
  ByteArray<64> compact{};
  std::copy(r.begin(), r.end(), compact.begin());
  std::copy(s.begin(), s.end(), compact.begin() + 32);
  secp256k1_ecdsa_signature signature;
  if (!secp256k1_ecdsa_signature_parse_compact(secp256k1_shared_context(), &signature, compact.data())) {
    panic("a verified signature has r and s below the group order");
  }
  // Two header bytes plus two integers of at most 2 + 33 bytes make 72; an integer takes 33 bytes
  // when its top bit is set and a zero byte must precede it. The length goes in as the capacity
  // and comes back as the bytes written.
  Bytes der(72);
  std::size_t length = der.size();
  if (!secp256k1_ecdsa_signature_serialize_der(secp256k1_shared_context(), der.data(), &length, &signature)) {
    panic("72 bytes hold every DER signature");
  }
  der.resize(length);
  return der;
}

}  // namespace keldo::runner
