#pragma once
// WsSetupError: the error of connecting to the relay and setting up the room (the connection, the room
// list, the pairwise handshakes, the check of the relay's keys). An operation error shows its text alone.

#include <cstdint>
#include <optional>
#include <string>

#include "core/compact_encoding.h"
#include "core/errors/encrypted_channel_error.h"
#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/errors/relay_error.h"

namespace keldo {

class WsSetupError {
 public:
  enum class Kind : std::uint8_t {
    SocketClosedTooEarly,
    ReceivedMessageFromSelf,
    Transport,
    Deserialization,
    Handshake,
    Timeout,
    PublicKeyMismatch,
  };

  static WsSetupError socket_closed_too_early() { return WsSetupError(Kind::SocketClosedTooEarly); }
  static WsSetupError received_message_from_self() { return WsSetupError(Kind::ReceivedMessageFromSelf); }
  // The last connection attempt's failure, with the WebSocket client's text.
  static WsSetupError transport(PlatformError client_error);
  // The first read from the relay gave a RelayError.
  static WsSetupError transport(RelayError error);
  static WsSetupError deserialization(DeserializeError error);
  static WsSetupError handshake(EncryptedChannelError error);
  static WsSetupError timeout() { return WsSetupError(Kind::Timeout); }
  static WsSetupError public_key_mismatch() { return WsSetupError(Kind::PublicKeyMismatch); }

  Kind kind() const { return kind_; }
  // The carried error of Transport, Deserialization and Handshake, else nullptr.
  const ErrorObject* inner() const { return inner_ ? &*inner_ : nullptr; }

  std::string display() const;
  std::string debug() const;
  // Transport shows the carried error's text alone and names that error's source; Deserialization and
  // Handshake name the error they carry.
  const ErrorObject* source() const;

 private:
  explicit WsSetupError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;
};

}  // namespace keldo
