/*
 * Carries out the ECDSA operations, from a caller's keys or stored share to a finished result. An
 * _op function checks, upgrades or derives what it was given before it opens a room, then passes a
 * callback to the shared runner; the callback may add data to the session hash and returns the
 * handler to run on the root handle. The handler agrees a session tag and runs its protocols under
 * it. Refresh, reshare and import run the key protocol beside a transport key refresh and join
 * both into one new share. Offline extraction needs no session and rebuilds the secret from the
 * shares given.
 */
#include "executor/src/ecdsa/operations.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <secp256k1.h>

#include "core/secp256k1.h"
#include "core/share_upgrade.h"
#include "ecdsa/extract.h"
#include "ecdsa/import.h"
#include "ecdsa/keygen.h"
#include "ecdsa/refresh.h"
#include "ecdsa/reshare.h"
#include "ecdsa/sign.h"
#include "executor/src/operation_frame.h"
#include "executor/src/session_hash.h"
#include "session/offline_reconstruction.h"

namespace keldo::runner {
namespace {

namespace asio = boost::asio;
using Announcement = KeyAnnouncement<ByteArray<33>>;
// The importer's one message to the recipients: the compressed key and the chain code, 65 raw bytes.
using ImportKeyMessage = std::pair<ByteArray<33>, ByteArray<32>>;

EcdsaShareVariant current_key_share(KeyShareCore core) {
  EcdsaKeyShare key_share;
  key_share.core = std::move(core);
  return EcdsaShareVariant(std::move(key_share));
}

ExecutorHandle child(const ExecutorHandle& parent, std::string_view label) {
  return derive_sub_executor(parent, UcLabel::text(label));
}

// ---- key generation ----------------------------------------------------------------------------------------

ProtocolHandlerFuture<KeyShareCore> ecdsa_keygen_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  ExecutorHandle keygen = child(*agreed, ECDSA_KEYGEN_LABEL);
  auto core = co_await run_keygen_with_chaincode(std::move(keygen), t);
  if (!core) co_return fail(executor_failed(std::move(core.error())));
  co_return std::move(*core);
}

// ---- signing ---------------------------------------------------------------------------------------------------

ProtocolHandlerFuture<EcdsaSignatureBytes> ecdsa_sign_handler(ExecutorHandle root, SigningKeyShare share,
                                                              ByteArray<32> message_hash) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  // The presignature needs the states from this step, so it must complete first. It runs on the
  // agreed handle itself, while signing gets a child handle.
  auto states = co_await signer_preprocess(*agreed);
  if (!states) co_return fail(executor_failed(std::move(states.error())));
  ExecutorHandle sign = child(*agreed, ECDSA_SIGN_LABEL);
  auto presignature = co_await ecdsa_sign_protocol(std::move(sign), *states, share);
  if (!presignature) co_return fail(executor_failed(std::move(presignature.error())));
  // The message hash is an input to this last step; preprocessing and the presignature protocol do
  // not take it.
  auto signature = co_await complete_signature(std::move(*presignature), message_hash);
  if (!signature) co_return fail(executor_failed(std::move(signature.error())));
  EcdsaSignatureBytes bytes;
  bytes.reserve(65 + 72);
  bytes.insert(bytes.end(), signature->r.begin(), signature->r.end());
  bytes.insert(bytes.end(), signature->s.begin(), signature->s.end());
  bytes.push_back(signature->recovery_id);
  const Bytes der = ecdsa_der_signature(signature->r, signature->s);
  bytes.insert(bytes.end(), der.begin(), der.end());
  co_return bytes;
}

// ---- refresh ---------------------------------------------------------------------------------------------------

