/*
 * Converts ids to and from hexadecimal text, two digits per byte, and words the parser's errors.
 * Parsing settles the length first and then stops at the first bad character, so a failure carries
 * either the length or one character with its position. Both error texts quote that character
 * through debug_char.
 */
#include "core/room_id.h"

#include "core/constant_time.h"

namespace keldo {
namespace {

// Codes 0..255 that do not print: the controls (C0, DEL, C1), the no-break space and the soft hyphen.
bool printable(std::uint8_t code) { return !(code < 0x20 || (code >= 0x7f && code <= 0xa0) || code == 0xad); }

}  // namespace

// The byte is taken as a code point, not as part of a UTF-8 sequence: 0xe9 comes out as é, encoded
// c3 a9. A multi-byte character in a room id is therefore reported by its first byte alone.
std::string debug_char(std::uint8_t code) {
  std::string inner;
  switch (code) {
    case '\'':
      inner = "\\'";
      break;
    case '\\':
      inner = "\\\\";
      break;
    case '\t':
      inner = "\\t";
      break;
    case '\r':
      inner = "\\r";
      break;
    case '\n':
      inner = "\\n";
      break;
    case '\0':
      inner = "\\0";
      break;
    default:
      if (!printable(code)) {
        static constexpr char digits[] = "0123456789abcdef";
        inner = "\\u{";
        if (code >= 0x10) inner += digits[code >> 4];
        inner += digits[code & 0x0f];
        inner += "}";
      } else if (code < 0x80) {
        inner = static_cast<char>(code);
      } else {
        // U+0080..U+00FF in UTF-8.
        inner += static_cast<char>(0xc0 | (code >> 6));
        inner += static_cast<char>(0x80 | (code & 0x3f));
      }
  }
  return "'" + inner + "'";
}

std::string RoomIdParseError::display() const {
  switch (kind) {
    case Kind::BadCharacter:
      return "Invalid character " + debug_char(character) + " at position " + std::to_string(position);
    case Kind::OddDigitCount:
      return "Odd number of digits";
    case Kind::WrongLength:
      return "Invalid string length, expected 32 characters, found: " + std::to_string(length);
  }
  return {};
}

std::string RoomIdParseError::debug() const {
  switch (kind) {
    case Kind::BadCharacter:
      return "BadCharacter { character: " + debug_char(character) + ", position: " + std::to_string(position) + " }";
    case Kind::OddDigitCount:
      return "OddDigitCount";
    case Kind::WrongLength:
      return "WrongLength { length: " + std::to_string(length) + " }";
  }
  return {};
}

// to_hex writes straight into a string of exactly two digits per byte, so no width or fill can apply.
std::string format_uuid(const RoomId& id) { return to_hex(id.bytes); }

std::string format_hex_id(const ByteArray<32>& id) { return to_hex(id); }

Result<RoomId, RoomIdParseError> parse_room_id(std::string_view text) {
  // Parity is tested before the exact length, so 31 characters report an odd digit count, while 30
  // characters or an empty text report a wrong length.
  if (text.size() % 2 != 0) return fail(RoomIdParseError::odd_digit_count());
  if (text.size() != 32) return fail(RoomIdParseError::wrong_length(text.size()));
  RoomId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    const auto high_char = static_cast<std::uint8_t>(text[2 * i]);
    const auto low_char = static_cast<std::uint8_t>(text[2 * i + 1]);
    // The high digit is judged before the low one, so the reported position, counted from 0, is
    // that of the leftmost bad character.
    const int high = hex_digit_value(high_char);
    if (high < 0) return fail(RoomIdParseError::bad_character(high_char, 2 * i));
    const int low = hex_digit_value(low_char);
    if (low < 0) return fail(RoomIdParseError::bad_character(low_char, 2 * i + 1));
    // For example "a7" gives 10 · 16 + 7 = 167; the largest pair, "ff", gives 255 and still fits
    // the byte.
    id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

}  // namespace keldo
