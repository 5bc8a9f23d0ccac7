#pragma once
// ExecutorError: the one error that every operation returns to its caller. Its display text is the message
// of the JavaScript Error with which the operation's promise is rejected, nothing added or cut: the text of
// its kind, then ", manager error: " and the routing loop's error when the runner attached one.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/bytes.h"
#include "core/errors/communicator_error.h"
#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/errors/protocol_version.h"
#include "core/errors/room_client_error.h"
#include "core/errors/ws_setup_error.h"
#include "core/party.h"
#include "core/result.h"

namespace keldo {

class ExecutorErrorKind {
 public:
  enum class Tag : std::uint8_t {
    RoomCreationFailed,
    WebSocket,
    EndToEndDecryptionFailed,
    ExecutorFailed,
    TaskJoinFailed,
    PartyCountMismatch,
    InvalidDerivation,
    PublicKeyNotInPartyList,
    RelayPluginFailed,
    InvalidPartyCount,
    InsufficientRemainingParties,
    CurrentPartyMissing,
    KeyChaincodeSyncFailed,
    DuplicateSecretShares,
    ExecutorManagerFailed,
    UnexpectedVersion,
    DeprecatedVersion,
    SecretShareTooNew,
    NewFullPrivateKeyFailed,
    InvalidTweak,
    InvalidExportableKeypair,
  };

  // The conversions a lower layer's error takes on its way up. Any error put into an ErrorObject becomes
  // ExecutorFailed.
  ExecutorErrorKind(RoomClientError error);                  // NOLINT(google-explicit-constructor)
  ExecutorErrorKind(WsSetupError error);                     // NOLINT(google-explicit-constructor)
  ExecutorErrorKind(ErrorObject error);                      // NOLINT(google-explicit-constructor)
  ExecutorErrorKind(InvalidNumberOfParties error);           // NOLINT(google-explicit-constructor)
  ExecutorErrorKind(ExportableEd25519KeypairError error);    // NOLINT(google-explicit-constructor)

  // The kinds without a field: EndToEndDecryptionFailed, KeyChaincodeSyncFailed, DuplicateSecretShares,
  // ExecutorManagerFailed, SecretShareTooNew, NewFullPrivateKeyFailed, InvalidTweak. Any other tag is a
  // broken invariant.
  static ExecutorErrorKind of(Tag tag);
  // `description` is the runtime's text of the failed task (see task_panicked_text, task_cancelled_text).
  static ExecutorErrorKind task_join_failed(std::string description);
  static ExecutorErrorKind party_count_mismatch(std::uint16_t expected, std::uint64_t got);
  // `path_text` as made by format_derivation_path or format_junction_path.
  static ExecutorErrorKind invalid_derivation(std::string path_text);
  static ExecutorErrorKind public_key_not_in_party_list(const ByteArray<32>& transport_key);
  // `io_text` is the platform's text of the input/output error.
  static ExecutorErrorKind relay_plugin_failed(std::string io_text);
  static ExecutorErrorKind insufficient_remaining_parties(std::uint64_t remaining, std::uint16_t required);
  static ExecutorErrorKind current_party_missing(const ByteArray<32>& transport_key);
  static ExecutorErrorKind unexpected_version(ProtocolVersion version);
  static ExecutorErrorKind deprecated_version(ProtocolVersion version);

  Tag tag() const { return tag_; }
  // The carried error of RoomCreationFailed, WebSocket, ExecutorFailed, InvalidPartyCount and
  // InvalidExportableKeypair (for ExecutorFailed the ErrorObject itself), else nullptr.
  const ErrorObject* inner() const { return inner_ ? &*inner_ : nullptr; }
  // TaskJoinFailed: the task's description; InvalidDerivation: the path text; RelayPluginFailed: the I/O text.
  const std::string& text() const { return text_; }
  // PartyCountMismatch: expected, got; InsufficientRemainingParties: remaining, required.
  std::uint64_t first() const { return first_; }
  std::uint64_t second() const { return second_; }
  const ByteArray<32>& transport_key() const { return key_; }
  ProtocolVersion version() const { return version_; }

  std::string display() const;
  std::string debug() const;
  // WebSocket and InvalidPartyCount show their error's text alone and name its source; the other carrying
  // kinds name the error they carry.
  const ErrorObject* source() const;

 private:
  explicit ExecutorErrorKind(Tag tag) : tag_(tag) {}

  Tag tag_;
  std::optional<ErrorObject> inner_;
  std::string text_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  ByteArray<32> key_{};
  ProtocolVersion version_ = ProtocolVersion::not_set();
};

// The runtime's description of a task that stopped on a fatal internal error, or that was cancelled, as it
// fills "Failed joining a task: `{}`".
std::string task_panicked_text(std::string_view message);
std::string task_cancelled_text();

class ExecutorError {
 public:
  ExecutorError(ExecutorErrorKind kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)
  // A lower error that converts into a kind becomes an ExecutorError without a manager error.
  template <class E>
    requires(!std::same_as<std::remove_cvref_t<E>, ExecutorError> &&
             !std::same_as<std::remove_cvref_t<E>, ExecutorErrorKind> &&
             std::is_convertible_v<E, ExecutorErrorKind>)
  ExecutorError(E&& error) : kind_(std::forward<E>(error)) {}  // NOLINT(google-explicit-constructor)

  const ExecutorErrorKind& kind() const { return kind_; }
  const std::optional<CommunicatorError>& manager_error() const { return manager_error_; }

  // Attaches the routing loop's error, replacing (and releasing) any that was there.
  void set_manager_error(CommunicatorError error) { manager_error_.emplace(std::move(error)); }
  ExecutorError with_manager_error(CommunicatorError error) && {
    set_manager_error(std::move(error));
    return std::move(*this);
  }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return kind_.source(); }

 private:
  ExecutorErrorKind kind_;
  std::optional<CommunicatorError> manager_error_;
};

// What precedes the routing loop's error in an operation's message.
inline constexpr std::string_view MANAGER_ERROR_SEPARATOR = ", manager error: ";

// A text sink refused what it was given.
struct FormatError {
  std::string display() const { return "an error occurred when formatting an argument"; }
  std::string debug() const { return "Error"; }
};

// Writes the display text of `error` into `sink` (called with successive pieces of text; returns false when
// it could not take one): the kind's text, then the manager-error suffix when there is one. Fails only when
// the sink fails.
template <class Sink>
  requires std::is_invocable_r_v<bool, Sink&, std::string_view>
Result<void, FormatError> fmt_executor_error(const ExecutorError& error, Sink&& sink) {
  if (!sink(std::string_view(error.kind().display()))) return fail(FormatError{});
  if (const auto& manager = error.manager_error()) {
    if (!sink(MANAGER_ERROR_SEPARATOR)) return fail(FormatError{});
    if (!sink(std::string_view(manager->display()))) return fail(FormatError{});
  }
  return {};
}

// The operation's message: the error written into an empty string.
inline std::string executor_error_message(const ExecutorError& error) {
  std::string out;
  (void)fmt_executor_error(error, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

// InvalidDerivation with the path's text: the elements joined by "/", in order, cut as echo_text cuts a value;
// the empty path gives the empty text.
ExecutorErrorKind format_derivation_path(std::span<const std::uint32_t> path);
ExecutorErrorKind format_junction_path(std::span<const std::string> path);

}  // namespace keldo
