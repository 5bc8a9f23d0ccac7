#pragma once
// The course that every networked operation of every key family follows, written once: open the room
// session, feed the session hash, register the one handler at the family's version and hand the session to
// the runner; and
// what the share-moving handlers (refresh, reshare, import) have in common: the exchange of fresh
// transport keys, the join of their two inner tasks, the announcement round in which parties without a share
// learn the group key and chain code, and the checks of a new party set.
//
// What differs between families is passed in: the version, the handler, the bytes hashed, the protocol task,
// and the announced value's type. family_operations.h writes the operations themselves over this frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/party.h"
#include "core/result.h"
#include "core/stored_share.h"
#include "core/transport_key.h"
#include "executor/src/room_session.h"
#include "executor/src/session_hash.h"
#include "executor/src/versioned_handler.h"
#include "session/async_event.h"
#include "session/collect_round.h"
#include "session/executor_handle.h"
#include "session/sub_session.h"
#include "session/task.h"

namespace keldo::runner {

// A handler step's failure as the operation's error: "Executor Failed: `{}`" around the step's own text.
template <class E>
ExecutorError executor_failed(E error) {
  return ExecutorError(ErrorObject(std::move(error)));
}

// Handler step 1: a fresh session tag; its failure is "Executor Failed: `{}`" around the agreement's text.
boost::asio::awaitable<Result<ExecutorHandle, ExecutorError>> agree_session_tag(ExecutorHandle root);

// Body steps 2 to 6 of a networked operation. `prepare(session)` appends the operation's inputs and name to
// the session hash (taking out what it needs, such as the party map) and returns the handler closure.
template <class T, class Prepare>
boost::asio::awaitable<Result<T, ExecutorError>> run_operation(
    boost::asio::awaitable<Result<RoomSession<T>, ExecutorError>> opening, ProtocolVersion version,
    Prepare prepare) {
  auto session = co_await std::move(opening);
  if (!session) co_return fail(std::move(session.error()));
  auto handler = prepare(*session);
  register_handler(*session, version, std::move(handler));
  auto outcome = co_await run_versioned_handler<T>(std::move(*session));
  co_return outcome;
}

// The operations that hash nothing but their name, on a session opened with the parties' keys (key
// generation, reshare and import of every family). `make_handler(session)` returns the handler closure; key
// generation takes the party map out of the session there.
template <class T, class MakeHandler>
boost::asio::awaitable<Result<T, ExecutorError>> run_new_keys_operation(
    RoomId room, transport::HostAddress host, TransportKeypair keypair, std::set<X25519PublicKey> party_keys,
    NumberOfParties n, NumberOfParties t, const OperationName& operation, ProtocolVersion version,
    MakeHandler make_handler) {
  auto outcome = co_await run_operation<T>(
      open_room_session<T>(room, std::move(host), std::move(keypair), std::move(party_keys), n, t,
                           std::string(operation.op_key)),
      version, [&](RoomSession<T>& session) {
        append_name(session.session_hash(), operation);
        return make_handler(session);
      });
  co_return outcome;
}

// The operations on a stored share (signing, refresh, online extraction of every family): the session is
// opened with the share's own key pair and party map, and n and t as the operation read them from the share.
// `prepare(session)` appends the operation's inputs and name and returns the handler closure.
template <class T, class Share, class Prepare>
boost::asio::awaitable<Result<T, ExecutorError>> run_known_keys_operation(
    RoomId room, transport::HostAddress host, const StorableSecretShare<Share>& share, NumberOfParties n,
    NumberOfParties t, const OperationName& operation, ProtocolVersion version, Prepare prepare) {
  auto outcome = co_await run_operation<T>(
      open_room_session_known_keys<T>(room, std::move(host), share.transport_keypair, share.partyid_pubkey_map, n,
                                      t, std::string(operation.op_key)),
      version, std::move(prepare));
  co_return outcome;
}

// ---- checks before connecting ------------------------------------------------------------------------------

// A stored share whose party map does not list the own transport key under the key share's own id: the
// parties would number this party differently from its share, and no operation can run on it.
struct SharePartyIdMismatch {
  PartyId share_id;
  std::optional<PartyId> map_id;  // where the map lists the own key, if anywhere
  std::string display() const;
  std::string debug() const;
};

// "Executor Failed: `{}`" around SharePartyIdMismatch's text unless the party map lists `own_key` under
// `share_id` and under no other id.
Result<void, ExecutorError> check_own_party_id(const PartyPubkeyMap& map, const X25519PublicKey& own_key,
                                               PartyId share_id);

// "Executor Failed: `The threshold Is bigger than the number of parties`" when t exceeds n: the key
// generation that would follow cannot run with such a t, so no party joins a room for it.
Result<void, ExecutorError> require_threshold_within(NumberOfParties t, NumberOfParties n);

// ---- new party sets ------------------------------------------------------------------------------------------

// n of a reshare or import: the number of distinct keys, 1 to 8192, else "invalid number of parties: {} (must
// be between 1..={})".
Result<NumberOfParties, ExecutorError> party_set_size(const std::set<X25519PublicKey>& keys);

// An import's party set: the own key joins the given keys, then their number is checked as above.
Result<NumberOfParties, ExecutorError> import_party_set(std::set<X25519PublicKey>& keys, const X25519PublicKey& own_key);

// The own key must be one of the new set, else "Current party missing in remaining parties, transport key:
// `{}`" with the key in base58.
Result<void, ExecutorError> require_own_key(const std::set<X25519PublicKey>& keys, const X25519PublicKey& own_key);

// ---- transport-key exchange ----------------------------------------------------------------------------------

// A party's new transport identity after an operation that moves its share: its fresh key pair and every
// party's new public key by party id, the own one included.
struct NewTransportKeys {
  TransportKeypair keypair;
  PartyPubkeyMap partyid_pubkey_map;
};

// Draws a fresh key pair (from the operating system, not the session's generator), sends its public key to
// every other party of the handle's sub-session and takes one key from each. A key body shorter than 32 bytes
// fails with "Out of bounds", a small-order key with "Invalid public key"; bytes after the first 32 are
// ignored. The keys travel over channels authenticated by the keys the session started with.
boost::asio::awaitable<Result<NewTransportKeys, ErrorObject>> exchange_transport_keys(ExecutorHandle handle);

// ---- the two inner tasks of a share-moving handler ---------------------------------------------------------

// How a protocol task's error is reported. Refresh and reshare wait for both tasks and report it as the
// handler's failure ("Executor Failed: `{}`", after a transport-key failure). Import treats a failed share
// protocol as a failed task: the wait ends at once with "Failed joining a task: `{}`" around the protocol
// error's text.
enum class ProtocolFailure : std::uint8_t { AfterBoth, EndsTheWait };

// The protocol task (value X or error E) and the transport-key task of one handler, spawned on the runtime
// that runs the handler and joined together. Dropping an InnerTasks detaches what is still running; such a
// task runs on until it ends by itself.
template <class X, class E>
class InnerTasks {
 public:
  explicit InnerTasks(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void spawn_protocol(boost::asio::awaitable<Result<X, E>> task) {
    protocol_.emplace(spawn_task(executor_, std::move(task), wake_));
  }

  void spawn_transport_keys(ExecutorHandle handle) {
    keys_.emplace(spawn_task(executor_, exchange_transport_keys(std::move(handle)), wake_));
  }

  // Waits for both. A task that stopped without a result ends the wait at once with "Failed joining a task:
  // `{}`"; with both outcomes in hand, a transport-key error comes first, then the protocol's error.
  boost::asio::awaitable<Result<std::pair<X, NewTransportKeys>, ExecutorError>> join(ProtocolFailure policy) {
    if (!protocol_ || !keys_) panic("both inner tasks are spawned before they are joined");
    std::optional<Result<X, E>> protocol_outcome;
    std::optional<Result<NewTransportKeys, ErrorObject>> keys_outcome;
    for (;;) {
      if (!protocol_outcome && protocol_->finished()) {
        auto joined = co_await protocol_->join();
        if (!joined) co_return fail(task_join_failure(joined.error()));
        if (!*joined && policy == ProtocolFailure::EndsTheWait) {
          co_return fail(ExecutorError(ExecutorErrorKind::task_join_failed(std::string(joined->error().display()))));
        }
        protocol_outcome.emplace(std::move(*joined));
      }
      if (!keys_outcome && keys_->finished()) {
        auto joined = co_await keys_->join();
        if (!joined) co_return fail(task_join_failure(joined.error()));
        keys_outcome.emplace(std::move(*joined));
      }
      if (protocol_outcome && keys_outcome) break;
      co_await wake_->wait();
    }
    if (!*keys_outcome) co_return fail(executor_failed(std::move(keys_outcome->error())));
    if (!*protocol_outcome) co_return fail(executor_failed(std::move(protocol_outcome->error())));
    std::pair<X, NewTransportKeys> both(std::move(**protocol_outcome), std::move(**keys_outcome));
    co_return both;
  }

 private:
  static ExecutorError task_join_failure(const TaskJoinError& error) {
    return ExecutorError(ExecutorErrorKind::task_join_failed(error.display()));
  }

  boost::asio::any_io_executor executor_;
  std::shared_ptr<AsyncEvent> wake_ = AsyncEvent::create();
  std::optional<JoinHandle<Result<X, E>>> protocol_;
  std::optional<JoinHandle<Result<NewTransportKeys, ErrorObject>>> keys_;
};

// Joins the two tasks and makes the family's stored share from the protocol's value (through
// `make_key_share`) and the new transport keys.
template <class Share, class X, class E, class MakeKeyShare>
boost::asio::awaitable<Result<StorableSecretShare<Share>, ExecutorError>> join_into_share(
    InnerTasks<X, E>& inner, ProtocolFailure policy, MakeKeyShare make_key_share) {
  auto both = co_await inner.join(policy);
  if (!both) co_return fail(std::move(both.error()));
  NewTransportKeys& keys = both->second;
  StorableSecretShare<Share> share{make_key_share(std::move(both->first)), std::move(keys.keypair),
                                   std::move(keys.partyid_pubkey_map)};
  co_return share;
}

// ---- key announcements -----------------------------------------------------------------------------------------

// What a party of a reshare announces on the agreed tag: what its family announces of its share (the group
// key and chain code, or the bare group key where the family has no chain code), or nothing when it holds no
// share. On the wire: a varint 0, or 1 followed by the value.
template <class Value>
using KeyAnnouncement = std::optional<Value>;

// "Public key and chaincode synchronization failed".
inline ExecutorError key_sync_failed() {
  return ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::KeyChaincodeSyncFailed));
}

