/*
 * Builds and renders the errors of relay traffic. Each factory fills only the field that belongs
 * to its kind, and display and debug switch on the kind to read that same field. A relay failure
 * is passed through: its text becomes the whole message, and source() continues with the cause
 * below it.
 */
#include "core/errors/ws_error.h"

#include <array>

namespace keldo {
namespace {

// Rows follow WsError::Kind. Timeout has no placeholder, so its duration appears only in debug.
constexpr std::array<VariantText, 6> WS_TEXTS = {{
    {"Transport", "{}"},
    {"SocketClosedTooEarly", "Socket closed too early"},
    {"TooManyUnexpectedMessages", "Too many messages have came from unexpected parties"},
    {"Timeout", "The operation has timed out"},
    {"UnknownClient", "The client {} is unknown"},
    {"UnknownParty", "The party {} is unknown"},
}};

// The reference points into a table with static storage, so the views taken from it below stay
// valid.
const VariantText& row(WsError::Kind kind) { return WS_TEXTS.at(static_cast<std::size_t>(kind)); }

}  // namespace

WsError WsError::transport(RelayError error) {
  WsError e(Kind::Transport);
  // display and debug dereference relay_ for Transport without a test, so this kind must not be
  // set without it.
  e.relay_.emplace(std::move(error));
  return e;
}

WsError WsError::timeout(std::chrono::nanoseconds duration) {
  WsError e(Kind::Timeout);
  e.duration_ = duration;
  return e;
}

WsError WsError::unknown_client(std::uint16_t client_id) {
  WsError e(Kind::UnknownClient);
  e.client_id_ = client_id;
  return e;
}

WsError WsError::unknown_party(PartyId party_id) {
  WsError e(Kind::UnknownParty);
  e.party_id_ = party_id;
  return e;
}

std::string WsError::display() const {
  const std::string_view text = row(kind_).text;
  // The switch names each kind and has no default, so a compiler that checks enum switches can
  // point out a kind added later.
  switch (kind_) {
    case Kind::Transport: return fill_text(text, {relay_->get().display()});
    case Kind::UnknownClient: return fill_text(text, {client_id_debug(client_id_)});
    // Uses the party's debug form even in the display text.
    case Kind::UnknownParty: return fill_text(text, {party_id_.debug()});
    case Kind::SocketClosedTooEarly:
    case Kind::TooManyUnexpectedMessages:
    case Kind::Timeout: break;
  }
  return std::string(text);
}

std::string WsError::debug() const {
  const std::string_view name = row(kind_).name;
  switch (kind_) {
    case Kind::Transport: return debug_tuple(name, {relay_->get().debug()});
    // The one rendering that shows how long the deadline was.
    case Kind::Timeout: return debug_tuple(name, {duration_debug(duration_)});
    case Kind::UnknownClient: return debug_tuple(name, {client_id_debug(client_id_)});
    case Kind::UnknownParty: return debug_tuple(name, {party_id_.debug()});
    case Kind::SocketClosedTooEarly:
    case Kind::TooManyUnexpectedMessages: break;
  }
  return std::string(name);
}

// Returning the RelayError itself would repeat its text, which display already shows. The other
// kinds leave relay_ empty and get nullptr.
const ErrorObject* WsError::source() const { return relay_ ? relay_->get().source() : nullptr; }

}  // namespace keldo