ProtocolHandlerFuture<StorableEcdsaShare> ecdsa_refresh_handler(ExecutorHandle root, KeyShareCore core) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  // A refresh needs every holder of the key, not just a threshold of them: for a 2-of-3 share, two
  // parties in the session end with party_count_mismatch(3, 2). The test stands before the spawns
  // so that neither protocol starts with the wrong set.
  const std::size_t parties = agreed->parties().size();
  if (parties != core.party_count.value()) {
    co_return fail(ExecutorError(ExecutorErrorKind::party_count_mismatch(core.party_count.value(), parties)));
  }
  // The two protocols run side by side on sibling handles, whose different labels keep their
  // messages apart. The stored share needs both results, the new key share and the new transport
  // keys. AfterBoth holds back a protocol failure until both tasks are done, unlike EndsTheWait in
  // the import handlers.
  InnerTasks<KeyShareCore, RefreshError> inner(co_await asio::this_coro::executor);
  inner.spawn_transport_keys(child(*agreed, TRANSPORT_KEY_REFRESH_LABEL));
  inner.spawn_protocol(refresh_share(child(*agreed, ECDSA_REFRESH_LABEL), std::move(core)));
  co_return co_await join_into_share<EcdsaShareVariant>(inner, ProtocolFailure::AfterBoth, current_key_share);
}

// ---- reshare ---------------------------------------------------------------------------------------------------

ProtocolHandlerFuture<StorableEcdsaShare> ecdsa_reshare_remaining_party_handler(ExecutorHandle root,
                                                                               KeyShareCore core,
                                                                               std::vector<PartyId> remaining_ids,
                                                                               NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  Announcement own(std::in_place, core.public_key.to_compressed_bytes(), core.chain_code);
  auto round = co_await exchange_key_announcements<ByteArray<33>>(*agreed, std::move(own));
  if (!round) co_return fail(std::move(round.error()));
  // The + 1 counts this party, which present_matching leaves out. If three old parties are to
  // remain, each of them must see exactly two others announce the same key; fewer or more ends in
  // a key sync failure before any resharing starts.
  if (round->present_matching + 1 != remaining_ids.size()) {
    co_return fail(key_sync_failed());
  }
  InnerTasks<KeyShareCore, RefreshError> inner(co_await asio::this_coro::executor);
  inner.spawn_protocol(reshare_with_share(child(*agreed, ECDSA_RESHARE_LABEL), std::move(core),
                                          std::move(remaining_ids), t));
  inner.spawn_transport_keys(child(*agreed, TRANSPORT_KEY_REFRESH_LABEL));
  co_return co_await join_into_share<EcdsaShareVariant>(inner, ProtocolFailure::AfterBoth, current_key_share);
}

ProtocolHandlerFuture<StorableEcdsaShare> ecdsa_reshare_new_party_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  // A new party has nothing to announce, so it passes nullopt and learns the group key and chain
  // code from the others. No argument of this handler supplies them.
  auto round = co_await exchange_key_announcements<ByteArray<33>>(*agreed, std::nullopt);
  if (!round) co_return fail(std::move(round.error()));
  // Nobody in the room holds a share: there is no key to move.
  if (!round->agreed) co_return fail(key_sync_failed());
  const ByteArray<33> group_key = round->agreed->first;
  const ByteArray<32> chain_code = round->agreed->second;
  InnerTasks<KeyShareCore, RefreshError> inner(co_await asio::this_coro::executor);
  inner.spawn_protocol(reshare_new_party(child(*agreed, ECDSA_RESHARE_LABEL), chain_code, group_key, t));
  inner.spawn_transport_keys(child(*agreed, TRANSPORT_KEY_REFRESH_LABEL));
  co_return co_await join_into_share<EcdsaShareVariant>(inner, ProtocolFailure::AfterBoth, current_key_share);
}

// ---- import ----------------------------------------------------------------------------------------------------

