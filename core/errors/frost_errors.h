/*
 * An error here is a kind plus payload members that keep their defaults unless the factory for
 * that kind fills them; InvalidSignature alone has neither. The constructors that take a kind are
 * private, so outside code goes through the static factories, which keep kind and payload in
 * agreement. A nested error is held as a type-erased ErrorObject in an optional, and the typed
 * accessors recover it or give nullptr. Callers test kind() first, then read the payload, or use
 * display() and debug() for text and source() to follow the chain of causes. The returned pointers
 * refer into the error itself, so they must not outlive it.
 */
#pragma once
// The errors of the FROST protocols (key generation, refresh/reshare/import, signing, full-key extraction
// over Ed25519, Ristretto255 and BIP-340) and of the exportable Ed25519 key. Most travel as the E of
// ProtocolError<E>. A variant name has the same text in every type here.

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/errors/protocol_error.h"
#include "core/errors/vss_error.h"
#include "core/party.h"

namespace keldo {

// FROST key generation.
class DkgError {
 public:
  enum class Kind : std::uint8_t { ReceivedMaliciousdData, IncorrectNumberOfMessages, IncorrectNumberOfCommitments };

  static DkgError received_malicious_data(PartyId from);
  static DkgError incorrect_number_of_messages() { return DkgError(Kind::IncorrectNumberOfMessages); }
  static DkgError incorrect_number_of_commitments() { return DkgError(Kind::IncorrectNumberOfCommitments); }

  // Check kind() before using from(): the two message-count factories leave from_ at its default
  // PartyId, which accuses nobody.
  Kind kind() const { return kind_; }
  PartyId from() const { return from_; }

  std::string display() const;
  std::string debug() const;
  // Compares kind_ and from_, so two malicious-data errors that blame different parties are not
  // equal.
  friend bool operator==(const DkgError&, const DkgError&) = default;

 private:
  explicit DkgError(Kind kind) : kind_(kind) {}

  Kind kind_;
  PartyId from_{};
};

// The two forms of the FROST refresh error: sr25519 has variants 0 to 5, Ed25519 also InfraReshareError.
enum class FrostRefreshForm : std::uint8_t { Ed25519, Sr25519 };

namespace detail {
// Both forms of the template call these two functions. Kind is a separate enum in each form, so it
// arrives as its number, and the threshold as a plain integer. `inner` is null unless the error
// carries another one, and is only lent for the call.
std::string frost_refresh_display(std::uint8_t kind, std::uint64_t participating, std::uint16_t required,
                                  PartyId from, const ErrorObject* inner);
std::string frost_refresh_debug(std::uint8_t kind, std::uint64_t participating, std::uint16_t required, PartyId from,
                                const ErrorObject* inner);
}  // namespace detail

// FROST refresh, reshare and import.
template <FrostRefreshForm Form>
class BasicFrostRefreshError {
 public:
  // The order is significant: display() and debug() hand the number of the kind to the detail
  // functions, which see only a byte. Inserting or moving a variant changes what that byte means
  // there.
  enum class Kind : std::uint8_t {
    ReceivedMaliciousdData,
    IncorrectNumberOfMessages,
    IncorrectNumberOfCommitments,
    RefreshIsNotOfSameSecret,
    NotEnoughPartiesForRefresh,
    InvalidNumberOfParties,
    InfraReshareError,  // Ed25519 form only
  };

