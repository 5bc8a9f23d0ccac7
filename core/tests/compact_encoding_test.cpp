/*
 * Pins the exact bytes of the compact encoding and the error that each kind of bad input gives.
 * Lengths are driven directly through Writer and Reader over one buffer; other types go through
 * encode and decode, whose results carry a value or an error. The later tests compare plain
 * decoding with the budgeted form, which also limits how much heap the input may claim.
 */
#include "core/compact_encoding.h"

#include <functional>

#include <gtest/gtest.h>
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::h;

// Values up to 251 are their own single byte. Above that, the markers fc, fd, fe and ff announce
// 1, 2, 3 or 4 little-endian bytes: 65536 is 0x010000, hence fe 00 00 01. The cases sit on both
// sides of each switch in width.
TEST(CompactEncoding, LengthPrefixShortestForms) {
  struct Case {
    std::uint64_t value;
    std::string_view hex;
  };
  constexpr Case cases[] = {
      {0, "00"},           {251, "fb"},         {252, "fcfc"},           {255, "fcff"},
      {256, "fd0001"},     {65535, "fdffff"},   {65536, "fe000001"},     {16777215, "feffffff"},
      {16777216, "ff00000001"}, {4294967295ULL, "ffffffffff"},
  };
  for (const auto& c : cases) {
    Bytes out;
    Writer w(out);
    w.write_length(c.value);
    EXPECT_EQ(to_hex(out), c.hex) << c.value;
    Reader r(out);
    EXPECT_EQ(r.read_length(), c.value);
    EXPECT_EQ(r.remaining(), 0u);
  }
  Bytes out;
  Writer w(out);
  // 2^32 is the first length that four bytes cannot hold. Writing reports it by throwing, so FAIL
  // is reached only if the write went through.
  try {
    w.write_length(4294967296ULL);
    FAIL() << "a length above u32 was written";
  } catch (const SerializeError& e) {
    EXPECT_EQ(e.display(), "usize is limited to u32");
  }
}

TEST(CompactEncoding, LengthPrefixRefusals) {
  struct Case {
    std::string_view hex;
    DeserializeError::Kind kind;
  };
  // The first four spell a value in a wider form than it needs: fcfb is 251, which fits in one
  // byte, and fdff00 is 255, which fits after fc. Accepting them would give one value several
  // encodings. The last two end before the length is complete.
  const Case cases[] = {
      {"fcfb", DeserializeError::Kind::InvalidVarIntEncoding},
      {"fdff00", DeserializeError::Kind::InvalidVarIntEncoding},
      {"ff00000000", DeserializeError::Kind::InvalidVarIntEncoding},
      {"fe000000", DeserializeError::Kind::InvalidVarIntEncoding},
      {"fd00", DeserializeError::Kind::OutOfBounds},
      {"", DeserializeError::Kind::OutOfBounds},
  };
  for (const auto& c : cases) {
    auto r = decode<std::vector<std::uint8_t>>(h(c.hex));
    ASSERT_FALSE(r.has_value()) << c.hex;
    EXPECT_EQ(r.error().kind, c.kind) << c.hex;
  }
}

TEST(CompactEncoding, IntegersAndContainers) {
  struct Rec {
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    ByteArray<32> c{};
    KELDO_FIELDS(a, b, c)
  };
  Rec rec{0x0102, 0x0304, {}};
  rec.c[0] = 0xaa;
  auto bytes = encode(rec).value();
  // 2 + 2 + 32 bytes: fields follow one another in the order listed in KELDO_FIELDS, with no
  // padding, and the fixed-size array carries no length.
  EXPECT_EQ(bytes.size(), 36u);
  EXPECT_EQ(to_hex(ByteSpan(bytes).first(5)), "02010403aa");
  auto back = decode<Rec>(bytes).value();
  EXPECT_EQ(back.a, 0x0102);
  EXPECT_EQ(back.c, rec.c);

  EXPECT_EQ(to_hex(encode(std::uint64_t{1}).value()), "0100000000000000");
  // A Usize takes four bytes on the wire, not the eight of a u64.
  EXPECT_EQ(to_hex(encode(Usize{7}).value()), "07000000");
  EXPECT_EQ(to_hex(encode(std::vector<std::uint8_t>{}).value()), "00");
  EXPECT_EQ(to_hex(encode(std::string{}).value()), "00");
  EXPECT_EQ(to_hex(encode(std::string("ab")).value()), "026162");
  // 300 no longer fits in one byte after a marker, so its prefix takes three: 3 + 2400 = 2403
  // bytes.
  EXPECT_EQ(encoded_size(std::vector<std::uint64_t>(300)), 3u + 300 * 8);

  std::optional<std::pair<ByteArray<32>, ByteArray<32>>> none;
  EXPECT_EQ(to_hex(encode(none).value()), "00");
  std::optional<std::pair<ByteArray<32>, ByteArray<32>>> some = std::pair{ByteArray<32>{}, ByteArray<32>{}};
  // One byte for the presence flag, then 2 · 32 bytes.
  EXPECT_EQ(encode(some).value().size(), 65u);
}

