/*
 * Checks how room ids are read from 32 hex digits, written back, compared, and refused with exact
 * error texts. Parsing and formatting are tested as inverses, apart from letter case, which is
 * lost because output is lower case. The refusal table also fixes which complaint wins when a text
 * is wrong in more than one way. Characters named in those errors go through debug_char, which has
 * its own table.
 */
#include "core/room_id.h"

#include <gtest/gtest.h>

namespace keldo {
namespace {

TEST(RoomId, ParsesEitherCaseAndWritesLowerCase) {
  const auto id = parse_room_id("0123456789ABCDEF0123456789abcdef");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->bytes[0], 0x01);
  // This byte comes from the upper-case half of the text and byte 15 from the lower-case half, and
  // both must give 0xef.
  EXPECT_EQ(id->bytes[7], 0xef);
  EXPECT_EQ(id->bytes[15], 0xef);
  EXPECT_EQ(format_uuid(*id), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(parse_room_id(format_uuid(*id)), id);

  // Zero bytes keep both their digits, so the text has 32 characters whatever the value.
  EXPECT_EQ(format_uuid(RoomId{}), std::string(32, '0'));
  RoomId ab{};
  ab.bytes[0] = 0xAB;
  ab.bytes[1] = 0xCD;
  EXPECT_EQ(format_uuid(ab).substr(0, 4), "abcd");

  // A UUID without its hyphens is a room id.
  EXPECT_TRUE(parse_room_id("123e4567e89b12d3a456426614174000").has_value());
}

TEST(RoomId, FormatHexIdWritesAll32Bytes) {
  ByteArray<32> key{};
  // Bytes 0 to 15 need a leading zero, so a missing pad would shorten the text. The last three
  // bytes, 29 to 31, are read at offset 58 = 2 · 29.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::string text = format_hex_id(key);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(58), "1d1e1f");
}

TEST(RoomId, Refusals) {
  std::string bytes_6_7_xz = "0123456789abcdef0123456789abcdef";
  bytes_6_7_xz[6] = 'x';
  bytes_6_7_xz[7] = 'z';
  // A byte above 0x7f is negative where char is signed, so it tests that the parser treats bytes
  // as unsigned.
  std::string high_byte_at_31 = std::string(31, 'a') + '\xff';
  std::string nul_at_4 = std::string(32, 'a');
  nul_at_4[4] = '\0';
  std::string e_acute;  // 16 two-byte characters: 32 bytes
  for (int i = 0; i < 16; ++i) e_acute += "\xc3\xa9";

  struct Case {
    std::string text;
    std::string display;
    std::string debug;
  };
  // The order of checks shows here: odd length first, then wrong length, then the characters. Thus
  // 33 times 'z' is reported as odd although no digit is valid, and the hyphenated UUID fails on
  // its even length of 36 before any hyphen is looked at. Length counts bytes, so the sixteen
  // accented letters pass as 32 and fail on their first byte, 0xc3, which is shown as the
  // character with that code.
  const Case cases[] = {
      {"", "Invalid string length, expected 32 characters, found: 0", "WrongLength { length: 0 }"},
      {std::string(31, 'a'), "Odd number of digits", "OddDigitCount"},
      {std::string(33, 'z'), "Odd number of digits", "OddDigitCount"},
      {std::string(34, 'a'), "Invalid string length, expected 32 characters, found: 34", "WrongLength { length: 34 }"},
      {"123e4567-e89b-12d3-a456-426614174000", "Invalid string length, expected 32 characters, found: 36",
       "WrongLength { length: 36 }"},
      {" 123456789abcdef0123456789abcdef", "Invalid character ' ' at position 0",
       "BadCharacter { character: ' ', position: 0 }"},
      {"01234g6789abcdef0123456789abcdef", "Invalid character 'g' at position 5",
       "BadCharacter { character: 'g', position: 5 }"},
      // Both bytes of the pair are bad: the first is named.
      {bytes_6_7_xz, "Invalid character 'x' at position 6", "BadCharacter { character: 'x', position: 6 }"},
      {e_acute, "Invalid character '\xc3\x83' at position 0", "BadCharacter { character: '\xc3\x83', position: 0 }"},
      {high_byte_at_31, "Invalid character '\xc3\xbf' at position 31",
       "BadCharacter { character: '\xc3\xbf', position: 31 }"},
      {nul_at_4, "Invalid character '\\0' at position 4", "BadCharacter { character: '\\0', position: 4 }"},
  };
  for (const auto& c : cases) {
    const auto r = parse_room_id(c.text);
    ASSERT_FALSE(r.has_value()) << c.display;
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
}

TEST(RoomId, CharacterDebugForms) {
  struct Case {
    std::uint8_t code;
    std::string_view text;
  };
  // A code is taken as a Unicode code point, so 0xff prints as the two UTF-8 bytes c3 bf. Control
  // codes, the no-break space 0xa0 and the soft hyphen 0xad are escaped in hex without padding,
  // and a double quote stays bare because the text is enclosed in single quotes.
  const Case cases[] = {
      {'g', "'g'"},          {'"', "'\"'"},          {'\'', "'\\''"},        {'\\', "'\\\\'"},
      {'\t', "'\\t'"},       {'\r', "'\\r'"},        {'\n', "'\\n'"},        {0, "'\\0'"},
      {0x01, "'\\u{1}'"},    {0x1b, "'\\u{1b}'"},    {0x7f, "'\\u{7f}'"},    {0x80, "'\\u{80}'"},
      {0x9f, "'\\u{9f}'"},   {0xa0, "'\\u{a0}'"},    {0xad, "'\\u{ad}'"},    {0xa1, "'\xc2\xa1'"},
      {0xc3, "'\xc3\x83'"},  {0xff, "'\xc3\xbf'"},   {' ', "' '"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_char(c.code), c.text) << int(c.code);
}


// Ids order by their bytes, first byte first, each byte unsigned: the order std::array's own <=> gives.
TEST(RoomId, OrdersByItsBytes) {
  const auto id = [](std::size_t at, std::uint8_t value) {
    RoomId out{};
    out.bytes[at] = value;
    return out;
  };
  // The values 0x80 and 0xFF would sort below 1 if bytes were compared as signed. The last id,
  // with 0xFF in byte 1, must still sort below the one with 1 in byte 0.
  const RoomId ids[] = {RoomId{}, id(15, 1), id(15, 0xFF), id(0, 1), id(0, 0x80), id(0, 0xFF), id(1, 0xFF)};
  for (const auto& a : ids) {
    for (const auto& b : ids) {
      EXPECT_EQ(a <=> b, a.bytes <=> b.bytes) << format_uuid(a) << " " << format_uuid(b);
      EXPECT_EQ(a == b, a.bytes == b.bytes);
    }
  }
}

}  // namespace
}  // namespace keldo
