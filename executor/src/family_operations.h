#pragma once
// Every networked operation and the offline extraction of every key family, written once over the operation
// frame (operation_frame.h). A family is a row: a traits struct that holds only what differs between
// families, whose members the concept KeyFamily (key_family.h) lists.
//
// Each protocol step takes what it needs by value, so a task that runs on after its handler returned owns
// everything it touches.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/errors/executor_error.h"
#include "core/panic.h"
#include "core/party.h"
#include "core/result.h"
#include "core/room_id.h"
#include "core/stored_share.h"
#include "core/transport_key.h"
#include "executor/src/key_family.h"
#include "executor/src/operation_frame.h"
#include "executor/src/session_hash.h"
#include "session/sub_session.h"
#include "transport/host_address.h"

namespace keldo::runner {

using transport::HostAddress;
using PartyKeySet = std::set<X25519PublicKey>;

inline ExecutorHandle child(const ExecutorHandle& parent, std::string_view label) {
  return derive_sub_executor(parent, UcLabel::text(label));
}

namespace family_detail {

// The stored share in its current form, refused before any connection when it cannot be brought there or when
// its party map disagrees with its own id.
template <class F>
Result<typename F::KeyShare, ExecutorError> current_share(const StoredShare<F>& share) {
  auto current = F::current(share.key_share);
  if (!current) return fail(std::move(current.error()));
  if (auto own = check_own_party_id(share.partyid_pubkey_map, share.transport_keypair.public_key(),
                                    F::party_id(*current));
      !own) {
    return fail(std::move(own.error()));
  }
  return std::move(*current);
}

// The key shares of stored records, in their order, moved out of them.
template <class Share>
std::vector<Share> take_key_shares(std::vector<StorableSecretShare<Share>> shares) {
  std::vector<Share> key_shares;
  key_shares.reserve(shares.size());
  for (StorableSecretShare<Share>& share : shares) key_shares.push_back(std::move(share.key_share));
  return key_shares;
}

template <class F>
Result<void, ExecutorError> guard_threshold(NumberOfParties t, NumberOfParties n) {
  if constexpr (F::guards_threshold) return require_threshold_within(t, n);
  return {};
}

// The party whose transport key is an export's id, else "The provided public key(`{}`) doesn't exist in the
// party list".
inline Result<PartyId, ExecutorError> recipient_of(const PartyPubkeyMap& map, const X25519PublicKey& export_id) {
  std::optional<PartyId> recipient;
  for (const auto& [id, key] : map) {
    if (key == export_id) recipient = id;
  }
  if (!recipient) return fail(ExecutorError(ExecutorErrorKind::public_key_not_in_party_list(export_id)));
  return *recipient;
}

template <class F>
StoredShare<F> make_stored(typename F::KeyShare key_share, TransportKeypair keypair, PartyPubkeyMap map) {
  return StoredShare<F>{F::stored_key_share(std::move(key_share)), std::move(keypair), std::move(map)};
}

template <class F>
using ShareHandler = ProtocolHandlerFuture<StoredShare<F>>;

// ---- handlers ---------------------------------------------------------------------------------------------

template <class F>
ProtocolHandlerFuture<typename F::KeyShare> keygen_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  auto key_share = co_await F::keygen(std::move(*agreed), t);
  if (!key_share) co_return fail(executor_failed(std::move(key_share.error())));
  co_return std::move(*key_share);
}

template <class F>
ShareHandler<F> refresh_handler(ExecutorHandle root, typename F::KeyShare key_share) {
  const auto [n, t] = F::counts(key_share);
  // Every one of the n parties takes part; a family counts them before or after the tag agreement.
  const auto all_present = [n](const ExecutorHandle& handle) -> Result<void, ExecutorError> {
    if (handle.parties().size() == n.value()) return {};
    return fail(ExecutorError(ExecutorErrorKind::party_count_mismatch(n.value(), handle.parties().size())));
  };
  if constexpr (F::refresh_counts_before_tag) {
    if (auto counted = all_present(root); !counted) co_return fail(std::move(counted.error()));
  }
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  if constexpr (!F::refresh_counts_before_tag) {
    if (auto counted = all_present(*agreed); !counted) co_return fail(std::move(counted.error()));
  }
  InnerTasks<typename F::KeyShare, typename F::ShareProtocolError> inner(co_await boost::asio::this_coro::executor);
  inner.spawn_transport_keys(child(*agreed, F::refresh_transport_label));
  inner.spawn_protocol(F::refresh(child(*agreed, F::refresh_label), std::move(key_share)));
  co_return co_await join_into_share<typename F::ShareVariant>(inner, ProtocolFailure::AfterBoth,
                                                               &F::stored_key_share);
}

template <class F>
ShareHandler<F> reshare_remaining_party_handler(ExecutorHandle root, typename F::KeyShare key_share,
                                                std::vector<PartyId> remaining_ids, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  if constexpr (F::handlers_send_key) {
    KeyAnnouncement<typename F::Announced> own(F::announcement(key_share));
    auto round = co_await exchange_key_announcements<typename F::Announced>(*agreed, std::move(own));
    if (!round) co_return fail(std::move(round.error()));
    // Every other remaining party, and nobody else, must have announced this key.
    if (round->present_matching + 1 != remaining_ids.size()) co_return fail(key_sync_failed());
  }
  InnerTasks<typename F::KeyShare, typename F::ShareProtocolError> inner(co_await boost::asio::this_coro::executor);
  inner.spawn_protocol(F::reshare_with_share(child(*agreed, F::reshare_label), std::move(key_share),
                                             std::move(remaining_ids), t));
  inner.spawn_transport_keys(child(*agreed, F::reshare_transport_label));
  co_return co_await join_into_share<typename F::ShareVariant>(inner, ProtocolFailure::AfterBoth,
                                                               &F::stored_key_share);
}

template <class F>
ShareHandler<F> reshare_new_party_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  InnerTasks<typename F::KeyShare, typename F::ShareProtocolError> inner(co_await boost::asio::this_coro::executor);
  if constexpr (F::handlers_send_key) {
    auto round = co_await exchange_key_announcements<typename F::Announced>(*agreed, std::nullopt);
    if (!round) co_return fail(std::move(round.error()));
    // Nobody in the room holds a share: there is no key to move.
    if (!round->agreed) co_return fail(key_sync_failed());
    inner.spawn_protocol(F::reshare_new_party(child(*agreed, F::reshare_label), std::move(*round->agreed), t));
  } else {
    inner.spawn_protocol(F::reshare_new_party(child(*agreed, F::reshare_label), t));
  }
  inner.spawn_transport_keys(child(*agreed, F::reshare_transport_label));
  co_return co_await join_into_share<typename F::ShareVariant>(inner, ProtocolFailure::AfterBoth,
                                                               &F::stored_key_share);
}

