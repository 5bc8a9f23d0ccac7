#pragma once
// What a key family's row must provide for the operations of family_operations.h, stated once as the
// concept KeyFamily: a row that lacks a member fails at its own static_assert, naming the concept and the
// member, rather than deep inside an operation.
//
// A row inherits FamilyDefaults and overrides only the flags where it differs from most families.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/hash.h"
#include "core/party.h"
#include "core/stored_share.h"
#include "core/transport_key.h"
#include "executor/src/operation_frame.h"
#include "executor/src/protocol_handler.h"
#include "executor/src/session_hash.h"
#include "session/executor_handle.h"

namespace keldo::runner {

// The flags, as most families have them.
struct FamilyDefaults {
  // An import waits for both inner tasks even when the share protocol fails.
  static constexpr ProtocolFailure import_failure = ProtocolFailure::AfterBoth;
  // A refresh counts the parties in the room before it agrees a tag.
  static constexpr bool refresh_counts_before_tag = true;
  // A reshare counts the new party set after it has checked the remaining holders, not before.
  static constexpr bool reshare_checks_size_first = false;
  // The family's own key generation refuses t > n: the operations need not refuse it before connecting.
  static constexpr bool guards_threshold = false;
  // The reshare and import handlers send the key themselves (an announcement, an import broadcast); false
  // where the family's share protocols carry it, and then reshare_new_party and import_recipient take no
  // announced value.
  static constexpr bool handlers_send_key = true;
};

template <class F>
using StoredShare = StorableSecretShare<typename F::ShareVariant>;

// Types: ShareVariant (the stored key share), KeyShare (the current share the protocols use), SigningKey,
// Message, Path and Signature (signing), PrivateKey (import), ExportedKey (the extraction's result) and
// ShareProtocolError (the share protocols' error). Values: version, the operation names, the sub-session
// labels and the flags of FamilyDefaults. Functions: current, party_id and counts (of a KeyShare and of a
// SigningKey), hashed_key, stored_key_share, the share protocols refresh, reshare_with_share,
// reshare_new_party, import_one_party, import_importer, import_recipient; derive_for_signing, append_sign,
// sign_handler; offline_extract. Where the handlers send the key: Announced, ImportMessage,
// import_broadcast_label, announcement and import_message. For the online extraction, either the family's
// own extract_handler, or extraction_label, extract and participant_count_error for the tagged, counted
// exchange.
template <class F>
concept KeyFamily =
    requires {
      typename F::ShareVariant;
      typename F::KeyShare;
      typename F::SigningKey;
      typename F::Message;
      typename F::Path;
      typename F::Signature;
      typename F::PrivateKey;
      typename F::ExportedKey;
      typename F::ShareProtocolError;
      { F::version } -> std::convertible_to<ProtocolVersion>;
      { F::sign_name } -> std::convertible_to<OperationName>;
      { F::refresh_name } -> std::convertible_to<OperationName>;
      { F::reshare_name } -> std::convertible_to<OperationName>;
      { F::import_name } -> std::convertible_to<OperationName>;
      { F::extract_name } -> std::convertible_to<OperationName>;
      { F::refresh_transport_label } -> std::convertible_to<std::string_view>;
      { F::reshare_transport_label } -> std::convertible_to<std::string_view>;
      { F::import_transport_label } -> std::convertible_to<std::string_view>;
      { F::refresh_label } -> std::convertible_to<std::string_view>;
      { F::reshare_label } -> std::convertible_to<std::string_view>;
      { F::import_reshare_label } -> std::convertible_to<std::string_view>;
      { F::import_failure } -> std::convertible_to<ProtocolFailure>;
      { F::refresh_counts_before_tag } -> std::convertible_to<bool>;
      { F::reshare_checks_size_first } -> std::convertible_to<bool>;
      { F::guards_threshold } -> std::convertible_to<bool>;
      { F::handlers_send_key } -> std::convertible_to<bool>;
    } &&
    requires(const typename F::ShareVariant& stored, const typename F::KeyShare& share, typename F::KeyShare owned,
             const typename F::SigningKey& key, const typename F::Message& message, const typename F::Path& path,
             const typename F::PrivateKey& private_key, ExecutorHandle handle, std::vector<PartyId> ids,
             NumberOfParties t, Blake3& hash, std::vector<StoredShare<F>> stored_shares) {
      { F::current(stored) } -> std::same_as<Result<typename F::KeyShare, ExecutorError>>;
      { F::party_id(share) } -> std::same_as<PartyId>;
      { F::party_id(key) } -> std::same_as<PartyId>;
      { F::counts(share) } -> std::same_as<std::pair<NumberOfParties, NumberOfParties>>;
      { F::counts(key) } -> std::same_as<std::pair<NumberOfParties, NumberOfParties>>;
      F::hashed_key(share);
      { F::stored_key_share(owned) } -> std::same_as<typename F::ShareVariant>;
      F::refresh(std::move(handle), owned);
      F::reshare_with_share(std::move(handle), owned, ids, t);
      { F::import_one_party(private_key) } -> std::same_as<std::optional<typename F::KeyShare>>;
      F::import_importer(std::move(handle), owned, t);
      { F::derive_for_signing(stored, path) } -> std::same_as<Result<typename F::SigningKey, ExecutorError>>;
      F::append_sign(hash, key, message);
      {
        F::sign_handler(std::move(handle), key, message)
      } -> std::same_as<ProtocolHandlerFuture<typename F::Signature>>;
      {
        F::offline_extract(std::move(stored_shares))
      } -> std::same_as<Result<typename F::ExportedKey, ExecutorError>>;
    } &&
    // The reshare and import handlers' own key round, or the share protocols that carry the key.
    ((bool(F::handlers_send_key) &&
      requires(const typename F::KeyShare& share, ExecutorHandle handle, typename F::Announced announced,
               typename F::ImportMessage imported, NumberOfParties t) {
        { F::import_broadcast_label } -> std::convertible_to<std::string_view>;
        { F::announcement(share) } -> std::convertible_to<typename F::Announced>;
        { F::import_message(share) } -> std::convertible_to<typename F::ImportMessage>;
        F::reshare_new_party(std::move(handle), announced, t);
        F::import_recipient(std::move(handle), imported, t);
      }) ||
     (!bool(F::handlers_send_key) && requires(ExecutorHandle handle, NumberOfParties t) {
       F::reshare_new_party(std::move(handle), t);
       F::import_recipient(std::move(handle), t);
     })) &&
    // The online extraction: the family's own handler, or the parts of the tagged, counted exchange.
    (requires { &F::extract_handler; } ||
     requires(typename F::KeyShare share, ExecutorHandle handle, PartyId recipient, NumberOfParties t) {
       { F::extraction_label } -> std::convertible_to<std::string_view>;
       {
         F::extract(std::move(handle), share, recipient)
       } -> std::same_as<ProtocolHandlerFuture<std::optional<typename F::ExportedKey>>>;
       { F::participant_count_error(t, std::size_t{}) } -> std::same_as<ExecutorError>;
     });

// A family that also makes new keys.
template <class F>
concept KeyGeneratingFamily = KeyFamily<F> && requires(ExecutorHandle handle, NumberOfParties t) {
  { F::keygen_name } -> std::convertible_to<OperationName>;
  F::keygen(std::move(handle), t);
};

}  // namespace keldo::runner