TEST(CompactEncoding, CustomRefusals) {
  using Opt = std::optional<std::uint8_t>;
  // Each case decodes a different type, so run hides the type and returns just the error, or
  // nothing if decoding succeeded.
  struct Case {
    std::string_view hex;
    std::function<std::optional<DeserializeError>(ByteSpan)> run;
    std::string display;
  };
  auto err_of = [](auto r) -> std::optional<DeserializeError> {
    if (r) return std::nullopt;
    return r.error();
  };
  // fc01 would name a valid option tag, but in a non-shortest form, so the varint error comes
  // first. In the map, key 5 is followed by key 1 whose value is absent: the order must be checked
  // before that value is read, or the error would be OutOfBounds.
  const Case cases[] = {
      {"02", [&](ByteSpan b) { return err_of(decode<Opt>(b)); }, "Invalid discriminant"},
      {"fc01", [&](ByteSpan b) { return err_of(decode<Opt>(b)); }, "Invalid varint encoding"},
      {"01ff", [&](ByteSpan b) { return err_of(decode<std::string>(b)); }, "Invalid utf8 string"},
      {"0000", [&](ByteSpan b) { return err_of(decode<NonZeroU16>(b)); }, "Zero value in a NonZero type"},
      {"02", [&](ByteSpan b) { return err_of(decode<std::variant<Unit, std::uint8_t>>(b)); }, "Invalid discriminant"},
      {"020500030100", [&](ByteSpan b) { return err_of(decode<std::map<std::uint16_t, std::uint8_t>>(b)); },
       "Collection is not sorted"},
  };
  for (const auto& c : cases) {
    auto e = c.run(h(c.hex));
    ASSERT_TRUE(e.has_value()) << c.hex;
    EXPECT_EQ(e->display(), c.display) << c.hex;
  }
  EXPECT_EQ(DeserializeError::custom("Invalid Scalar").debug(), "Custom(\"Invalid Scalar\")");
  EXPECT_EQ(DeserializeError::custom("Invalid Scalar").display(), "Invalid Scalar");
}

TEST(CompactEncoding, MapKeepsLaterValueOfEqualKeys) {
  // keys 3, 5, 5 with values 1, 2, 9
  auto m = decode<std::map<std::uint16_t, std::uint8_t>>(h("03030001050002050009")).value();
  // Equal keys do not decrease, so the order check lets them pass, and the 9 replaces the 2.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(5), 9);
}

TEST(CompactEncoding, TrailingBytesIgnored) {
  // Only 01 02 is read, low byte first; the two ff bytes raise no error.
  EXPECT_EQ(decode<std::uint16_t>(h("0102ffff")).value(), 0x0201);
}

TEST(CompactEncoding, HeapBudget) {
  // A byte string of exactly the budget passes.
  Bytes big;
  Writer w(big);
  // Only the length is written through the Writer; the resize then supplies that many zero bytes
  // as contents.
  w.write_length(HEAP_BUDGET);
  big.resize(big.size() + HEAP_BUDGET);
  EXPECT_TRUE(decode_budgeted<Bytes>(big).has_value());

  // Two lists of 300,000 u64 fail on the second list under the budget, and pass without it.
  using Two = std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;
  // Each list holds 2,400,000 bytes of elements, 4,800,000 together. The budget is therefore a
  // running total over the whole decode, not a limit for each container.
  Two two{std::vector<std::uint64_t>(300000), std::vector<std::uint64_t>(300000)};
  auto bytes = encode(two).value();
  auto r = decode_budgeted<Two>(bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DeserializeError::Kind::HeapSizeLimitExceeded);
  EXPECT_TRUE(decode<Two>(bytes).has_value());

  // A byte string longer than the input fails OutOfBounds with or without a budget.
  auto short_bytes = h("0a0102");
  // The prefix 0a promises ten bytes and two follow.
  EXPECT_EQ(decode<Bytes>(short_bytes).error().kind, DeserializeError::Kind::OutOfBounds);
  EXPECT_EQ(decode_budgeted<Bytes>(short_bytes).error().kind, DeserializeError::Kind::OutOfBounds);

  // The charge comes before any element is read: a huge declared count with no elements.
  auto huge = h("ff00000001");
  // The count is 0x01000000, or 16,777,216 elements of 8 bytes: 134,217,728 bytes claimed by a
  // five-byte input. Without a budget the same input fails on the first missing element.
  EXPECT_EQ(decode_budgeted<std::vector<std::uint64_t>>(huge).error().kind,
            DeserializeError::Kind::HeapSizeLimitExceeded);
  EXPECT_EQ(decode<std::vector<std::uint64_t>>(huge).error().kind, DeserializeError::Kind::OutOfBounds);
}

// A view of bytes is written as the byte list it shows, the length first.
TEST(CompactEncoding, ByteViewEncodesAsAByteList) {
  // 300 makes the prefix three bytes long, so the view is compared with the list in the wider form
  // too, and 0 covers the empty view.
  for (const std::size_t n : {0, 1, 127, 128, 300}) {
    Bytes list(n);
    for (std::size_t i = 0; i < n; ++i) list[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(encode(ByteSpan(list)).value(), encode(list).value()) << n;
  }
}

}  // namespace
}  // namespace keldo
