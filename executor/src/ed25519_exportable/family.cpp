/*
 * Creates, moves, signs with and exports Ed25519 keys whose records hold two shares side by side:
 * a secp256k1 share tied to the seed and an Ed25519 share of the key itself. New shares come from
 * one pair of calls: parties that hold a share run exportable_share_key, and those without one run
 * exportable_receive_key. Key generation uses that pair too, with the sampling party as the only
 * holder of a fresh 1-of-1 record. Export goes the other way: whole records are brought together
 * and combined.
 */
#include "executor/src/ed25519_exportable/family.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/secret_marking.h"
#include "core/errors/error_support.h"
#include "core/panic.h"
#include "executor/src/family_operations.h"
#include "frost/frost_sign.h"
#include "session/collect_round.h"

namespace keldo::runner {

namespace asio = boost::asio;
using Family = ExportableEd25519Family;

namespace {

// A stored record whose secp256k1 part and Ed25519 part belong to different parties.
struct ExportablePartsMismatch {
  PartyId preimage_id;
  PartyId key_id;
  std::string display() const {
    return "Inconsistent secret share: the secp256k1 share belongs to party " + to_string(preimage_id) +
           " but the Ed25519 share to party " + to_string(key_id);
  }
  std::string debug() const {
    return debug_struct("ExportablePartsMismatch", {{"preimage_id", preimage_id.debug()}, {"key_id", key_id.debug()}});
  }
};

}  // namespace

// There is no older form to upgrade, so this only checks the record and copies it. Other methods
// take the id from preimage_share alone, which is right only while both parts name the same party;
// a record with ids 0 and 1 is refused.
Result<ExportableEd25519KeyShare, ExecutorError> Family::current(const ExportableEd25519KeyShare& share) {
  if (share.preimage_share.party_id != share.key_share.party_id) {
    return fail(executor_failed(ExportablePartsMismatch{share.preimage_share.party_id, share.key_share.party_id}));
  }
  return share;
}

asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> Family::refresh(ExecutorHandle handle,
                                                                                  ExportableEd25519KeyShare share) {
  // Every party of the key takes part: the handler has checked that the room holds all n.
  std::vector<PartyId> participants = handle.parties();
  // Refresh keeps the threshold. It is read before the call because the share is moved there and
  // the order in which arguments are evaluated is not fixed.
  const std::uint16_t t = share.key_share.threshold.value();
  return exportable_share_key(std::move(handle), std::move(share), std::move(participants), t);
}

asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> Family::reshare_with_share(
    ExecutorHandle handle, ExportableEd25519KeyShare share, std::vector<PartyId> remaining, NumberOfParties t) {
  // `remaining` names the holders that deal, not the whole new set, and `t` is the threshold of
  // the new shares, which may differ from the old one.
  return exportable_share_key(std::move(handle), std::move(share), std::move(remaining), t.value());
}

asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> Family::reshare_new_party(ExecutorHandle handle,
                                                                                            NumberOfParties t) {
  // A joining party has nothing to contribute, so it needs only the session and the new threshold.
  return exportable_receive_key(std::move(handle), t.value());
}

asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> Family::import_importer(
    ExecutorHandle handle, ExportableEd25519KeyShare one_party, NumberOfParties t) {
  // The importer holds the key alone as a 1-of-1 record, so it is the only dealer. Its id is
  // copied out before the record is moved.
  std::vector<PartyId> only_own{one_party.preimage_share.party_id};
  return exportable_share_key(std::move(handle), std::move(one_party), std::move(only_own), t.value());
}

asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> Family::import_recipient(ExecutorHandle handle,
                                                                                           NumberOfParties t) {
  return exportable_receive_key(std::move(handle), t.value());
}

// Signing uses the Ed25519 part only; the secp256k1 part plays no role. The key and message are
// taken by value, so they live in the coroutine's frame while it is suspended.
ProtocolHandlerFuture<ByteArray<64>> Family::sign_handler(ExecutorHandle root, ExportableEd25519KeyShare key,
                                                          Bytes message) {
  auto signature = co_await frost_ed25519_sign(std::move(root), key.key_share, message);
  if (!signature) co_return fail(executor_failed(std::move(signature.error())));
  co_return *signature;
}

Result<ExportedEd25519Key, ExecutorError> Family::offline_extract(std::vector<StorableExportableEd25519Share> shares) {
  // The records are moved out of the stored shares, leaving the transport keys behind, and then go
  // through the same combination as the online export.
  std::vector<ExportableEd25519KeyShare> records = family_detail::take_key_shares(std::move(shares));
  auto key = combine_exportable_shares(records);
  if (!key) return fail(executor_failed(std::move(key.error())));
  return std::move(*key);
}

// ---- key generation ----------------------------------------------------------------------------------------

namespace {

// The sampling party's side of key generation: it draws a seed, makes itself the sole holder of
// the key and deals it out with threshold t. The session tag is agreed first, since both the
// random bytes and the dealing use the agreed handle.
ProtocolHandlerFuture<ExportableEd25519KeyShare> sample_key_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  // A seed whose masked form is not a secp256k1 scalar (probability below 2^-127) is drawn again.
  std::optional<ExportableEd25519KeyShare> one_holder;
  // keypair_from_preimage gives nothing for a seed it cannot use, and each pass draws a whole new
  // seed instead of adjusting the old one.
  while (!one_holder) {
    SecretArray<32> seed;
    agreed->rng().fill_bytes(seed.bytes());
    ct::secret(seed, "a new key's seed");
    one_holder = keypair_from_preimage(seed);
  }
  // As with an import, the dealer list holds this one party, and its id is read before the record
  // is moved.
  std::vector<PartyId> only_own{one_holder->preimage_share.party_id};
  auto share = co_await exportable_share_key(std::move(*agreed), std::move(*one_holder), std::move(only_own), t.value());
  if (!share) co_return fail(executor_failed(std::move(share.error())));
  co_return std::move(*share);
}

// The receiving side mirrors sample_key_handler: it agrees on the tag first as well, so that both
// sides go on in the same sub-session.
ProtocolHandlerFuture<ExportableEd25519KeyShare> receive_key_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  auto share = co_await exportable_receive_key(std::move(*agreed), t.value());
  if (!share) co_return fail(executor_failed(std::move(share.error())));
  co_return std::move(*share);
}