  static BasicFrostRefreshError received_malicious_data(PartyId from) {
    BasicFrostRefreshError e(Kind::ReceivedMaliciousdData);
    e.from_ = from;
    return e;
  }
  static BasicFrostRefreshError incorrect_number_of_messages() { return BasicFrostRefreshError(Kind::IncorrectNumberOfMessages); }
  static BasicFrostRefreshError incorrect_number_of_commitments() {
    return BasicFrostRefreshError(Kind::IncorrectNumberOfCommitments);
  }
  static BasicFrostRefreshError refresh_is_not_of_same_secret() { return BasicFrostRefreshError(Kind::RefreshIsNotOfSameSecret); }
  // `participating` parties take part; the threshold `required` needs more.
  static BasicFrostRefreshError not_enough_parties_for_refresh(std::uint64_t participating, NumberOfParties required) {
    // With 2 parties taking part and a threshold of 3, participating_ becomes 2 and required_
    // becomes 3; from_ and inner_ stay at their defaults.
    BasicFrostRefreshError e(Kind::NotEnoughPartiesForRefresh);
    e.participating_ = participating;
    e.required_ = required;
    return e;
  }
  static BasicFrostRefreshError invalid_number_of_parties(InvalidNumberOfParties error) {
    BasicFrostRefreshError e(Kind::InvalidNumberOfParties);
    // The concrete type is erased here; invalid_number_of_parties_error() gets it back by asking
    // for exactly this type.
    e.inner_.emplace(error);
    return e;
  }
  // The enumerator exists in both forms, but the constraint makes this factory callable only in
  // the Ed25519 form, so an sr25519 caller fails at compile time.
  static BasicFrostRefreshError infra_reshare_error(VssRoundError error)
    requires(Form == FrostRefreshForm::Ed25519)
  {
    BasicFrostRefreshError e(Kind::InfraReshareError);
    e.inner_.emplace(std::move(error));
    return e;
  }

  Kind kind() const { return kind_; }
  PartyId from() const { return from_; }
  // Zero here and a default required() mean nothing by themselves; both numbers belong to
  // NotEnoughPartiesForRefresh.
  std::uint64_t participating() const { return participating_; }
  NumberOfParties required() const { return required_; }
  // Gives nullptr both when nothing is carried and when the carried error is a VssRoundError, so
  // it can be called for any kind.
  const InvalidNumberOfParties* invalid_number_of_parties_error() const {
    return inner_ ? inner_->template get_if<InvalidNumberOfParties>() : nullptr;
  }
  const VssRoundError* vss_round_error() const { return inner_ ? inner_->template get_if<VssRoundError>() : nullptr; }

  std::string display() const {
    return detail::frost_refresh_display(static_cast<std::uint8_t>(kind_), participating_, required_.value(), from_,
                                         inner_ ? &*inner_ : nullptr);
  }
  std::string debug() const {
    return detail::frost_refresh_debug(static_cast<std::uint8_t>(kind_), participating_, required_.value(), from_,
                                       inner_ ? &*inner_ : nullptr);
  }
  // InfraReshareError is transparent: it names the source of the VssRoundError it carries.
  const ErrorObject* source() const {
    // Kinds 0 to 4 carry nothing and stop here, before the empty optional could be dereferenced.
    // InvalidNumberOfParties (5) returns the carried error itself, while InfraReshareError (6)
    // skips one level, so a walk along the chain does not meet the VssRoundError as a separate
    // step.
    if (!inner_) return nullptr;
    return kind_ == Kind::InfraReshareError ? inner_->source() : &*inner_;
  }

 private:
  explicit BasicFrostRefreshError(Kind kind) : kind_(kind) {}

  Kind kind_;
  PartyId from_{};
  std::uint64_t participating_ = 0;
  NumberOfParties required_{};
  // Empty for the kinds without a nested error. One slot serves both types, since a value has only
  // one kind.
  std::optional<ErrorObject> inner_;  // the InvalidNumberOfParties or the VssRoundError
};

using FrostRefreshError = BasicFrostRefreshError<FrostRefreshForm::Ed25519>;
using Sr25519FrostRefreshError = BasicFrostRefreshError<FrostRefreshForm::Sr25519>;

// FROST full-key extraction (online inside ProtocolError, offline directly).
class FrostExtractError {
 public:
  enum class Kind : std::uint8_t {
    ReceivedMaliciousdData,
    IncorrectNumberOfMessages,
    IncorrectNumberOfCommitments,
    InvalidVSSPublicPoint,
    ReceivedInvalidPrivateKey,
    InvalidAmountOfSecretSharesForRecovery,
    IncompatibleSecretShares,
  };

  static FrostExtractError received_malicious_data(PartyId from);
  // Sets no payload. The malicious-data and share-count kinds have factories of their own because
  // they carry fields.
  static FrostExtractError of(Kind kind);  // the fieldless kinds
  static FrostExtractError invalid_amount_of_secret_shares_for_recovery(NumberOfParties threshold, std::uint64_t found);

