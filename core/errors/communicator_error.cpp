/*
 * Builds the routing errors and renders them as caller text or diagnostics. Each factory stores
 * the kind together with the field that kind needs; rendering later picks a table row by kind and
 * fills its placeholder from that field. The renderers read the field without testing for it, so
 * they depend on the factories having set it.
 */
#include "core/errors/communicator_error.h"

#include <array>

#include "core/panic.h"

namespace keldo {
namespace {

// Indexed by the value of Kind, so a new kind needs its row at the same position.
constexpr std::array<VariantText, 8> COMMUNICATOR_TEXTS = {{
    {"RelaySendFailed", "Error while sending: `{}`"},
    {"RelayReceiveFailed", "Error while receiving: `{}`"},
    {"DecryptionFailed", "Failed to decrypt message"},
    {"UnknownParty", "Failed to encrypt message, unknown party: {}"},
    {"UnexpectedMessage", "Received an unexpected message from the communicator"},
    {"DeliveryTimeout", "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: {}"},
    {"TooManyPendingTags", "Too many pending messages with unregistered UC tag"},
    {"TooManyPendingMessages", "Too many pending messages for a single unregistered UC tag"},
}};

const VariantText& row(CommunicatorError::Kind kind) { return COMMUNICATOR_TEXTS.at(static_cast<std::size_t>(kind)); }

}  // namespace

CommunicatorError CommunicatorError::relay_send_failed(WsError error) {
  CommunicatorError e(Kind::RelaySendFailed);
  e.ws_.emplace(std::move(error));
  return e;
}

CommunicatorError CommunicatorError::relay_receive_failed(WsError error) {
  CommunicatorError e(Kind::RelayReceiveFailed);
  e.ws_.emplace(std::move(error));
  return e;
}

CommunicatorError CommunicatorError::unknown_party(PartyId party_id) {
  CommunicatorError e(Kind::UnknownParty);
  e.party_id_ = party_id;
  return e;
}

// Panics for the three kinds that carry a WsError or a party: display() and debug() would
// otherwise dereference an empty ws_ or show a default party.
CommunicatorError CommunicatorError::of(Kind kind) {
  switch (kind) {
    case Kind::RelaySendFailed:
    case Kind::RelayReceiveFailed:
    case Kind::UnknownParty:
      panic("CommunicatorError kind needs its field! Bug!");
    case Kind::DecryptionFailed:
    case Kind::UnexpectedMessage:
    case Kind::DeliveryTimeout:
    case Kind::TooManyPendingTags:
    case Kind::TooManyPendingMessages:
      break;
  }
  return CommunicatorError(kind);
}

std::string CommunicatorError::display() const {
  const std::string_view text = row(kind_).text;
  switch (kind_) {
    case Kind::RelaySendFailed:
    case Kind::RelayReceiveFailed: return fill_text(text, {ws_->get().display()});
    case Kind::UnknownParty: return fill_text(text, {to_string(party_id_)});
    // The time is the constant, not a stored field: 100 ms is 100'000'000 ns, which duration_debug
    // writes as "100ms".
    case Kind::DeliveryTimeout: return fill_text(text, {duration_debug(DELIVERY_TIMEOUT)});
    case Kind::DecryptionFailed:
    case Kind::UnexpectedMessage:
    case Kind::TooManyPendingTags:
    case Kind::TooManyPendingMessages: break;
  }
  return std::string(text);
}

std::string CommunicatorError::debug() const {
  const std::string_view name = row(kind_).name;
  switch (kind_) {
    case Kind::RelaySendFailed:
    case Kind::RelayReceiveFailed: return debug_tuple(name, {ws_->get().debug()});
    case Kind::UnknownParty: return debug_tuple(name, {party_id_.debug()});
    // DeliveryTimeout ends here too: its time is in the display text only, so its diagnostic is
    // the bare name.
    default: break;
  }
  return std::string(name);
}

}  // namespace keldo
