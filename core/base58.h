#pragma once
// Base58 with the Bitcoin alphabet, plain and with a 4-byte double-SHA-256 checksum (base58check).
//
// Decoding writes into a buffer the caller sizes: a text whose value needs more bytes than that fails with
// BufferTooSmall, so the room a reader provides (32 bytes for a transport key, 82 for every extended key) is
// part of what it accepts. Each character costs up to the room's size, so a fixed room also keeps a reader's
// time linear in the text's length. The decoder's messages reach users inside the key-text errors, so their
// wording is fixed.
//
// Characters are mapped to digits and back without table look-ups indexed by the data, since extended
// private keys and their checksums pass through here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace keldo {

inline constexpr std::string_view BASE58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
inline constexpr std::size_t BASE58_CHECKSUM_SIZE = 4;

struct Base58Error {
  enum class Kind : std::uint8_t { BufferTooSmall, InvalidCharacter, NonAsciiCharacter, InvalidChecksum, NoChecksum };

  Kind kind = Kind::BufferTooSmall;
  std::uint8_t character = 0;         // InvalidCharacter: the offending (ASCII) byte
  std::size_t index = 0;              // InvalidCharacter, NonAsciiCharacter: its byte index in the text
  ByteArray<4> checksum{};            // InvalidChecksum: the checksum computed over the payload
  ByteArray<4> expected_checksum{};   // InvalidChecksum: the checksum the text carries

  static Base58Error buffer_too_small() { return {}; }
  static Base58Error invalid_character(std::uint8_t c, std::size_t at) { return {Kind::InvalidCharacter, c, at}; }
  static Base58Error non_ascii_character(std::size_t at) { return {Kind::NonAsciiCharacter, 0, at}; }
  static Base58Error invalid_checksum(const ByteArray<4>& computed, const ByteArray<4>& carried) {
    return {Kind::InvalidChecksum, 0, 0, computed, carried};
  }
  static Base58Error no_checksum() { return {Kind::NoChecksum}; }

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const Base58Error&, const Base58Error&) = default;
};

// ---- encoding ---------------------------------------------------------------------------------------------

std::string base58_encode(ByteSpan data);
// The data followed by the first 4 bytes of SHA-256(SHA-256(data)).
std::string base58check_encode(ByteSpan payload);

// Into a caller's buffer; nothing when it is too small. The buffer is wiped on failure.
std::optional<std::size_t> base58_encode_into(ByteSpan data, std::span<char> out);
std::optional<std::size_t> base58check_encode_into(ByteSpan payload, std::span<char> out);

// ---- decoding ---------------------------------------------------------------------------------------------

// Decodes into out and returns the number of bytes written. Failures, first met wins while the text is read
// left to right: a byte above 127 (NonAsciiCharacter), an ASCII byte outside the alphabet (InvalidCharacter),
// a value or leading-zero run that does not fit out (BufferTooSmall).
Result<std::size_t, Base58Error> base58_decode_into(std::string_view text, std::span<std::uint8_t> out);

// Decodes payload || checksum into out (so out must have room for the checksum too) and checks it; returns the
// payload length, the payload being out[0..length]. Fewer than 4 decoded bytes give NoChecksum.
Result<std::size_t, Base58Error> base58check_decode_into(std::string_view text, std::span<std::uint8_t> out);

// The same with a buffer of max_size bytes. The returned bytes are the caller's: a reader of secret payloads
// uses the *_into forms with a buffer that wipes itself.
Result<Bytes, Base58Error> base58_decode(std::string_view text, std::size_t max_size);
Result<Bytes, Base58Error> base58check_decode(std::string_view text, std::size_t max_size);

}  // namespace keldo
