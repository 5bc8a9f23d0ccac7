/*
 * Turns a failed operation into text. Each failure is a tag plus the few fields that tag uses, and
 * a constant table supplies its name and message. Factories and converting constructors set the
 * tag and its fields together; display(), debug() and source() later switch on the tag and read
 * those fields, relying on their having been filled. Lower errors sit type-erased in inner_, so
 * their own text and source stay reachable. ExecutorError wraps such a kind with an optional
 * manager error, and the two path helpers build the shortened text that an invalid derivation
 * carries.
 */
#include "core/errors/executor_error.h"

#include <array>

#include "core/base58.h"
#include "core/panic.h"

namespace keldo {
namespace {

using Tag = ExecutorErrorKind::Tag;

// Indexed by the numeric value of Tag, so the rows must stand in the enum's order:
// PartyCountMismatch is 5 and takes the sixth row. A tag inserted in the enum without a row here
// makes kinds report another kind's name and text. The "{}" count of a row must also match the
// arguments display() passes.
constexpr std::array<VariantText, 21> EXECUTOR_TEXTS = {{
    {"RoomCreationFailed", "Failed creating a room: `{}`"},
    {"WebSocket", "{}"},
    {"EndToEndDecryptionFailed",
     "End-to-end decryption failed\n"
     "Hint: This is caused due to mismatched parameters among parties, such as:\n"
     "signature scheme, number of parties, threshold, message to sign, derivation path, BIP340 tweak, keygen IDs, "
     "secret shares from different protocols (incorrect shared public key), or keygen ID for export"},
    {"ExecutorFailed", "Executor Failed: `{}`"},
    {"TaskJoinFailed", "Failed joining a task: `{}`"},
    {"PartyCountMismatch", "Invalid number of parties: expected {}, got {}"},
    {"InvalidDerivation", "The derivation path contains an invalid derivation: `{}`"},
    {"PublicKeyNotInPartyList", "The provided public key(`{}`) doesn't exist in the party list"},
    {"RelayPluginFailed", "Relay plugin Failed: `{}`"},
    {"InvalidPartyCount", "{}"},
    {"InsufficientRemainingParties", "Insufficient number of remaining parties for reshare: `{}`, need at least `{}`"},
    {"CurrentPartyMissing", "Current party missing in remaining parties, transport key: `{}`"},
    {"KeyChaincodeSyncFailed", "Public key and chaincode synchronization failed"},
    {"DuplicateSecretShares", "Duplicate secret shares, some of the secret shares provided are the same share."},
    {"ExecutorManagerFailed", "The executor manager failed"},
    {"UnexpectedVersion", "Received an unexpected version: {}"},
    {"DeprecatedVersion", "Another party uses a deprecated version: {}"},
    {"SecretShareTooNew", "The secret share is too new for this version"},
    {"NewFullPrivateKeyFailed", "Received an error from new_full_private_key"},
    {"InvalidTweak",
     "The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))"},
    {"InvalidExportableKeypair", "The given ExportableEd25519 keypair is invalid: {}"},
}};

const VariantText& row(Tag tag) { return EXECUTOR_TEXTS.at(static_cast<std::size_t>(tag)); }

}  // namespace

// The converting constructors fill inner_ along with the tag. display() and debug() dereference
// inner_ for these five tags without a check, so a new carrying kind needs a constructor that does
// the same.
ExecutorErrorKind::ExecutorErrorKind(RoomClientError error) : tag_(Tag::RoomCreationFailed) {
  inner_.emplace(std::move(error));
}
ExecutorErrorKind::ExecutorErrorKind(WsSetupError error) : tag_(Tag::WebSocket) { inner_.emplace(std::move(error)); }
ExecutorErrorKind::ExecutorErrorKind(ErrorObject error) : tag_(Tag::ExecutorFailed) { inner_.emplace(std::move(error)); }
ExecutorErrorKind::ExecutorErrorKind(InvalidNumberOfParties error) : tag_(Tag::InvalidPartyCount) {
  inner_.emplace(error);
}
ExecutorErrorKind::ExecutorErrorKind(ExportableEd25519KeypairError error) : tag_(Tag::InvalidExportableKeypair) {
  inner_.emplace(error);
}

ExecutorErrorKind ExecutorErrorKind::of(Tag tag) {
  // Tags whose message needs a value are refused. ExecutorFailed made here would have an empty
  // inner_, which display() would then dereference; PartyCountMismatch would report 0 and 0 as if
  // they had been counted.
  switch (tag) {
    case Tag::EndToEndDecryptionFailed:
    case Tag::KeyChaincodeSyncFailed:
    case Tag::DuplicateSecretShares:
    case Tag::ExecutorManagerFailed:
    case Tag::SecretShareTooNew:
    case Tag::NewFullPrivateKeyFailed:
    case Tag::InvalidTweak:
      return ExecutorErrorKind(tag);
    default:
      break;
  }
  // No return follows, so this counts on panic() not coming back.
  panic("ExecutorErrorKind needs its field! Bug!");
}

ExecutorErrorKind ExecutorErrorKind::task_join_failed(std::string description) {
  ExecutorErrorKind k(Tag::TaskJoinFailed);
  k.text_ = std::move(description);
  return k;
}

ExecutorErrorKind ExecutorErrorKind::party_count_mismatch(std::uint16_t expected, std::uint64_t got) {
  ExecutorErrorKind k(Tag::PartyCountMismatch);
  // The required count goes first and the actual one second; insufficient_remaining_parties stores
  // the actual count first. Each order follows the placeholders of its table row.
  k.first_ = expected;
  k.second_ = got;
  return k;
}

ExecutorErrorKind ExecutorErrorKind::invalid_derivation(std::string path_text) {
  ExecutorErrorKind k(Tag::InvalidDerivation);
  k.text_ = std::move(path_text);
  return k;
}

ExecutorErrorKind ExecutorErrorKind::public_key_not_in_party_list(const ByteArray<32>& transport_key) {
  ExecutorErrorKind k(Tag::PublicKeyNotInPartyList);
  k.key_ = transport_key;
  return k;
}

ExecutorErrorKind ExecutorErrorKind::relay_plugin_failed(std::string io_text) {
  ExecutorErrorKind k(Tag::RelayPluginFailed);
  k.text_ = std::move(io_text);
  return k;
}

ExecutorErrorKind ExecutorErrorKind::insufficient_remaining_parties(std::uint64_t remaining, std::uint16_t required) {
  ExecutorErrorKind k(Tag::InsufficientRemainingParties);
  k.first_ = remaining;
  k.second_ = required;
  return k;
}

ExecutorErrorKind ExecutorErrorKind::current_party_missing(const ByteArray<32>& transport_key) {
  ExecutorErrorKind k(Tag::CurrentPartyMissing);
  k.key_ = transport_key;
  return k;
}

ExecutorErrorKind ExecutorErrorKind::unexpected_version(ProtocolVersion version) {
  ExecutorErrorKind k(Tag::UnexpectedVersion);
  k.version_ = version;
  return k;
}

ExecutorErrorKind ExecutorErrorKind::deprecated_version(ProtocolVersion version) {
  ExecutorErrorKind k(Tag::DeprecatedVersion);
  k.version_ = version;
  return k;
}

std::string ExecutorErrorKind::display() const {
  const std::string_view text = row(tag_).text;
  switch (tag_) {
    case Tag::RoomCreationFailed:
    case Tag::WebSocket:
    case Tag::ExecutorFailed:
    case Tag::InvalidPartyCount:
    case Tag::InvalidExportableKeypair:
      return fill_text(text, {inner_->display()});
    case Tag::TaskJoinFailed:
    case Tag::InvalidDerivation:
    case Tag::RelayPluginFailed:
      return fill_text(text, {text_});
    case Tag::PartyCountMismatch:
    case Tag::InsufficientRemainingParties:
      // The strings made in the braces are temporaries seen through string_view. They live until
      // the end of this statement, which is long enough for fill_text to build its result; a list
      // stored in a variable beforehand would hold dangling views.
      return fill_text(text, {std::to_string(first_), std::to_string(second_)});
    case Tag::PublicKeyNotInPartyList:
    case Tag::CurrentPartyMissing:
      return fill_text(text, {base58_encode(key_)});
    case Tag::UnexpectedVersion:
    case Tag::DeprecatedVersion:
      return fill_text(text, {version_.text()});
    // Without a default, a compiler that warns about unhandled enumerators can point out a new tag
    // here; debug() has a default and would print just the name.
    case Tag::EndToEndDecryptionFailed:
    case Tag::KeyChaincodeSyncFailed:
    case Tag::DuplicateSecretShares:
    case Tag::ExecutorManagerFailed:
    case Tag::SecretShareTooNew:
    case Tag::NewFullPrivateKeyFailed:
    case Tag::InvalidTweak:
      break;
  }
  return std::string(text);
}

std::string ExecutorErrorKind::debug() const {
  const std::string_view name = row(tag_).name;
  switch (tag_) {
    case Tag::RoomCreationFailed:
    case Tag::WebSocket:
    case Tag::ExecutorFailed:
    case Tag::InvalidPartyCount:
    case Tag::InvalidExportableKeypair:
      return debug_tuple(name, {inner_->debug()});
    case Tag::TaskJoinFailed:
    case Tag::InvalidDerivation:
    case Tag::RelayPluginFailed:
      return debug_tuple(name, {string_debug(text_)});
    case Tag::PartyCountMismatch:
      return debug_struct(name, {{"expected", std::to_string(first_)}, {"got", std::to_string(second_)}});
    case Tag::InsufficientRemainingParties:
      return debug_struct(name, {{"remaining", std::to_string(first_)}, {"required", std::to_string(second_)}});
    case Tag::PublicKeyNotInPartyList:
    case Tag::CurrentPartyMissing:
      return debug_tuple(name, {bytes_debug(key_)});
    case Tag::UnexpectedVersion:
    case Tag::DeprecatedVersion:
      return debug_tuple(name, {version_.text()});
    default:
      break;
  }
  return std::string(name);
}

const ErrorObject* ExecutorErrorKind::source() const {
  if (!inner_) return nullptr;
  // The message of these two kinds is nothing but the carried error's text, so naming that error
  // as the source would make a walk along the chain meet the same text twice. Its own source,
  // possibly null, is given instead.
  if (tag_ == Tag::WebSocket || tag_ == Tag::InvalidPartyCount) return inner_->source();
  // Points into this object, so the result must not outlive it.
  return &*inner_;
}

// Quoting escapes line breaks, so the message stays on one line: boom gives task panicked with
// message "boom".
std::string task_panicked_text(std::string_view message) { return "task panicked with message " + string_debug(message); }
std::string task_cancelled_text() { return "task was cancelled"; }

std::string ExecutorError::display() const { return executor_error_message(*this); }

std::string ExecutorError::debug() const {
  return debug_struct("ExecutorError",
                      {{"kind", kind_.debug()},
                       {"manager_error", manager_error_ ? debug_tuple("Some", {manager_error_->debug()}) : "None"}});
}

// The path's echo stops growing once its cut is decided: a path of a million elements costs no more than a short one.
ExecutorErrorKind format_derivation_path(std::span<const std::uint32_t> path) {
  // Indices print in plain decimal: 44, 0, 7 gives 44/0/7. In a path of zeros, n elements make 2n
  // - 1 characters, so the 33rd brings the count to 65, past ECHO_LIMIT; full() turns true and
  // later elements are not read.
  EchoText text;
  for (std::size_t i = 0; i < path.size() && !text.full(); ++i) {
    if (i != 0) text.append("/");
    text.append(std::to_string(path[i]));
  }
  return ExecutorErrorKind::invalid_derivation(std::move(text).take());
}

ExecutorErrorKind format_junction_path(std::span<const std::string> path) {
  // full() is tested between elements, so one very long element is still handed to append() whole,
  // and EchoText does the cutting.
  EchoText text;
  for (std::size_t i = 0; i < path.size() && !text.full(); ++i) {
    if (i != 0) text.append("/");
    text.append(path[i]);
  }
  return ExecutorErrorKind::invalid_derivation(std::move(text).take());
}

}  // namespace keldo
