/*
 * Renders a NoiseError from a table row chosen by its kind, with Hex as the one kind that also
 * inserts text carried by the value.
 */
#include "core/errors/noise_error.h"

#include <array>

#include "core/errors/error_support.h"

namespace keldo {
namespace {

// Row n serves the kind numbered n, so Hex, number 8, must stay ninth. The last five rows share
// one message, and only debug() tells them apart.
constexpr std::array<VariantText, 14> NOISE_TEXTS = {{
    {"DecryptionError", "Unsuccesful decryption."},
    {"UnsupportedMessageLengthError", "Unsupported Message Length."},
    {"ExhaustedNonceError", "Reached maximum number of messages that can be sent for this session."},
    {"InvalidKeyError", "Invalid Key."},
    {"InvalidPublicKeyError", "Invalid Public Key."},
    {"EmptyKeyError", "Empty Key."},
    {"InvalidInputError", "Invalid input length."},
    {"DerivePublicKeyFromEmptyKeyError", "Unable to derive PublicKey."},
    {"Hex", "{}"},
    {"MissingnsError", "Invalid message length."},
    {"MissingneError", "Invalid message length."},
    {"MissingHsMacError", "Invalid message length."},
    {"MissingrsError", "Invalid message length."},
    {"MissingreError", "Invalid message length."},
}};

}  // namespace

std::string NoiseError::display() const {
  const VariantText& r = NOISE_TEXTS.at(static_cast<std::size_t>(kind));
  // The Hex row is just a placeholder, so the decoder's text is the whole message.
  return kind == Kind::Hex ? fill_text(r.text, {hex_text}) : std::string(r.text);
}

std::string NoiseError::debug() const {
  const VariantText& r = NOISE_TEXTS.at(static_cast<std::size_t>(kind));
  // hex_debug is already a diagnostic rendering and is inserted as it is.
  return kind == Kind::Hex ? debug_tuple(r.name, {hex_debug}) : std::string(r.name);
}

}  // namespace keldo
