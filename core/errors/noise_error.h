#pragma once
// NoiseError: the error of the Noise KK layer (handshake and transport messages, key pairs, public-key
// checks). Five kinds are never raised by this system; they are kept so that every kind of the layer keeps
// its number and text.

#include <cstdint>
#include <string>
#include <utility>

namespace keldo {

struct NoiseError {
  enum class Kind : std::uint8_t {
    DecryptionError,
    UnsupportedMessageLengthError,
    ExhaustedNonceError,
    InvalidKeyError,
    InvalidPublicKeyError,
    EmptyKeyError,
    InvalidInputError,
    DerivePublicKeyFromEmptyKeyError,
    Hex,
    MissingnsError,
    MissingneError,
    MissingHsMacError,
    MissingrsError,
    MissingreError,
  };
  Kind kind = Kind::DecryptionError;
  // Hex only: the hex decoder's own text and its diagnostic rendering.
  std::string hex_text;
  std::string hex_debug;

  NoiseError(Kind k = Kind::DecryptionError) : kind(k) {}  // NOLINT(google-explicit-constructor)
  static NoiseError hex(std::string text, std::string debug) {
    NoiseError e(Kind::Hex);
    e.hex_text = std::move(text);
    e.hex_debug = std::move(debug);
    return e;
  }

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const NoiseError&, const NoiseError&) = default;
};

}  // namespace keldo