ProtocolHandlerFuture<StorableEcdsaShare> ecdsa_import_recipient_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  InnerTasks<KeyShareCore, RefreshError> inner(co_await asio::this_coro::executor);
  inner.spawn_transport_keys(child(*agreed, TRANSPORT_KEY_REFRESH_LABEL));
  // Declared outside the block so that the message outlives the handle it came through. A failed
  // receive returns at once, so past the block the optional is filled, and the dereferences below
  // rely on that.
  std::optional<ImportKeyMessage> imported;
  {
    // The first message of the sub-session, whoever sent it; the handle goes right after.
    ExecutorHandle broadcast = child(*agreed, ECDSA_IMPORT_BROADCAST_LABEL);
    auto received = co_await broadcast.receive_one<ImportKeyMessage>();
    if (!received) co_return fail(executor_failed(std::move(received.error())));
    imported.emplace(std::move(received->value));
  }
  inner.spawn_protocol(reshare_new_party(child(*agreed, ECDSA_IMPORT_RESHARE_LABEL), imported->second,
                                         imported->first, t));
  // With EndsTheWait a failed import protocol ends the join at once instead of waiting for the
  // transport keys too.
  co_return co_await join_into_share<EcdsaShareVariant>(inner, ProtocolFailure::EndsTheWait, current_key_share);
}

ProtocolHandlerFuture<StorableEcdsaShare> ecdsa_import_importer_handler(ExecutorHandle root, NumberOfParties t,
                                                                       SecretArray<32> private_key) {
  const ByteArray<32> no_chain_code{};
  // The key is turned into a one-party share before the tag is agreed, so bytes that give no
  // usable key end the handler before it takes any part in the session's protocols. A raw key has
  // no chain code, so zero bytes take its place.
  std::optional<KeyShareCore> one_party = public_from_scalar_bytes(private_key.bytes(), no_chain_code);
  if (!one_party) co_return fail(ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::NewFullPrivateKeyFailed)));

  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  InnerTasks<KeyShareCore, RefreshError> inner(co_await asio::this_coro::executor);
  inner.spawn_transport_keys(child(*agreed, TRANSPORT_KEY_REFRESH_LABEL));
  {
    // The block drops the broadcast handle before the reshare starts. Recipients take the first
    // message of this sub-session as the key and chain code, so nothing else may be sent here
    // ahead of it.
    ExecutorHandle broadcast = child(*agreed, ECDSA_IMPORT_BROADCAST_LABEL);
    const ImportKeyMessage message(one_party->public_key.to_compressed_bytes(), one_party->chain_code);
    if (auto sent = broadcast.broadcast_message(message); !sent) co_return fail(executor_failed(std::move(sent.error())));
  }
  // The importer enters with the whole secret, the recipients with what was just broadcast. Both
  // sides use the same label and the same chain code, so a change to either must be made in both
  // handlers.
  inner.spawn_protocol(import_private_key(child(*agreed, ECDSA_IMPORT_RESHARE_LABEL), one_party->secret_share,
                                          one_party->chain_code, t));
  co_return co_await join_into_share<EcdsaShareVariant>(inner, ProtocolFailure::EndsTheWait, current_key_share);
}

// ---- online extraction ---------------------------------------------------------------------------------------

ProtocolHandlerFuture<std::optional<ExtendedPrivateKey>> ecdsa_extract_handler(ExecutorHandle root, KeyShareCore core,
                                                                             PartyId recipient,
                                                                             X25519PublicKey export_id) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  ExecutorHandle extraction = child(*agreed, ECDSA_EXTRACTION_LABEL);
  // A recipient that holds a share but is not in the room cannot receive anything: refuse before any value
  // is sent. A room of the wrong size is left to the protocol's own count check.
  const auto& parties = extraction.parties();
  // With threshold 2, a room of parties 1 and 3 and recipient 2 stops here. A room of three goes
  // on whether or not the recipient is in it, and the protocol reports the count.
  if (parties.size() == core.threshold.value() &&
      std::find(parties.begin(), parties.end(), recipient) == parties.end()) {
    co_return fail(ExecutorError(ExecutorErrorKind::public_key_not_in_party_list(export_id)));
  }
  auto key = co_await ecdsa_extract_protocol(std::move(extraction), std::move(core), recipient);
  if (!key) co_return fail(executor_failed(std::move(key.error())));
  co_return std::move(*key);
}

}  // namespace

// ---- operation bodies ----------------------------------------------------------------------------------------

asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_keygen_op(RoomId room, HostAddress host,
                                                                          NumberOfParties n, NumberOfParties t,
                                                                          TransportKeypair keypair,
                                                                          PartyKeySet other_keys) {
  const TransportKeypair own = keypair;
  std::optional<PartyPubkeyMap> party_map;
  auto core = co_await run_new_keys_operation<KeyShareCore>(
      room, std::move(host), std::move(keypair), std::move(other_keys), n, t, operations::ECDSA_KEYGEN,
      [&party_map, t](RoomSession<KeyShareCore>& session) {
        if (!session.party_map) panic("a room session opened with the parties' keys has a party map");
        // The session is reachable only inside this callback, so its party map is moved out here
        // to complete the stored share afterwards. The result comes from the handler that this
        // callback returns, so the map is set whenever core holds a value.
        party_map = std::exchange(session.party_map, std::nullopt);
        return [t](ExecutorHandle root) { return ecdsa_keygen_handler(std::move(root), t); };
      });
  if (!core) co_return fail(std::move(core.error()));
  co_return StorableEcdsaShare{current_key_share(std::move(*core)), own, std::move(*party_map)};
}

asio::awaitable<Result<EcdsaSignatureBytes, ExecutorError>> ecdsa_sign_op(RoomId room, HostAddress host,
                                                                         StorableEcdsaShare share,
                                                                         ByteArray<32> message_hash,
                                                                         std::vector<std::uint32_t> path) {
  auto derived = derive_ecdsa_from_share(share.key_share, path);
  if (!derived) co_return fail(std::move(derived.error()));
  const DerivedKeyShare& key = derived->key_share;
  SigningKeyShare signing;
  signing.secret_share = key.secret_share;
  signing.public_key = key.public_key;
  const ByteArray<65> derived_public_key = key.public_key.to_uncompressed_bytes();
  auto outcome = co_await run_known_keys_operation<EcdsaSignatureBytes>(
      room, std::move(host), share, key.party_count, key.threshold, operations::ECDSA_SIGN,
      [&](RoomSession<EcdsaSignatureBytes>& session) {
        // The derived key, not the stored group key, goes into the session hash together with the
        // message hash. Two signers with different paths or messages thus hash different data.
        append_ecdsa_sign(session.session_hash(), derived_public_key, message_hash);
        // The signing share is moved into the closure and from there into the protocol handler, so
        // the closure is good for one run, and signing must not be read again in the outer
        // function.
        return [signing = std::move(signing), message_hash](ExecutorHandle root) mutable {
          return ecdsa_sign_handler(std::move(root), std::move(signing), message_hash);
        };
      });
  co_return outcome;
}

asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_refresh_op(RoomId room, HostAddress host,
                                                                           StorableEcdsaShare share) {
  auto upgraded = upgrade_ecdsa_share(share.key_share);
  if (!upgraded) co_return fail(std::move(upgraded.error()));
  KeyShareCore core = std::move(upgraded->core);
  const ByteArray<65> group_key = core.public_key.to_uncompressed_bytes();
  auto outcome = co_await run_known_keys_operation<StorableEcdsaShare>(
      room, std::move(host), share, core.party_count, core.threshold, operations::ECDSA_REFRESH,
      [&](RoomSession<StorableEcdsaShare>& session) {
        append_refresh(session.session_hash(), group_key, operations::ECDSA_REFRESH);
        return [core = std::move(core)](ExecutorHandle root) mutable {
          return ecdsa_refresh_handler(std::move(root), std::move(core));
        };
      });
  co_return outcome;
}

asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_reshare_remaining_party_op(
    RoomId room, HostAddress host, NumberOfParties t, StorableEcdsaShare share, PartyKeySet party_keys) {
  auto n = party_set_size(party_keys);
  if (!n) co_return fail(std::move(n.error()));
  const X25519PublicKey own_key = share.transport_keypair.public_key();
  if (auto present = require_own_key(party_keys, own_key); !present) co_return fail(std::move(present.error()));
  auto upgraded = upgrade_ecdsa_share(share.key_share);
  if (!upgraded) co_return fail(std::move(upgraded.error()));
  KeyShareCore core = std::move(upgraded->core);

  std::vector<PartyId> remaining_ids;
  // These are the ids the parties had in the old sharing, found by matching transport keys,
  // because old shares interpolate at old ids. Say the old map holds 1, 2 and 3 with threshold 2:
  // a new set with the keys of 1 and 3 gives {1, 3} and passes, while one with the key of 1 alone
  // ends in insufficient_remaining_parties(1, 2).
  for (const auto& [old_id, key] : share.partyid_pubkey_map) {
    if (party_keys.contains(key)) remaining_ids.push_back(old_id);
  }
  if (remaining_ids.size() < core.threshold.value()) {
    co_return fail(ExecutorError(
        ExecutorErrorKind::insufficient_remaining_parties(remaining_ids.size(), core.threshold.value())));
  }
  // The runner gets n and t of the new sharing, while core keeps the old counts. This callback
  // adds nothing to the session hash, unlike the one for refresh: a joining party has no group key
  // to hash, and agreement on the key comes from the announcement round in the handler.
  auto outcome = co_await run_new_keys_operation<StorableEcdsaShare>(
      room, std::move(host), share.transport_keypair, std::move(party_keys), *n, t, operations::ECDSA_RESHARE,
      [&](RoomSession<StorableEcdsaShare>&) {
        return [core = std::move(core), remaining_ids = std::move(remaining_ids), t](ExecutorHandle root) mutable {
          return ecdsa_reshare_remaining_party_handler(std::move(root), std::move(core), std::move(remaining_ids), t);
        };
      });
  co_return outcome;
}

asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_reshare_new_party_op(RoomId room, HostAddress host,
                                                                                     NumberOfParties t,
                                                                                     TransportKeypair keypair,
                                                                                     PartyKeySet party_keys) {
  // This party's key is looked for before the size of the set is judged, the reverse of the
  // remaining-party operation, so the two report different errors when both checks would fail. The
  // public key must be read here, before keypair is moved into the runner.
  if (auto present = require_own_key(party_keys, keypair.public_key()); !present) {
    co_return fail(std::move(present.error()));
  }
  auto n = party_set_size(party_keys);
  if (!n) co_return fail(std::move(n.error()));
  auto outcome = co_await run_new_keys_operation<StorableEcdsaShare>(
      room, std::move(host), std::move(keypair), std::move(party_keys), *n, t, operations::ECDSA_RESHARE,
      [t](RoomSession<StorableEcdsaShare>&) {
        return [t](ExecutorHandle root) { return ecdsa_reshare_new_party_handler(std::move(root), t); };
      });
  co_return outcome;
}

asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_import_recipient_op(RoomId room, HostAddress host,
                                                                                    NumberOfParties t,
                                                                                    TransportKeypair keypair,
                                                                                    PartyKeySet party_keys) {
  // The size has to be worked out first, because the call below moves both the set and the keypair
  // away.
  auto n = import_party_set(party_keys, keypair.public_key());
  if (!n) co_return fail(std::move(n.error()));
  auto outcome = co_await run_new_keys_operation<StorableEcdsaShare>(
      room, std::move(host), std::move(keypair), std::move(party_keys), *n, t, operations::ECDSA_IMPORT,
      [t](RoomSession<StorableEcdsaShare>&) {
        return [t](ExecutorHandle root) { return ecdsa_import_recipient_handler(std::move(root), t); };
      });
  co_return outcome;
}

asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_import_importer_op(
    RoomId room, HostAddress host, NumberOfParties t, SecretArray<32> private_key, TransportKeypair keypair,
    PartyKeySet party_keys) {
  auto n = import_party_set(party_keys, keypair.public_key());
  if (!n) co_return fail(std::move(n.error()));
  auto outcome = co_await run_new_keys_operation<StorableEcdsaShare>(
      room, std::move(host), std::move(keypair), std::move(party_keys), *n, t, operations::ECDSA_IMPORT,
      [&](RoomSession<StorableEcdsaShare>&) {
        // The private key has not been checked at this point: the handler does that once it runs.
        // The closure is mutable so that it can give the key up, which makes it good for one run.
        return [t, private_key = std::move(private_key)](ExecutorHandle root) mutable {
          return ecdsa_import_importer_handler(std::move(root), t, std::move(private_key));
        };
      });
  co_return outcome;
}

