/*
 * Supplies the non-template steps that networked operations share: agreeing a session tag,
 * checking a stored share, threshold or party set, and exchanging fresh transport keys. The checks
 * are synchronous and return their error as a value, so a caller can run them before it joins a
 * room. The exchange is a coroutine that broadcasts the new public key through the Codec below,
 * then gathers the peers' keys. It returns a bare ErrorObject, which the join of the two inner
 * tasks wraps as an ExecutorError.
 */
#include "executor/src/operation_frame.h"

#include "core/compact_encoding.h"
#include "core/errors/ecdsa_errors.h"
#include "core/errors/error_support.h"
#include "session/collect_round.h"

namespace keldo::runner {
namespace {

// A transport public key as a peer sends it: the first 32 bytes of the body, refused when small-order.
struct PeerTransportKey {
  X25519PublicKey key{};
};

}  // namespace
}  // namespace keldo::runner

namespace keldo {

template <>
struct Codec<runner::PeerTransportKey> {
  static void encode(Writer& w, const runner::PeerTransportKey& value) { w.write(value.key); }
  static runner::PeerTransportKey decode(Reader& r) {
    return runner::PeerTransportKey{read_party_key(r)};
  }
};

}  // namespace keldo

namespace keldo::runner {

boost::asio::awaitable<Result<ExecutorHandle, ExecutorError>> agree_session_tag(ExecutorHandle root) {
  auto agreed = co_await generate_uc_tag(std::move(root));
  if (!agreed) co_return fail(executor_failed(std::move(agreed.error())));
  co_return std::move(*agreed);
}

std::string SharePartyIdMismatch::display() const {
  std::string text = "Inconsistent secret share: the key share belongs to party " + to_string(share_id);
  if (map_id) return text + " but its party map lists the own transport key under party " + to_string(*map_id);
  return text + " but its party map does not list the own transport key";
}

std::string SharePartyIdMismatch::debug() const {
  return debug_struct("SharePartyIdMismatch",
                      {{"share_id", share_id.debug()},
                       {"map_id", map_id ? debug_tuple("Some", {map_id->debug()}) : std::string("None")}});
}

Result<void, ExecutorError> check_own_party_id(const PartyPubkeyMap& map, const X25519PublicKey& own_key,
                                               PartyId share_id) {
  std::optional<PartyId> listed;
  bool consistent = true;
  // The scan doesn't stop at the first match, because a second listing of the own key also breaks
  // consistency.
  for (const auto& [id, key] : map) {
    if (key != own_key) continue;
    if (id != share_id || listed) consistent = false;
    // A wrong id replaces the right one, so the error names the conflict: with share_id 2 and the
    // key under 2 and 3, listed ends as 3.
    if (!listed || id != share_id) listed = id;
  }
  if (consistent && listed) return {};
  return fail(executor_failed(SharePartyIdMismatch{share_id, listed}));
}

Result<void, ExecutorError> require_threshold_within(NumberOfParties t, NumberOfParties n) {
  // Equality passes: t = 3 with n = 3 is accepted, t = 4 is not.
  if (t.value() <= n.value()) return {};
  return fail(executor_failed(KeygenError::invalid_threshold(t, n)));
}

Result<NumberOfParties, ExecutorError> party_set_size(const std::set<X25519PublicKey>& keys) {
  auto n = NumberOfParties::try_from(keys.size());
  if (!n) return fail(ExecutorError(std::move(n.error())));
  return *n;
}

Result<NumberOfParties, ExecutorError> import_party_set(std::set<X25519PublicKey>& keys, const X25519PublicKey& own_key) {
  // Changes the caller's set, which must hold the own key afterwards; a key already listed is not
  // counted twice.
  keys.insert(own_key);
  return party_set_size(keys);
}

Result<void, ExecutorError> require_own_key(const std::set<X25519PublicKey>& keys, const X25519PublicKey& own_key) {
  if (!keys.contains(own_key)) return fail(ExecutorError(ExecutorErrorKind::current_party_missing(own_key)));
  return {};
}

boost::asio::awaitable<Result<NewTransportKeys, ErrorObject>> exchange_transport_keys(ExecutorHandle handle) {
  TransportKeypair keypair = generate_keypair();
  // Copied out now because the key pair is moved into the result below, while the public key is
  // still needed for the map.
  const X25519PublicKey own_public = keypair.public_key();
  PeerTransportKey announced;
  announced.key = own_public;
  // Sending comes before collecting: if parties waited for each other's key first, none would ever
  // arrive.
  if (auto sent = handle.broadcast_message(announced); !sent) co_return fail(std::move(sent.error()));

  auto received = co_await collect_broadcast<PeerTransportKey>(handle, [](ErrorObject e) { return e; });
  if (!received) co_return fail(std::move(received.error()));
  PartyPubkeyMap keys;
  for (const auto& peer : *received) keys.insert_or_assign(peer.from, peer.value.key);
  // The broadcast reaches only the other parties, so the own entry is added by hand.
  keys.insert_or_assign(handle.my_party_id(), own_public);
  NewTransportKeys result{std::move(keypair), std::move(keys)};
  co_return result;
}

}  // namespace keldo::runner