  Kind kind() const { return kind_; }
  PartyId from() const { return from_; }
  // threshold() and found() belong to InvalidAmountOfSecretSharesForRecovery; found_ starts at 0,
  // so a zero alone does not show that no shares were found.
  NumberOfParties threshold() const { return threshold_; }
  std::uint64_t found() const { return found_; }

  std::string display() const;
  std::string debug() const;
  // All four members take part, so the same kind with a different party, threshold or count
  // compares unequal.
  friend bool operator==(const FrostExtractError&, const FrostExtractError&) = default;

 private:
  explicit FrostExtractError(Kind kind) : kind_(kind) {}

  Kind kind_;
  PartyId from_{};
  NumberOfParties threshold_{};
  std::uint64_t found_ = 0;
};

// The aggregated signature of a FROST signing run did not verify (Ed25519, exportable Ed25519, sr25519).
struct InvalidSignature {
  std::string display() const;
  std::string debug() const;
  // There are no members to compare, so two values are always equal.
  friend bool operator==(const InvalidSignature&, const InvalidSignature&) = default;
};

// FROST signing of BIP-340 signatures.
class Bip340SignError {
 public:
  // The last two kinds have the names that ProtocolError adds to an E, so this type can report a
  // cheating party or a failed channel without that wrapper.
  enum class Kind : std::uint8_t { InvalidSignature, ReceivedMaliciousdData, CommunicationError };

  static Bip340SignError invalid_signature() { return Bip340SignError(Kind::InvalidSignature); }
  static Bip340SignError received_malicious_data(PartyId from);
  static Bip340SignError communication(ErrorObject error);

  Kind kind() const { return kind_; }
  PartyId from() const { return from_; }
  // Null unless a communication failure is stored; source() returns the same pointer, so the chain
  // continues at that failure.
  const ErrorObject* communication_error() const { return inner_ ? &*inner_ : nullptr; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return communication_error(); }

 private:
  explicit Bip340SignError(Kind kind) : kind_(kind) {}

  Kind kind_;
  PartyId from_{};
  std::optional<ErrorObject> inner_;
};

// Sampling, receiving, refreshing, resharing and importing an exportable Ed25519 key.
class ExportableKeyError {
 public:
  enum class Kind : std::uint8_t {
    ReshareError,
    ThresholdGreaterThanParties,
    InsufficientShares,
    SharesMismatch,
    ReconstructionFailed,
    BroadcastError,
    PartiesInvalid,
  };

  // Takes the Ed25519 form of the refresh error. The sr25519 form is a different type, and neither
  // this factory nor frost_refresh_error() accepts it.
  static ExportableKeyError reshare_error(FrostRefreshError error);
  // Keeps both numbers for the report, for example a threshold of 4 with 3 parties.
  static ExportableKeyError threshold_greater_than_parties(NumberOfParties threshold, NumberOfParties parties);
  static ExportableKeyError insufficient_shares() { return ExportableKeyError(Kind::InsufficientShares); }
  static ExportableKeyError shares_mismatch() { return ExportableKeyError(Kind::SharesMismatch); }
  static ExportableKeyError reconstruction_failed() { return ExportableKeyError(Kind::ReconstructionFailed); }
  static ExportableKeyError broadcast_error(InfraError error);
  static ExportableKeyError parties_invalid() { return ExportableKeyError(Kind::PartiesInvalid); }

  Kind kind() const { return kind_; }
  NumberOfParties threshold() const { return threshold_; }
  NumberOfParties parties() const { return parties_; }
  // At most one of this accessor and infra_error() is non-null, because both look into the same
  // slot for different types.
  const FrostRefreshError* frost_refresh_error() const { return inner_ ? inner_->get_if<FrostRefreshError>() : nullptr; }
  const InfraError* infra_error() const { return inner_ ? inner_->get_if<InfraError>() : nullptr; }

  std::string display() const;
  std::string debug() const;
  // Names the direct cause. For a reshare error that holds InfraReshareError, the next step is the
  // FrostRefreshError, whose own source() then passes over the VssRoundError.
  const ErrorObject* source() const { return inner_ ? &*inner_ : nullptr; }

 private:
  explicit ExportableKeyError(Kind kind) : kind_(kind) {}

  Kind kind_;
  NumberOfParties threshold_{};
  NumberOfParties parties_{};
  std::optional<ErrorObject> inner_;  // the FrostRefreshError or the InfraError
};

}  // namespace keldo
