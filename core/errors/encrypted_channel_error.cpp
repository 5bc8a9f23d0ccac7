/*
 * Builds and renders handshake errors. Send, receive and Noise failures wrap a lower error whose
 * rendering fills the row chosen by the kind; an unknown sender has only a party id, which fills
 * the row instead.
 */
#include "core/errors/encrypted_channel_error.h"

#include <array>

namespace keldo {
namespace {

// Row order must match the order of Kind.
constexpr std::array<VariantText, 4> ENCRYPTED_CHANNEL_TEXTS = {{
    {"HandshakeSendFailed", "Error while sending: `{}`"},
    {"HandshakeReceiveFailed", "Error while receiving: `{}`"},
    {"NoiseFailed", "The noise protocol failed: `{}`"},
    {"UnknownSender", "Received a message from an unknown party: `{}`"},
}};

}  // namespace

EncryptedChannelError EncryptedChannelError::handshake_send_failed(WsError error) {
  EncryptedChannelError e(Kind::HandshakeSendFailed);
  e.inner_.emplace(std::move(error));
  return e;
}

EncryptedChannelError EncryptedChannelError::handshake_receive_failed(WsError error) {
  EncryptedChannelError e(Kind::HandshakeReceiveFailed);
  e.inner_.emplace(std::move(error));
  return e;
}

EncryptedChannelError EncryptedChannelError::noise_failed(NoiseError error) {
  EncryptedChannelError e(Kind::NoiseFailed);
  e.inner_.emplace(std::move(error));
  return e;
}

EncryptedChannelError EncryptedChannelError::unknown_sender(PartyId party_id) {
  EncryptedChannelError e(Kind::UnknownSender);
  e.party_id_ = party_id;
  return e;
}

std::string EncryptedChannelError::display() const {
  const VariantText& r = ENCRYPTED_CHANNEL_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::UnknownSender) return fill_text(r.text, {to_string(party_id_)});
  // Only UnknownSender lacks an inner error, and it has returned above. The constructor that takes
  // a kind is private and the other factories each set inner_, so it is dereferenced untested.
  return fill_text(r.text, {inner_->display()});
}

std::string EncryptedChannelError::debug() const {
  const VariantText& r = ENCRYPTED_CHANNEL_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::UnknownSender) return debug_tuple(r.name, {party_id_.debug()});
  return debug_tuple(r.name, {inner_->debug()});
}

}  // namespace keldo
