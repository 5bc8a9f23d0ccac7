#pragma once
// WsError: the error of the traffic on the relay socket once the room is set up (sending, flushing,
// closing, reading a frame, mapping a frame's client to a party).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/errors/relay_error.h"
#include "core/party.h"

namespace keldo {

class WsError {
 public:
  enum class Kind : std::uint8_t {
    Transport,
    SocketClosedTooEarly,
    TooManyUnexpectedMessages,
    Timeout,
    UnknownClient,
    UnknownParty,
  };

  // Fieldless kinds: SocketClosedTooEarly, TooManyUnexpectedMessages.
  static WsError socket_closed_too_early() { return WsError(Kind::SocketClosedTooEarly); }
  static WsError too_many_unexpected_messages() { return WsError(Kind::TooManyUnexpectedMessages); }
  static WsError transport(RelayError error);
  // `duration` is the relay socket's deadline duration in force; it is kept but not shown in the text.
  static WsError timeout(std::chrono::nanoseconds duration);
  static WsError unknown_client(std::uint16_t client_id);
  static WsError unknown_party(PartyId party_id);

  Kind kind() const { return kind_; }
  const RelayError* relay_error() const { return relay_ ? &relay_->get() : nullptr; }
  std::chrono::nanoseconds duration() const { return duration_; }
  // The relay ClientId of UnknownClient.
  std::uint16_t client_id() const { return client_id_; }
  PartyId party_id() const { return party_id_; }

  std::string display() const;
  std::string debug() const;
  // Transport shows its RelayError's text alone and names that error's source.
  const ErrorObject* source() const;

 private:
  explicit WsError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<Boxed<RelayError>> relay_;
  std::chrono::nanoseconds duration_{0};
  std::uint16_t client_id_ = 0;
  PartyId party_id_{};
};

}  // namespace keldo
