#pragma once
// CommunicatorError: the error of the session's routing loop and of the encrypted communicator under it.
// It is also what an operation error shows after ", manager error: ".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/errors/ws_error.h"
#include "core/party.h"

namespace keldo {

class CommunicatorError {
 public:
  enum class Kind : std::uint8_t {
    RelaySendFailed,
    RelayReceiveFailed,
    DecryptionFailed,
    UnknownParty,
    UnexpectedMessage,
    DeliveryTimeout,
    TooManyPendingTags,
    TooManyPendingMessages,
  };

  // How long the routing loop waits for room in a handle's full channel; DeliveryTimeout's text ends with it.
  static constexpr std::chrono::milliseconds DELIVERY_TIMEOUT{100};

  static CommunicatorError relay_send_failed(WsError error);
  static CommunicatorError relay_receive_failed(WsError error);
  static CommunicatorError unknown_party(PartyId party_id);
  // The fieldless kinds: DecryptionFailed, UnexpectedMessage, DeliveryTimeout, TooManyPendingTags,
  // TooManyPendingMessages. Any other kind is a broken invariant.
  static CommunicatorError of(Kind kind);

  Kind kind() const { return kind_; }
  const WsError* ws_error() const { return ws_ ? &ws_->get() : nullptr; }
  PartyId party_id() const { return party_id_; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return ws_ ? &ws_->object() : nullptr; }

 private:
  explicit CommunicatorError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<Boxed<WsError>> ws_;
  PartyId party_id_{};
};

}  // namespace keldo
