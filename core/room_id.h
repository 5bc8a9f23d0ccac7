#pragma once
// Room identifiers and 32-byte hexadecimal identifiers.
//
// A room on the relay is named by 16 bytes, travelling as exactly 32 hexadecimal digits: the relay returns
// it from room creation, the application hands it to every party, and each party writes it into its join
// address. Any 16 bytes are a room id. The 32-byte form writes a party's transport public key into that
// address.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace keldo {

struct RoomId {
  ByteArray<16> bytes{};
  friend bool operator==(const RoomId&, const RoomId&) = default;
  friend std::strong_ordering operator<=>(const RoomId& a, const RoomId& b) { return compare_bytes(a.bytes, b.bytes); }
};

struct RoomIdParseError {
  enum class Kind : std::uint8_t { BadCharacter, OddDigitCount, WrongLength };

  Kind kind = Kind::OddDigitCount;
  std::uint8_t character = 0;  // BadCharacter: the offending byte, shown as the character with that code
  std::size_t position = 0;    // BadCharacter: its byte index
  std::size_t length = 0;      // WrongLength: the text's length in bytes

  static RoomIdParseError bad_character(std::uint8_t c, std::size_t at) { return {Kind::BadCharacter, c, at, 0}; }
  static RoomIdParseError odd_digit_count() { return {Kind::OddDigitCount, 0, 0, 0}; }
  static RoomIdParseError wrong_length(std::size_t n) { return {Kind::WrongLength, 0, 0, n}; }

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const RoomIdParseError&, const RoomIdParseError&) = default;
};

// Exactly 32 lower-case hexadecimal digits.
std::string format_uuid(const RoomId& id);

// Exactly 64 lower-case hexadecimal digits.
std::string format_hex_id(const ByteArray<32>& id);

// Checks in order: odd length in bytes, length other than 32, then each digit pair left to right (0-9, a-f,
// A-F). Lengths are in bytes of the UTF-8 text, and a bad character is the single byte at fault.
Result<RoomId, RoomIdParseError> parse_room_id(std::string_view text);

// The quoted diagnostic form of the character whose code is the byte's value (0 to 255): 'g', '\'', '\\',
// '\t', '\r', '\n', '\0', and '\u{..}' (lower-case hex) for every code that does not print; the rest as the
// character itself in UTF-8.
std::string debug_char(std::uint8_t code);

}  // namespace keldo
