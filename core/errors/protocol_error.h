#pragma once
// The errors that every protocol layer shares:
// - ProtocolError<E>: a protocol step's own error E, a party caught sending malicious data, or a
//   communication failure;
// - InfraError: the errors of the infrastructure's own steps (broadcast with an echo check);
// - ReconstructionError: the errors of rebuilding a secret from shares.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/compact_encoding.h"
#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/party.h"

namespace keldo {

// Texts of the two variants that ProtocolError adds to every E.
inline constexpr VariantText PROTOCOL_MALICIOUS_TEXT = {"ReceivedMaliciousdData", "Received malicious data from {}"};
inline constexpr VariantText PROTOCOL_COMMUNICATION_TEXT = {"CommunicationError", "Communication Error: `{}`"};

template <DisplayError E>
class ProtocolError {
 public:
  enum class Kind : std::uint8_t { Inner, ReceivedMaliciousdData, CommunicationError };

  // A value of E becomes Inner; any communication failure becomes CommunicationError.
  ProtocolError(E inner) : kind_(Kind::Inner), inner_(std::move(inner)) {}  // NOLINT(google-explicit-constructor)
  ProtocolError(ErrorObject communication)  // NOLINT(google-explicit-constructor)
      : kind_(Kind::CommunicationError), communication_(std::move(communication)) {}

  static ProtocolError received_malicious_data(PartyId from) {
    ProtocolError e(Kind::ReceivedMaliciousdData);
    e.from_ = from;
    return e;
  }
  static ProtocolError communication(ErrorObject error) { return ProtocolError(std::move(error)); }

  Kind kind() const { return kind_; }
  const E* inner() const { return inner_ ? &*inner_ : nullptr; }
  PartyId from() const { return from_; }
  const ErrorObject* communication_error() const { return communication_ ? &*communication_ : nullptr; }

  std::string display() const {
    switch (kind_) {
      case Kind::Inner: return inner_->display();
      case Kind::ReceivedMaliciousdData: return fill_text(PROTOCOL_MALICIOUS_TEXT.text, {to_string(from_)});
      case Kind::CommunicationError: return fill_text(PROTOCOL_COMMUNICATION_TEXT.text, {communication_->display()});
    }
    return {};
  }
  std::string debug() const {
    switch (kind_) {
      case Kind::Inner: return debug_tuple("Inner", {inner_->debug()});
      case Kind::ReceivedMaliciousdData:
        return debug_struct(PROTOCOL_MALICIOUS_TEXT.name, {{"from", from_.debug()}});
      case Kind::CommunicationError: return debug_tuple(PROTOCOL_COMMUNICATION_TEXT.name, {communication_->debug()});
    }
    return {};
  }
  // Inner names no source; CommunicationError names the failure it carries.
  const ErrorObject* source() const { return communication_ ? &*communication_ : nullptr; }

 private:
  explicit ProtocolError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<E> inner_;
  PartyId from_{};
  std::optional<ErrorObject> communication_;
};

class InfraError {
 public:
  enum class Kind : std::uint8_t { Communication, CheatingDetected, SerializationError, NoSuchParty };

  static InfraError communication(ErrorObject error);
  static InfraError cheating_detected() { return InfraError(Kind::CheatingDetected); }
  static InfraError serialization_error(SerializeError error);
  static InfraError no_such_party(PartyId party_id);

  Kind kind() const { return kind_; }
  const ErrorObject* communication_error() const { return kind_ == Kind::Communication ? &*inner_ : nullptr; }
  const SerializeError* serialize_error() const {
    return kind_ == Kind::SerializationError ? inner_->get_if<SerializeError>() : nullptr;
  }
  PartyId party_id() const { return party_id_; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return inner_ ? &*inner_ : nullptr; }

 private:
  explicit InfraError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;  // the communication failure or the SerializeError
  PartyId party_id_{};
};

struct ReconstructionError {
  enum class Kind : std::uint8_t { SharesMismatch, InsufficientShares, RepeatedShares, ReconstructionFailed };
  Kind kind = Kind::SharesMismatch;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ReconstructionError&, const ReconstructionError&) = default;
};

// The offline combination of exportable Ed25519 shares reports the same type under this name.
using ReconstructError = ReconstructionError;

}  // namespace keldo
