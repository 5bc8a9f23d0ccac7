/*
 * Pins down the accepted range, the texts and the wire form of party counts and party ids, and
 * then the texts of a few small error types. Values enter either through a checked factory or
 * through decode, and both routes have to refuse what is out of range, each with its own error.
 * Most tests walk a table of cases and print the failing input. The tests share no state, so they
 * can run in any order.
 */
#include "core/party.h"

#include <gtest/gtest.h>

#include "core/errors/error_object.h"

namespace keldo {
namespace {

// The range has to be checked on the full 64-bit count before it is narrowed to 16 bits. Cut down
// first, 65537 would become 1 and pass, and 65536 would become 0.
TEST(NumberOfParties, AcceptsOneTo8192) {
  struct Case {
    std::uint64_t count;
    bool accepted;
  };
  constexpr Case cases[] = {{0, false},     {1, true},     {2, true},          {8192, true},
                            {8193, false},  {65535, false}, {65536, false},     {65537, false},
                            {UINT64_MAX, false}};
  for (const auto& c : cases) {
    const auto n = NumberOfParties::try_from(c.count);
    ASSERT_EQ(n.has_value(), c.accepted) << c.count;
    if (n) {
      EXPECT_EQ(n->value(), c.count);
    } else {
      // The error carries the count exactly as it was given, not a narrowed copy, which is what
      // lets the text for UINT64_MAX show all its digits.
      EXPECT_EQ(n.error().count, c.count);
    }
  }
  EXPECT_EQ(NumberOfParties::try_from(3)->debug(), "NumberOfParties(3)");
  EXPECT_EQ(to_string(*NumberOfParties::try_from(8192)), "8192");

  // Legacy records only refuse 0.
  EXPECT_EQ(NumberOfParties::from_legacy(0), std::nullopt);
  // 9000 lies above the 8192 that try_from allows, so moving the legacy path onto the same check
  // would make such records unreadable.
  EXPECT_EQ(NumberOfParties::from_legacy(9000)->value(), 9000);
}

TEST(NumberOfParties, ErrorTexts) {
  EXPECT_EQ(InvalidNumberOfParties{0}.display(), "invalid number of parties: 0 (must be between 1..=8192)");
  EXPECT_EQ(InvalidNumberOfParties{8193}.display(), "invalid number of parties: 8193 (must be between 1..=8192)");
  EXPECT_EQ(InvalidNumberOfParties{UINT64_MAX}.display(),
            "invalid number of parties: 18446744073709551615 (must be between 1..=8192)");
  EXPECT_EQ(InvalidNumberOfParties{0}.debug(), "InvalidNumberOfParties(0)");
  // Boxing the error into the generic ErrorObject must keep its text.
  const ErrorObject boxed = NumberOfParties::try_from(8193).error();
  EXPECT_EQ(boxed.display(), "invalid number of parties: 8193 (must be between 1..=8192)");
}

TEST(NumberOfParties, WireForm) {
  // Two different bytes make the order visible: 0x0102 is written low byte first, as 02 01.
  EXPECT_EQ(to_hex(encode(*NumberOfParties::try_from(0x0102)).value()), "0201");
  struct Case {
    std::string_view hex;
    std::optional<std::uint16_t> value;
    std::string_view error;
  };
  // Read low byte first, "0020" is 0x2000 = 8192, the last value accepted, and "0120" is 0x2001 =
  // 8193, the first one above it. A lone "01" ends before the 16-bit value is complete, so it
  // fails as a short read and not as a bad count.
  const Case cases[] = {
      {"0100", 1, ""},
      {"0020", 8192, ""},
      {"0000", std::nullopt, "Invalid number of parties"},
      {"0120", std::nullopt, "Invalid number of parties"},
      {"ffff", std::nullopt, "Invalid number of parties"},
      {"01", std::nullopt, "Out of bounds"},
  };
  for (const auto& c : cases) {
    const auto r = decode<NumberOfParties>(*from_hex(c.hex));
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.hex;
      EXPECT_EQ(r->value(), *c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << c.hex;
      EXPECT_EQ(r.error().display(), c.error) << c.hex;
    }
  }
}

TEST(PartyId, WireFormAndTexts) {
  EXPECT_EQ(to_hex(encode(PartyId{0x0304}).value()), "0403");
  EXPECT_EQ(decode<PartyId>(*from_hex("0300")).value(), PartyId{3});
  const auto zero = decode<PartyId>(*from_hex("0000"));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().display(), "Zero value in a NonZero type");
  EXPECT_EQ(PartyId{3}.debug(), "PartyId(3)");
  EXPECT_EQ(to_string(PartyId{65535}), "65535");
  // The value for all other parties is the zero that decoding a PartyId refuses, so it cannot
  // arrive from the wire as a sender or map key.
  EXPECT_EQ(EVERY_OTHER_PARTY.value, 0);

