/*
 * Checks both public functions against fixed inputs. The first test covers label extraction from a
 * Content-Type value alone. The second runs a table of bodies through decode_body_text, which
 * calls that extraction itself, so its rows exercise byte-order mark, label and fallback together
 * with the byte decoding.
 */
#include "transport/text_decoding.h"

#include <gtest/gtest.h>

namespace keldo::transport {
namespace {

// Takes ints so that character literals and values such as 0xEF can share one braced list without
// narrowing errors. Values should lie in 0..255, since the cast keeps only the low eight bits.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

TEST(TextDecoding, CharsetParameter) {
  EXPECT_EQ(charset_of("text/plain; charset=UTF-16"), "utf-16");
  // Upper-case name, quoted value, a space before the next semicolon and a later parameter, all in
  // one input.
  EXPECT_EQ(charset_of("text/plain;CHARSET=\"Latin1\" ; q=1"), "latin1");
  EXPECT_EQ(charset_of("text/plain"), "");
  EXPECT_EQ(charset_of(""), "");
}

TEST(TextDecoding, BomLabelAndDefault) {
  struct Case {
    Bytes body;
    std::string content_type;
    std::string text;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {b({'a', 'b'}), "", "ab"},
      {b({0xEF, 0xBB, 0xBF, 'a'}), "text/plain; charset=utf-16", "a"},      // BOM wins over the label
      {b({0xFF, 0xFE, 'a', 0, 'b', 0}), "", "ab"},                          // UTF-16LE by BOM
      {b({0xFE, 0xFF, 0, 'a', 0, 'b'}), "text/plain; charset=utf-8", "ab"}, // UTF-16BE by BOM
      {b({'a', 0, 'b', 0}), "text/plain; charset=utf-16", "ab"},
      {b({0, 'a'}), "text/plain; charset=utf-16be", "a"},
      {b({'a', 0xFF}), "", "a" + fffd},                                     // malformed UTF-8
      {b({'a', 0}), "text/plain; charset=nonsense", std::string("a\0", 2)}, // unknown label: UTF-8
      {b({0x80}), "text/plain; charset=windows-1252", "\xE2\x82\xAC"},
      {b({'a', 0xE9}), "text/plain; charset=iso-8859-1", "a\xC3\xA9"},
      {b({'a', 0x81}), "text/plain; charset=shift_jis", "a" + fffd},
      {b({'a', 0}), "text/plain; charset=utf-16le", "a"},
      {b({'a'}), "text/plain; charset=utf-16le", fffd},                      // odd byte left over
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
  }
}

}  // namespace
}  // namespace keldo::transport
