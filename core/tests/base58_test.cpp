#include "core/base58.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::h;

using nlohmann::json;

TEST(Base58, PublishedEncodeDecodePairs) {
  KELDO_REQUIRE_VECTORS(text, "base58_encode_decode.json");
  const json pairs = json::parse(text);
  ASSERT_GE(pairs.size(), 10u);
  for (const auto& pair : pairs) {
    const Bytes data = h(pair[0].get<std::string>());
    const std::string encoded = pair[1].get<std::string>();
    EXPECT_EQ(base58_encode(data), encoded) << encoded;

    // A buffer of exactly the decoded size suffices; one byte less does not.
    const auto decoded = base58_decode(encoded, data.size());
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().display();
    EXPECT_EQ(*decoded, data) << encoded;
    if (!data.empty()) {
      const auto tight = base58_decode(encoded, data.size() - 1);
      ASSERT_FALSE(tight.has_value()) << encoded;
      EXPECT_EQ(tight.error(), Base58Error::buffer_too_small()) << encoded;
    }
  }
}

TEST(Base58, ExtendedKeyTextsDecodeAndEncodeBack) {
  KELDO_REQUIRE_VECTORS(text, "bip32_test_vectors.json");
  const json vectors = json::parse(text);
  std::size_t checked = 0;
  for (const auto& vector : vectors["valid"]) {
    for (const auto& chain : vector["chains"]) {
      for (const char* field : {"ext_pub", "ext_prv"}) {
        const std::string key = chain[field].get<std::string>();
        // A buffer as long as the text, as the public-key reader provides.
        const auto payload = base58check_decode(key, key.size());
        ASSERT_TRUE(payload.has_value()) << key << ": " << payload.error().display();
        ASSERT_EQ(payload->size(), 78u) << key;
        EXPECT_EQ(base58check_encode(*payload), key);
        // The private-key reader's 82-byte buffer holds payload and checksum exactly.
        ByteArray<82> room{};
        const auto length = base58check_decode_into(key, room);
        ASSERT_TRUE(length.has_value()) << key;
        EXPECT_EQ(*length, 78u);
        EXPECT_TRUE(std::equal(payload->begin(), payload->end(), room.begin()));
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 20u);

  // The extended-key writer formats into 112 bytes; 111 characters fit, 110 do not.
  const std::string xpub = vectors["valid"][0]["chains"][0]["ext_pub"].get<std::string>();
  const Bytes record = *base58check_decode(xpub, xpub.size());
  std::array<char, 112> out{};
  ASSERT_EQ(base58check_encode_into(record, out), std::optional<std::size_t>(111));
  EXPECT_EQ(std::string(out.data(), 111), xpub);
  std::array<char, 110> too_small{};
  EXPECT_EQ(base58check_encode_into(record, too_small), std::nullopt);

  // Only the key marked with a bad checksum fails the base58check layer.
  for (const auto& invalid : vectors["invalid"]) {
    const std::string key = invalid["key"].get<std::string>();
    const auto payload = base58check_decode(key, key.size());
    EXPECT_EQ(payload.has_value(), invalid["base58check_checksum_ok"].get<bool>()) << key;
  }
}

TEST(Base58, ChecksumMismatchShowsBothChecksums) {
  // The published extended private key of the first test vector with its last character changed.
  const std::string key =
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHL";
  ByteArray<82> room{};
  const auto r = base58check_decode_into(key, room);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "invalid checksum, calculated checksum: '[231, 126, 157, 113]', expected checksum: [231, 126, 157, 91]");
  EXPECT_EQ(r.error().debug(),
            "InvalidChecksum { checksum: [231, 126, 157, 113], expected_checksum: [231, 126, 157, 91] }");
  // A refused decode leaves nothing of the payload in the caller's buffer.
  EXPECT_EQ(room, ByteArray<82>{});

  // The calculated checksum is the double SHA-256 of the payload.
  const Bytes plain = *base58_decode(key, 82);
  const auto first = sha256(ByteSpan(plain).first(78));
  const auto second = sha256(first);
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + 4, r.error().checksum.begin()));
}