template <class F>
ShareHandler<F> import_recipient_handler(ExecutorHandle root, NumberOfParties t) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  InnerTasks<typename F::KeyShare, typename F::ShareProtocolError> inner(co_await boost::asio::this_coro::executor);
  inner.spawn_transport_keys(child(*agreed, F::import_transport_label));
  if constexpr (F::handlers_send_key) {
    std::optional<typename F::ImportMessage> imported;
    {
      // The first message of the sub-session, whoever sent it; the handle goes right after.
      ExecutorHandle broadcast = child(*agreed, F::import_broadcast_label);
      auto received = co_await broadcast.receive_one<typename F::ImportMessage>(Sent::ToEveryParty);
      if (!received) co_return fail(executor_failed(std::move(received.error())));
      imported.emplace(std::move(received->value));
    }
    // Every share an import makes carries the chain code of 32 zero bytes, and the importer's message is
    // sent to each recipient apart: a chain code taken from it could differ between honest recipients.
    if constexpr (requires { imported->second; }) imported->second = {};
    inner.spawn_protocol(F::import_recipient(child(*agreed, F::import_reshare_label), std::move(*imported), t));
  } else {
    inner.spawn_protocol(F::import_recipient(child(*agreed, F::import_reshare_label), t));
  }
  co_return co_await join_into_share<typename F::ShareVariant>(inner, F::import_failure, &F::stored_key_share);
}

