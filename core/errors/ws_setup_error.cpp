/*
 * Builds and renders the errors of joining a relay room. All kinds share one optional carried
 * error, so display and debug need no switch: they take the row for the kind and fill it if
 * something is carried. Only source() treats the kinds differently.
 */
#include "core/errors/ws_setup_error.h"

#include <array>

namespace keldo {
namespace {

// One row per WsSetupError::Kind, in the enum's order; Transport is row 2 and shows nothing but
// the carried text.
constexpr std::array<VariantText, 7> WS_SETUP_TEXTS = {{
    {"SocketClosedTooEarly", "Socket closed too early"},
    {"ReceivedMessageFromSelf", "Received message from self"},
    {"Transport", "{}"},
    {"Deserialization", "Failed to deserialize message: `{}`"},
    {"Handshake", "Failed to perform handshake: `{}`"},
    {"Timeout", "The operation has timed out"},
    {"PublicKeyMismatch", "Mismatch between the public keys of the server and the ones provided"},
}};

}  // namespace

// Both transport overloads give the same kind; only the type held in inner_ tells a client failure
// from a relay one.
WsSetupError WsSetupError::transport(PlatformError client_error) {
  WsSetupError e(Kind::Transport);
  e.inner_.emplace(std::move(client_error));
  return e;
}

WsSetupError WsSetupError::transport(RelayError error) {
  WsSetupError e(Kind::Transport);
  e.inner_.emplace(std::move(error));
  return e;
}

WsSetupError WsSetupError::deserialization(DeserializeError error) {
  WsSetupError e(Kind::Deserialization);
  e.inner_.emplace(error);
  return e;
}

WsSetupError WsSetupError::handshake(EncryptedChannelError error) {
  WsSetupError e(Kind::Handshake);
  e.inner_.emplace(std::move(error));
  return e;
}

std::string WsSetupError::display() const {
  const VariantText& r = WS_SETUP_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string WsSetupError::debug() const {
  const VariantText& r = WS_SETUP_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

const ErrorObject* WsSetupError::source() const {
  if (!inner_) return nullptr;
  // Transport adds no words of its own, so the chain steps past the carried error. Deserialization
  // and Handshake put a sentence around it, so the carried error is still the next link.
  return kind_ == Kind::Transport ? inner_->source() : &*inner_;
}

}  // namespace keldo
