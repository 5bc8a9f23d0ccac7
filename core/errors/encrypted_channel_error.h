/*
 * Carries the kind of a handshake failure with either the lower error behind it or the id of the
 * party concerned. Objects come from the named factories, which fill the member that display() and
 * debug() later read for that kind.
 */
#pragma once
// EncryptedChannelError: the error of the pairwise Noise handshakes over the relay.

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/errors/noise_error.h"
#include "core/errors/ws_error.h"
#include "core/party.h"

namespace keldo {

class EncryptedChannelError {
 public:
  enum class Kind : std::uint8_t { HandshakeSendFailed, HandshakeReceiveFailed, NoiseFailed, UnknownSender };

  static EncryptedChannelError handshake_send_failed(WsError error);
  static EncryptedChannelError handshake_receive_failed(WsError error);
  static EncryptedChannelError noise_failed(NoiseError error);
  static EncryptedChannelError unknown_sender(PartyId party_id);

  Kind kind() const { return kind_; }
  // Null for NoiseFailed as well as UnknownSender: inner_ can hold either error type, and get_if
  // compares the stored one.
  const WsError* ws_error() const { return inner_ ? inner_->get_if<WsError>() : nullptr; }
  const NoiseError* noise_error() const { return inner_ ? inner_->get_if<NoiseError>() : nullptr; }
  PartyId party_id() const { return party_id_; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return inner_ ? &*inner_ : nullptr; }

 private:
  explicit EncryptedChannelError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;  // the WsError or the NoiseError
  // Set for UnknownSender only; a default value otherwise.
  PartyId party_id_{};
};

}  // namespace keldo