// The common body of both roles. `sampling` only selects the handler: the operation key and the
// data fed to the session hash are the same, because the sampling party and the receivers have to
// meet in one session.
asio::awaitable<Result<StorableExportableEd25519Share, ExecutorError>> key_generation_op(
    RoomId room, transport::HostAddress host, NumberOfParties n, NumberOfParties t, TransportKeypair keypair,
    std::set<X25519PublicKey> other_keys, bool sampling) {
  // The keypair is moved into the room session below, but the stored share needs it at the end, so
  // a copy is kept.
  const TransportKeypair own = keypair;
  // Filled by the setup callback through a reference, which stays valid because this coroutine's
  // frame lives through the co_await.
  std::optional<PartyPubkeyMap> party_map;
  auto key_share = co_await run_operation<ExportableEd25519KeyShare>(
      open_room_session<ExportableEd25519KeyShare>(room, std::move(host), std::move(keypair), std::move(other_keys),
                                                   n, t, std::string(Family::sample_name.op_key)),
      Family::version, [&party_map, n, t, sampling](RoomSession<ExportableEd25519KeyShare>& session) {
        append_exportable_sample(session.session_hash(), n, t);
        if (!session.party_map) panic("Bug! We passed a Set, so we should have a map ready");
        // The map is taken out of the session here, while it is still at hand, because
        // run_operation returns only the key share.
        party_map = std::exchange(session.party_map, std::nullopt);
        // A plain lambda, not a coroutine: it passes its captures by value to the handler, so the
        // handler does not depend on the lambda staying alive.
        return [t, sampling](ExecutorHandle root) {
          return sampling ? sample_key_handler(std::move(root), t) : receive_key_handler(std::move(root), t);
        };
      });
  if (!key_share) co_return fail(std::move(key_share.error()));
  // A key share exists only if the handler ran, and the callback stored the map before it returned
  // that handler.
  co_return StorableExportableEd25519Share{std::move(*key_share), own, std::move(*party_map)};
}

}  // namespace

asio::awaitable<Result<StorableExportableEd25519Share, ExecutorError>> exportable_sample_key_op(
    RoomId room, transport::HostAddress host, NumberOfParties n, NumberOfParties t, TransportKeypair keypair,
    std::set<X25519PublicKey> other_keys) {
  // The party that calls this draws the seed; the others in the room use exportable_receive_key_op
  // with the same n and t.
  return key_generation_op(room, std::move(host), n, t, std::move(keypair), std::move(other_keys), true);
}

asio::awaitable<Result<StorableExportableEd25519Share, ExecutorError>> exportable_receive_key_op(
    RoomId room, transport::HostAddress host, NumberOfParties n, NumberOfParties t, TransportKeypair keypair,
    std::set<X25519PublicKey> other_keys) {
  return key_generation_op(room, std::move(host), n, t, std::move(keypair), std::move(other_keys), false);
}

// ---- online export -------------------------------------------------------------------------------------------

ProtocolHandlerFuture<std::optional<ExportedEd25519Key>> Family::extract_handler(ExecutorHandle root,
                                                                                ExportableEd25519KeyShare share,
                                                                                PartyId recipient,
                                                                                X25519PublicKey export_id) {
  // Every party but the recipient only sends: its complete record, both parts, goes to the
  // recipient, and it ends with an empty value without waiting for an answer.
  if (root.my_party_id() != recipient) {
    // Nothing counts the holders in the room, so a recipient that holds a share but is absent is always
    // possible: refuse before the record leaves.
    const auto& parties = root.parties();
    if (std::find(parties.begin(), parties.end(), recipient) == parties.end()) {
      co_return fail(ExecutorError(ExecutorErrorKind::public_key_not_in_party_list(export_id)));
    }
    if (auto sent = root.send_message(recipient, share); !sent) co_return fail(executor_failed(std::move(sent.error())));
    co_return std::nullopt;
  }
  // From here on this is the recipient, which gathers its peers' records before it combines
  // anything.
  auto received = co_await collect_round<ExportableEd25519KeyShare>(
      root, [](ErrorObject e) { return executor_failed(std::move(e)); });
  if (!received) co_return fail(std::move(received.error()));
  std::vector<ExportableEd25519KeyShare> records;
  // One place more than the number received, for the recipient's own record.
  records.reserve(received->size() + 1);
  for (auto& record : *received) records.push_back(std::move(record.value));
  // The first record to arrive sets t and the key the seed is unmasked and checked with; a peer's record can
  // name any key, so the seed must also open the recipient's own.
  const Ed25519Point own_key = share.key_share.group_public_key;
  records.push_back(std::move(share));
  auto key = combine_exportable_shares(records);
  if (!key) co_return fail(executor_failed(std::move(key.error())));
  // A consistent set of records for some other key would combine without an error, so the result
  // is compared with the key saved before the share was moved. A mismatch is reported as a failed
  // reconstruction and the combined key is not returned.
  if (key->public_key != own_key) {
    co_return fail(executor_failed(ReconstructError{ReconstructError::Kind::ReconstructionFailed}));
  }
  co_return std::move(*key);
}

}  // namespace keldo::runner