TEST(Base58, DecoderMessages) {
  struct Case {
    std::string_view text;
    std::size_t room;
    bool check;
    std::string_view display;
    std::string_view debug;
  };
  const Case cases[] = {
      {"abc0def", 32, false, "provided string contained invalid character '0' at byte 3",
       "InvalidCharacter { character: '0', index: 3 }"},
      {"O", 32, false, "provided string contained invalid character 'O' at byte 0",
       "InvalidCharacter { character: 'O', index: 0 }"},
      {"2I", 32, false, "provided string contained invalid character 'I' at byte 1",
       "InvalidCharacter { character: 'I', index: 1 }"},
      {"22l", 32, false, "provided string contained invalid character 'l' at byte 2",
       "InvalidCharacter { character: 'l', index: 2 }"},
      {"ab c", 32, false, "provided string contained invalid character ' ' at byte 2",
       "InvalidCharacter { character: ' ', index: 2 }"},
      {"a\tb", 32, false, "provided string contained invalid character '\\t' at byte 1",
       "InvalidCharacter { character: '\\t', index: 1 }"},
      {"a'b", 32, false, "provided string contained invalid character '\\'' at byte 1",
       "InvalidCharacter { character: '\\'', index: 1 }"},
      {"a\x7f", 32, false, "provided string contained invalid character '\\u{7f}' at byte 1",
       "InvalidCharacter { character: '\\u{7f}', index: 1 }"},
      {std::string_view("1\0", 2), 32, false, "provided string contained invalid character '\\0' at byte 1",
       "InvalidCharacter { character: '\\0', index: 1 }"},
      // e with acute accent: the first of its two bytes is reported.
      {"ab\xc3\xa9", 32, false, "provided string contained non-ascii character starting at byte 2",
       "NonAsciiCharacter { index: 2 }"},
      // 44 characters 1 are 44 zero bytes.
      {"11111111111111111111111111111111111111111111", 32, false,
       "buffer provided to decode base58 encoded string into was too small", "BufferTooSmall"},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", 32, false,
       "buffer provided to decode base58 encoded string into was too small", "BufferTooSmall"},
      // Read left to right: the overflow comes before the bad character.
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz0", 32, false,
       "buffer provided to decode base58 encoded string into was too small", "BufferTooSmall"},
      // A bad character where the value would also stop fitting: the character is met first.
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz0", 32, false,
       "provided string contained invalid character '0' at byte 43", "InvalidCharacter { character: '0', index: 43 }"},
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\xc3\xa9", 32, false,
       "provided string contained non-ascii character starting at byte 43", "NonAsciiCharacter { index: 43 }"},
      // Leading '1's and the value together must fit: 31 zero bytes and a value of two bytes do not.
      {"1111111111111111111111111111111LUv", 32, false,
       "buffer provided to decode base58 encoded string into was too small", "BufferTooSmall"},
      {"", 82, true, "provided string is too small to contain a checksum", "NoChecksum"},
      {"111", 82, true, "provided string is too small to contain a checksum", "NoChecksum"},
      {"2g", 82, true, "provided string is too small to contain a checksum", "NoChecksum"},
      {"0", 82, true, "provided string contained invalid character '0' at byte 0",
       "InvalidCharacter { character: '0', index: 0 }"},
  };
  for (const auto& c : cases) {
    const auto r = c.check ? base58check_decode(c.text, c.room) : base58_decode(c.text, c.room);
    ASSERT_FALSE(r.has_value()) << c.display;
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
}

TEST(Base58, ExtendedPrivateKeyRoomIs82Bytes) {
  // A valid base58check text whose payload and checksum need 83 bytes.
  const Bytes payload(79, 0xab);
  const std::string text = base58check_encode(payload);
  EXPECT_TRUE(base58check_decode(text, 83).has_value());
  const auto r = base58check_decode(text, 82);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "buffer provided to decode base58 encoded string into was too small");
}

TEST(Base58, LeadingZerosAndEveryDigit) {
  EXPECT_EQ(base58_encode(Bytes(32, 0)), std::string(32, '1'));
  EXPECT_EQ(*base58_decode(std::string(32, '1'), 32), Bytes(32, 0));
  // Each single character decodes to its alphabet position.
  for (std::size_t i = 1; i < BASE58_ALPHABET.size(); ++i) {
    const auto r = base58_decode(BASE58_ALPHABET.substr(i, 1), 1);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Bytes{static_cast<std::uint8_t>(i)});
    EXPECT_EQ(base58_encode(*r), BASE58_ALPHABET.substr(i, 1));
  }
  // 58 is "21".
  EXPECT_EQ(base58_encode(Bytes{58}), "21");
  EXPECT_EQ(*base58_decode("21", 1), Bytes{58});
}

}  // namespace
}  // namespace keldo