template <class F>
ShareHandler<F> import_importer_handler(ExecutorHandle root, NumberOfParties t, typename F::PrivateKey private_key) {
  std::optional<typename F::KeyShare> one_party = F::import_one_party(private_key);
  if (!one_party) co_return fail(ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::NewFullPrivateKeyFailed)));
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  InnerTasks<typename F::KeyShare, typename F::ShareProtocolError> inner(co_await boost::asio::this_coro::executor);
  inner.spawn_transport_keys(child(*agreed, F::import_transport_label));
  if constexpr (F::handlers_send_key) {
    ExecutorHandle broadcast = child(*agreed, F::import_broadcast_label);
    const typename F::ImportMessage message = F::import_message(*one_party);
    if (auto sent = broadcast.broadcast_message(message); !sent) co_return fail(executor_failed(std::move(sent.error())));
  }
  inner.spawn_protocol(F::import_importer(child(*agreed, F::import_reshare_label), std::move(*one_party), t));
  co_return co_await join_into_share<typename F::ShareVariant>(inner, F::import_failure, &F::stored_key_share);
}

template <class F>
ProtocolHandlerFuture<std::optional<typename F::ExportedKey>> extract_handler(ExecutorHandle root,
                                                                            typename F::KeyShare key_share,
                                                                            PartyId recipient,
                                                                            X25519PublicKey export_id) {
  auto agreed = co_await agree_session_tag(std::move(root));
  if (!agreed) co_return fail(std::move(agreed.error()));
  ExecutorHandle extraction = child(*agreed, F::extraction_label);
  const auto& parties = extraction.parties();
  const NumberOfParties t = F::counts(key_share).second;
  if (parties.size() != t.value()) co_return fail(F::participant_count_error(t, parties.size()));
  // A recipient that holds a share but is not in the room cannot receive anything: refuse before any value
  // is sent.
  if (std::find(parties.begin(), parties.end(), recipient) == parties.end()) {
    co_return fail(ExecutorError(ExecutorErrorKind::public_key_not_in_party_list(export_id)));
  }
  auto key = co_await F::extract(std::move(extraction), std::move(key_share), recipient);
  co_return key;
}

// The online extraction's handler: the family's own where its exchange differs (F::extract_handler), else the
// one above.
template <class F>
ProtocolHandlerFuture<std::optional<typename F::ExportedKey>> extraction_handler_of(ExecutorHandle root,
                                                                                   typename F::KeyShare key_share,
                                                                                   PartyId recipient,
                                                                                   X25519PublicKey export_id) {
  if constexpr (requires { &F::extract_handler; }) {
    return F::extract_handler(std::move(root), std::move(key_share), recipient, export_id);
  } else {
    return extract_handler<F>(std::move(root), std::move(key_share), recipient, export_id);
  }
}

}  // namespace family_detail

// ---- operation bodies ----------------------------------------------------------------------------------------

// Key generation among n parties: this party's new share, in the current form, with the room's party map.
template <KeyGeneratingFamily F>
boost::asio::awaitable<Result<StoredShare<F>, ExecutorError>> keygen_op(RoomId room, HostAddress host,
                                                                       NumberOfParties n, NumberOfParties t,
                                                                       TransportKeypair keypair,
                                                                       PartyKeySet other_keys) {
  if (auto within = family_detail::guard_threshold<F>(t, n); !within) co_return fail(std::move(within.error()));
  const TransportKeypair own = keypair;
  std::optional<PartyPubkeyMap> party_map;
  auto key_share = co_await run_new_keys_operation<typename F::KeyShare>(
      room, std::move(host), std::move(keypair), std::move(other_keys), n, t, F::keygen_name, F::version,
      [&party_map, t](RoomSession<typename F::KeyShare>& session) {
        if (!session.party_map) panic("Bug! We passed a Set, so we should have a map ready");
        party_map = std::exchange(session.party_map, std::nullopt);
        return [t](ExecutorHandle root) { return family_detail::keygen_handler<F>(std::move(root), t); };
      });
  if (!key_share) co_return fail(std::move(key_share.error()));
  co_return family_detail::make_stored<F>(std::move(*key_share), own, std::move(*party_map));
}

// One signature over the message by the share holders in the room, under the key derived along `path`.
template <KeyFamily F>
boost::asio::awaitable<Result<typename F::Signature, ExecutorError>> sign_op(RoomId room, HostAddress host,
                                                                            StoredShare<F> share,
                                                                            typename F::Message message,
                                                                            typename F::Path path) {
  auto key = F::derive_for_signing(share.key_share, path);
  if (!key) co_return fail(std::move(key.error()));
  if (auto own = check_own_party_id(share.partyid_pubkey_map, share.transport_keypair.public_key(),
                                    F::party_id(*key));
      !own) {
    co_return fail(std::move(own.error()));
  }
  const auto [n, t] = F::counts(*key);
  auto outcome = co_await run_known_keys_operation<typename F::Signature>(
      room, std::move(host), share, n, t, F::sign_name, F::version,
      [&](RoomSession<typename F::Signature>& session) {
        F::append_sign(session.session_hash(), *key, message);
        return [key = std::move(*key), message](ExecutorHandle root) mutable {
          return F::sign_handler(std::move(root), std::move(key), std::move(message));
        };
      });
  co_return outcome;
}

