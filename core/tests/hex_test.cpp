#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/bytes.h"

namespace keldo {
namespace {

// Every byte value, against the C library's formatting, and back in either case.
TEST(Hex, EveryByteBothWays) {
  for (int value = 0; value < 256; ++value) {
    const Bytes byte{static_cast<std::uint8_t>(value)};
    char expected[3];
    std::snprintf(expected, sizeof(expected), "%02x", value);
    EXPECT_EQ(to_hex(byte), expected);
    std::snprintf(expected, sizeof(expected), "%02X", value);
    EXPECT_EQ(from_hex(to_hex(byte)), byte) << value;
    EXPECT_EQ(from_hex(expected), byte) << value;
  }
}

// Every character that is not a digit is refused, in either place of a byte; so is an odd length.
TEST(Hex, EveryNonDigitIsRefused) {
  for (int c = 0; c < 256; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (digit) continue;
    const char ch = static_cast<char>(c);
    EXPECT_FALSE(from_hex(std::string{'0', 'a', ch, '1'}).has_value()) << c;
    EXPECT_FALSE(from_hex(std::string{'0', 'a', '1', ch}).has_value()) << c;
  }
  EXPECT_FALSE(from_hex("abc").has_value());
  EXPECT_EQ(from_hex(""), Bytes{});
}

}  // namespace
}  // namespace keldo
