#pragma once
// The errors of the verifiable secret sharing over secp256k1:
// - VssError: dealing to and receiving from one dealer;
// - VssRoundError: the whole round (metadata agreement and the sum check included).

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/errors/protocol_error.h"
#include "core/party.h"

namespace keldo {

class VssError {
 public:
  enum class Kind : std::uint8_t { InvalidThreshold, BroadcastError, CommunicationError, ShareNotOnBroadcastPolynomial };

  // The threshold t that exceeds the sub-session's party count.
  static VssError invalid_threshold(NumberOfParties threshold);
  static VssError broadcast_error(InfraError error);
  static VssError communication(ErrorObject error);
  static VssError share_not_on_broadcast_polynomial() { return VssError(Kind::ShareNotOnBroadcastPolynomial); }

  Kind kind() const { return kind_; }
  NumberOfParties threshold() const { return threshold_; }
  const InfraError* infra_error() const { return inner_ ? inner_->get_if<InfraError>() : nullptr; }
  const ErrorObject* communication_error() const { return kind_ == Kind::CommunicationError ? &*inner_ : nullptr; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return inner_ ? &*inner_ : nullptr; }

 private:
  explicit VssError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;  // the InfraError or the communication failure
  NumberOfParties threshold_{};
};

class VssRoundError {
 public:
  enum class Kind : std::uint8_t { BroadcastError, VssError, MissingOrIncorrectMetadata, ReceivedInconsistentShares };

  static VssRoundError broadcast_error(InfraError error);
  static VssRoundError vss_error(VssError error);
  static VssRoundError missing_or_incorrect_metadata() { return VssRoundError(Kind::MissingOrIncorrectMetadata); }
  static VssRoundError received_inconsistent_shares() { return VssRoundError(Kind::ReceivedInconsistentShares); }

  Kind kind() const { return kind_; }
  const InfraError* infra_error() const { return inner_ ? inner_->get_if<InfraError>() : nullptr; }
  const keldo::VssError* vss() const { return inner_ ? inner_->get_if<keldo::VssError>() : nullptr; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return inner_ ? &*inner_ : nullptr; }

 private:
  explicit VssRoundError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;  // the InfraError or the VssError
};

}  // namespace keldo