// New shares of the same key for the same n parties, with new transport keys.
template <KeyFamily F>
boost::asio::awaitable<Result<StoredShare<F>, ExecutorError>> refresh_op(RoomId room, HostAddress host,
                                                                        StoredShare<F> share) {
  auto key_share = family_detail::current_share<F>(share);
  if (!key_share) co_return fail(std::move(key_share.error()));
  const auto [n, t] = F::counts(*key_share);
  if (auto within = family_detail::guard_threshold<F>(t, n); !within) co_return fail(std::move(within.error()));
  const auto group_key = F::hashed_key(*key_share);
  auto outcome = co_await run_known_keys_operation<StoredShare<F>>(
      room, std::move(host), share, n, t, F::refresh_name, F::version,
      [&](RoomSession<StoredShare<F>>& session) {
        append_refresh(session.session_hash(), group_key, F::refresh_name);
        return [key_share = std::move(*key_share)](ExecutorHandle root) mutable {
          return family_detail::refresh_handler<F>(std::move(root), std::move(key_share));
        };
      });
  co_return outcome;
}

// A share holder's side of moving the key to the party set `party_keys` with threshold t.
template <KeyFamily F>
boost::asio::awaitable<Result<StoredShare<F>, ExecutorError>> reshare_remaining_party_op(
    RoomId room, HostAddress host, NumberOfParties t, StoredShare<F> share, PartyKeySet party_keys) {
  std::optional<NumberOfParties> n;
  if (F::reshare_checks_size_first) {
    auto size = party_set_size(party_keys);
    if (!size) co_return fail(std::move(size.error()));
    n = *size;
  }
  const X25519PublicKey own_key = share.transport_keypair.public_key();
  if (auto present = require_own_key(party_keys, own_key); !present) co_return fail(std::move(present.error()));
  auto key_share = family_detail::current_share<F>(share);
  if (!key_share) co_return fail(std::move(key_share.error()));

  std::vector<PartyId> remaining_ids;
  for (const auto& [old_id, key] : share.partyid_pubkey_map) {
    if (party_keys.contains(key)) remaining_ids.push_back(old_id);
  }
  const NumberOfParties old_t = F::counts(*key_share).second;
  if (remaining_ids.size() < old_t.value()) {
    co_return fail(ExecutorError(ExecutorErrorKind::insufficient_remaining_parties(remaining_ids.size(), old_t.value())));
  }
  if (!n) {
    auto size = party_set_size(party_keys);
    if (!size) co_return fail(std::move(size.error()));
    n = *size;
  }
  if (auto within = family_detail::guard_threshold<F>(t, *n); !within) co_return fail(std::move(within.error()));
  auto outcome = co_await run_new_keys_operation<StoredShare<F>>(
      room, std::move(host), share.transport_keypair, std::move(party_keys), *n, t, F::reshare_name, F::version,
      [&](RoomSession<StoredShare<F>>&) {
        return [key_share = std::move(*key_share), remaining_ids = std::move(remaining_ids),
                t](ExecutorHandle root) mutable {
          return family_detail::reshare_remaining_party_handler<F>(std::move(root), std::move(key_share),
                                                                   std::move(remaining_ids), t);
        };
      });
  co_return outcome;
}

// The side of a member of the new set that holds no share yet.
template <KeyFamily F>
boost::asio::awaitable<Result<StoredShare<F>, ExecutorError>> reshare_new_party_op(RoomId room, HostAddress host,
                                                                                  NumberOfParties t,
                                                                                  TransportKeypair keypair,
                                                                                  PartyKeySet party_keys) {
  if (auto present = require_own_key(party_keys, keypair.public_key()); !present) {
    co_return fail(std::move(present.error()));
  }
  auto n = party_set_size(party_keys);
  if (!n) co_return fail(std::move(n.error()));
  if (auto within = family_detail::guard_threshold<F>(t, *n); !within) co_return fail(std::move(within.error()));
  auto outcome = co_await run_new_keys_operation<StoredShare<F>>(
      room, std::move(host), std::move(keypair), std::move(party_keys), *n, t, F::reshare_name, F::version,
      [t](RoomSession<StoredShare<F>>&) {
        return [t](ExecutorHandle root) { return family_detail::reshare_new_party_handler<F>(std::move(root), t); };
      });
  co_return outcome;
}