template <class Value>
struct AnnouncementRound {
  KeyAnnouncement<Value> agreed;      // the own pair, else the first one heard
  std::size_t present_matching = 0;  // announcements from others that carried the agreed pair
};

// Sends `own` to every other party of the agreed-tag handle and takes one announcement from each. An absent
// one is passed over; every present one must equal the agreed value, else "Public key and chaincode
// synchronization failed" at the first difference. Send, receive and decoding failures are "Executor Failed:
// `{}`" around their texts.
template <class Value>
boost::asio::awaitable<Result<AnnouncementRound<Value>, ExecutorError>> exchange_key_announcements(
    ExecutorHandle& agreed, KeyAnnouncement<Value> own) {
  if (auto sent = agreed.broadcast_message(own); !sent) co_return fail(executor_failed(std::move(sent.error())));
  AnnouncementRound<Value> round_result;
  round_result.agreed = std::move(own);
  auto heard_all = co_await collect_broadcast<KeyAnnouncement<Value>>(
      agreed, [](ErrorObject e) { return executor_failed(std::move(e)); },
      [&round_result](const Received<KeyAnnouncement<Value>>& heard) -> std::optional<ExecutorError> {
        if (!heard.value) return std::nullopt;
        if (!round_result.agreed) {
          round_result.agreed = heard.value;
        } else if (*heard.value != *round_result.agreed) {
          return key_sync_failed();
        }
        ++round_result.present_matching;
        return std::nullopt;
      });
  if (!heard_all) co_return fail(std::move(heard_all.error()));
  co_return round_result;
}

}  // namespace keldo::runner