  // Map keys are party ids: a zero key and a descending key are both refused.
  using PartyMap = std::map<PartyId, std::uint8_t>;
  // The bytes are a length of 2, then pairs of a two-byte key and a one-byte value: 0 to 07, 1 to
  // 0a. The keys ascend, so the zero is the only reason to refuse. In the next input the keys are
  // 2 and then 1, which breaks the order instead.
  EXPECT_EQ(decode<PartyMap>(*from_hex("0200000701000a")).error().display(), "Zero value in a NonZero type");
  EXPECT_EQ(decode<PartyMap>(*from_hex("0202000701000a")).error().display(), "Collection is not sorted");
  const auto sorted = decode<PartyMap>(*from_hex("0201000702000a"));
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->at(PartyId{2}), 0x0a);
}

TEST(SmallErrors, Texts) {
  struct Case {
    std::string display;
    std::string debug;
    std::string_view want_display;
    std::string_view want_debug;
  };
  // Reduces errors of unrelated types to one Case holding their two texts, so that a single table
  // can cover them all. The texts are owned strings because the errors are temporaries.
  const auto d = [](const auto& e) { return Case{e.display(), e.debug(), {}, {}}; };
  auto with = [](Case c, std::string_view display, std::string_view debug) {
    c.want_display = display;
    c.want_debug = debug;
    return c;
  };
  // The last row shows how the two forms differ: display passes the inner quotes through as they
  // are, while debug wraps the text in quotes and escapes those inside.
  const Case cases[] = {
      with(d(ExportableEd25519KeypairError::invalid_length(63)),
           "Invalid ExportableEd25519 keypair length, expected 64 hex chars, found: 63", "InvalidLength(63)"),
      with(d(ExportableEd25519KeypairError::invalid_hex()), "Invalid hex encoding of ExportableEd25519 keypair",
           "InvalidHex"),
      with(d(ExportableEd25519KeypairError::key_mismatch()), "Private - Public key mismatch", "KeyMismatch"),
      with(d(MessageDeserializeError::unknown()), "No deserialization type found", "Unknown"),
      with(d(MessageDeserializeError::from_zerid(DeserializeError{DeserializeError::Kind::OutOfBounds, {}})),
           "Zerid deserialization failed: Out of bounds", "Zerid(OutOfBounds)"),
      with(d(MessageDeserializeError::from_zerid(DeserializeError::custom("Invalid discriminant"))),
           "Zerid deserialization failed: Invalid discriminant", "Zerid(Custom(\"Invalid discriminant\"))"),
      with(d(MessageDeserializeError::from_legacy("unexpected end of file")),
           "Legacy deserialization failed: unexpected end of file", "Legacy(\"unexpected end of file\")"),
      with(d(InvalidEd25519PrivateKey{"wrong \"length\""}), "wrong \"length\"",
           "InvalidEd25519PrivateKey(\"wrong \\\"length\\\"\")"),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.display, c.want_display);
    EXPECT_EQ(c.debug, c.want_debug);
  }
}

}  // namespace
}  // namespace keldo