asio::awaitable<Result<std::optional<ExtendedPrivateKey>, ExecutorError>> ecdsa_extract_op(
    RoomId room, HostAddress host, StorableEcdsaShare share, X25519PublicKey export_id) {
  // The recipient is named by transport key and must be in this share's own party map; an unknown
  // key fails before a room is opened. Whether that party is present is a separate question, which
  // the handler answers.
  std::optional<PartyId> recipient;
  for (const auto& [id, key] : share.partyid_pubkey_map) {
    if (key == export_id) recipient = id;
  }
  if (!recipient) co_return fail(ExecutorError(ExecutorErrorKind::public_key_not_in_party_list(export_id)));
  auto upgraded = upgrade_ecdsa_share(share.key_share);
  if (!upgraded) co_return fail(std::move(upgraded.error()));
  KeyShareCore core = std::move(upgraded->core);
  const ByteArray<65> group_key = core.public_key.to_uncompressed_bytes();
  using Extracted = std::optional<ExtendedPrivateKey>;
  auto outcome = co_await run_known_keys_operation<Extracted>(
      room, std::move(host), share, core.party_count, core.threshold, operations::ECDSA_EXTRACT,
      [&](RoomSession<Extracted>& session) {
        // The recipient's key goes into the session hash with the group key, so parties asked to
        // export to different recipients hash different data.
        append_extraction(session.session_hash(), group_key, export_id, operations::ECDSA_EXTRACT);
        return [core = std::move(core), recipient = *recipient, export_id](ExecutorHandle root) mutable {
          return ecdsa_extract_handler(std::move(root), std::move(core), recipient, export_id);
        };
      });
  co_return outcome;
}

Result<ExtendedPrivateKey, ExecutorError> ecdsa_offline_extract(std::vector<StorableEcdsaShare> shares) {
  std::vector<KeyShareCore> cores;
  cores.reserve(shares.size());
  for (const StorableEcdsaShare& share : shares) {
    // The first share that cannot be upgraded ends the extraction with its error. An empty list or
    // a repeated share is not caught in this loop but left to offline_reconstruct_secret.
    auto upgraded = upgrade_ecdsa_share(share.key_share);
    if (!upgraded) return fail(std::move(upgraded.error()));
    cores.push_back(std::move(upgraded->core));
  }
  shares.clear();
  return offline_reconstruct_secret(cores);
}

Bytes ecdsa_der_signature(const ByteArray<32>& r, const ByteArray<32>& s) {
  // r fills bytes 0 to 31 and s bytes 32 to 63, the compact form libsecp256k1 parses. Parsing
  // fails when r or s is not below the group order, which a finished signature cannot have, hence
  // a panic rather than an error.
  ByteArray<64> compact{};
  std::copy(r.begin(), r.end(), compact.begin());
  std::copy(s.begin(), s.end(), compact.begin() + 32);
  secp256k1_ecdsa_signature signature;
  if (!secp256k1_ecdsa_signature_parse_compact(secp256k1_shared_context(), &signature, compact.data())) {
    panic("a verified signature has r and s below the group order");
  }
  // The bound of 72 is reached when both integers need a leading zero byte. With the top bit of r
  // set and a low s, the length is 2 + 35 + 34 = 71, and resize cuts the buffer to what was
  // written.
  Bytes der(72);
  std::size_t length = der.size();
  if (!secp256k1_ecdsa_signature_serialize_der(secp256k1_shared_context(), der.data(), &length, &signature)) {
    panic("72 bytes hold every DER signature");
  }
  der.resize(length);
  return der;
}

}  // namespace keldo::runner
