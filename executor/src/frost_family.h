#pragma once
// What the FROST key families (Ed25519, sr25519) share, written once over the signing suite: every share
// protocol is the group's FROST key generation, signing is frost_sign over the suite, and the online
// extraction is the exchange of frost_extraction.h. A row derives from FrostFamily<Row, Suite> and holds only
// what is its own: its names, labels, stored form, key import, derivation and the extracted key's form
// (Row::combine, Row::signing_share of its SigningKey).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/party.h"
#include "core/result.h"
#include "executor/src/frost_extraction.h"
#include "executor/src/key_family.h"
#include "executor/src/operation_frame.h"
#include "executor/src/protocol_handler.h"
#include "frost/extraction.h"
#include "frost/frost_keygen.h"
#include "frost/frost_sign.h"
#include "session/executor_handle.h"

namespace keldo::runner {

template <class Row, FrostSigningSuite Suite>
struct FrostFamily : FamilyDefaults {
  using Group = typename Suite::Group;
  using KeyShare = typename Group::KeyShare;
  using ShareProtocolError = FrostReshareError<Group>;
  using Message = Bytes;
  using Signature = ByteArray<64>;
  using PrivateKey = PrivateKeyInput;  // a seed (or mini secret) or a scalar, examined only once the parties have met

  // The FROST key generation holds t <= n as a precondition; the operations refuse a larger t first.
  static constexpr bool guards_threshold = true;

  static PartyId party_id(const KeyShare& share) { return share.party_id; }
  // (n, t)
  static std::pair<NumberOfParties, NumberOfParties> counts(const KeyShare& share) {
    return {share.party_count, share.threshold};
  }
  static ByteArray<32> hashed_key(const KeyShare& share) { return share.group_public_key.to_bytes(); }

  static boost::asio::awaitable<Result<KeyShare, FrostKeygenError>> keygen(ExecutorHandle agreed, NumberOfParties t) {
    return fresh_keygen<Group>(std::move(agreed), t.value());
  }
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> refresh(ExecutorHandle handle, KeyShare share) {
    return refresh_share<Group>(std::move(handle), std::move(share));
  }
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> reshare_with_share(
      ExecutorHandle handle, KeyShare share, std::vector<PartyId> remaining, NumberOfParties t) {
    return keldo::reshare_with_share<Group>(std::move(handle), std::move(share), std::move(remaining), t.value());
  }
  // A party without a share joins the key that was announced to it (a reshare) or sent to it (an import).
  template <class Announced>
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> reshare_new_party(ExecutorHandle handle,
                                                                                       Announced announced,
                                                                                       NumberOfParties t) {
    if constexpr (Group::has_chain_code) {
      return frost_keygen_2rounds(std::move(handle), announced.first, announced.second, t.value());
    } else {
      return keygen_without_share<Group>(std::move(handle), announced, ByteArray<32>{}, t.value());
    }
  }
  template <class ImportMessage>
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> import_recipient(ExecutorHandle handle,
                                                                                      ImportMessage message,
                                                                                      NumberOfParties t) {
    return reshare_new_party(std::move(handle), std::move(message), t);
  }
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> import_importer(ExecutorHandle handle,
                                                                                     KeyShare one_party,
                                                                                     NumberOfParties t) {
    std::vector<PartyId> only_own{one_party.party_id};
    return keldo::reshare_with_share<Group>(std::move(handle), std::move(one_party), std::move(only_own), t.value());
  }

  static ExecutorError participant_count_error(NumberOfParties t, std::size_t found) {
    return frost_participant_count_error(t, found);
  }
  // The row's types are read at the call: the row is not complete where it names this base.
  template <class R = Row>
  static ProtocolHandlerFuture<std::optional<typename R::ExportedKey>> extract(ExecutorHandle extraction,
                                                                             KeyShare share, PartyId recipient) {
    return exchange_extracted_parts<typename R::ExportedKey>(std::move(extraction), std::move(share), recipient,
                                                             &R::combine);
  }

  template <class R = Row>
  static ProtocolHandlerFuture<Signature> sign_handler(ExecutorHandle root, typename R::SigningKey key,
                                                       Message message) {
    auto signature = co_await frost_sign<Suite>(std::move(root), R::signing_share(key), message);
    if (!signature) co_return fail(executor_failed(std::move(signature.error())));
    co_return *signature;
  }
};

}  // namespace keldo::runner