namespace family_detail {

// Both sides of an import: the own key joins the party set, then the run with the side's handler.
template <class F, class Handler>
boost::asio::awaitable<Result<StoredShare<F>, ExecutorError>> run_import(RoomId room, HostAddress host,
                                                                        NumberOfParties t, TransportKeypair keypair,
                                                                        PartyKeySet party_keys, Handler handler) {
  auto n = import_party_set(party_keys, keypair.public_key());
  if (!n) co_return fail(std::move(n.error()));
  if (auto within = guard_threshold<F>(t, *n); !within) co_return fail(std::move(within.error()));
  auto outcome = co_await run_new_keys_operation<StoredShare<F>>(
      room, std::move(host), std::move(keypair), std::move(party_keys), *n, t, F::import_name, F::version,
      [&](RoomSession<StoredShare<F>>&) { return std::move(handler); });
  co_return outcome;
}

}  // namespace family_detail

// A party that receives a share of a key that another party imports.
template <KeyFamily F>
boost::asio::awaitable<Result<StoredShare<F>, ExecutorError>> import_recipient_op(RoomId room, HostAddress host,
                                                                                 NumberOfParties t,
                                                                                 TransportKeypair keypair,
                                                                                 PartyKeySet party_keys) {
  return family_detail::run_import<F>(room, std::move(host), t, std::move(keypair), std::move(party_keys),
                                      [t](ExecutorHandle root) {
                                        return family_detail::import_recipient_handler<F>(std::move(root), t);
                                      });
}

// The party that holds the whole key; the key is examined only once the parties have met.
template <KeyFamily F>
boost::asio::awaitable<Result<StoredShare<F>, ExecutorError>> import_importer_op(RoomId room, HostAddress host,
                                                                                NumberOfParties t,
                                                                                typename F::PrivateKey private_key,
                                                                                TransportKeypair keypair,
                                                                                PartyKeySet party_keys) {
  return family_detail::run_import<F>(
      room, std::move(host), t, std::move(keypair), std::move(party_keys),
      [t, private_key = std::move(private_key)](ExecutorHandle root) mutable {
        return family_detail::import_importer_handler<F>(std::move(root), t, std::move(private_key));
      });
}

// The full key at the party whose transport key is `export_id`; nothing at the others.
template <KeyFamily F>
boost::asio::awaitable<Result<std::optional<typename F::ExportedKey>, ExecutorError>> extract_op(
    RoomId room, HostAddress host, StoredShare<F> share, X25519PublicKey export_id) {
  auto recipient = family_detail::recipient_of(share.partyid_pubkey_map, export_id);
  if (!recipient) co_return fail(std::move(recipient.error()));
  auto key_share = family_detail::current_share<F>(share);
  if (!key_share) co_return fail(std::move(key_share.error()));
  const auto [n, t] = F::counts(*key_share);
  const auto group_key = F::hashed_key(*key_share);
  using Extracted = std::optional<typename F::ExportedKey>;
  auto outcome = co_await run_known_keys_operation<Extracted>(
      room, std::move(host), share, n, t, F::extract_name, F::version, [&](RoomSession<Extracted>& session) {
        append_extraction(session.session_hash(), group_key, export_id, F::extract_name);
        return [key_share = std::move(*key_share), recipient = *recipient, export_id](ExecutorHandle root) mutable {
          return family_detail::extraction_handler_of<F>(std::move(root), std::move(key_share), recipient, export_id);
        };
      });
  co_return outcome;
}

// The full key from shares that one caller holds; no party, relay or network. Runs on a worker like the
// networked operations: it interpolates and multiplies.
template <KeyFamily F>
boost::asio::awaitable<Result<typename F::ExportedKey, ExecutorError>> offline_extract_op(
    std::vector<StoredShare<F>> shares) {
  co_return F::offline_extract(std::move(shares));
}

}  // namespace keldo::runner
