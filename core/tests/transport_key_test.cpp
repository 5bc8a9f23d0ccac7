#include "core/transport_key.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/random.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::arr;

// X25519 public key computed by OpenSSL, independently of the libsodium code under test.
ByteArray<32> openssl_public_key(const ByteArray<32>& secret) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size());
  ByteArray<32> out{};
  std::size_t len = out.size();
  const bool ok = key != nullptr && EVP_PKEY_get_raw_public_key(key, out.data(), &len) == 1 && len == 32;
  EVP_PKEY_free(key);
  EXPECT_TRUE(ok);
  return out;
}

TEST(TransportKeypair, Rfc7748KeyPairs) {
  KELDO_REQUIRE_VECTORS(text, "rfc7748_x25519.json");
  const auto dh = nlohmann::json::parse(text)["diffie_hellman"];
  for (const char* who : {"alice", "bob"}) {
    const auto secret = arr<32>(dh[std::string(who) + "_private"].get<std::string>());
    const auto pair = keypair_from_secret(secret);
    ASSERT_TRUE(pair.has_value()) << who;
    EXPECT_EQ(to_hex(pair->public_key()), dh[std::string(who) + "_public"].get<std::string>()) << who;
    // The secret is kept as given, not clamped.
    EXPECT_EQ(pair->secret().bytes(), secret) << who;
  }
}

TEST(TransportKeypair, GeneratedPairsAgreeWithAnotherImplementation) {
  for (int i = 0; i < 8; ++i) {
    const TransportKeypair pair = generate_keypair();
    EXPECT_EQ(pair.public_key(), openssl_public_key(pair.secret().bytes()));
    const auto again = keypair_from_secret(pair.secret().bytes());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, pair);
    EXPECT_TRUE(check_public_key(pair.public_key()).has_value());
  }
  EXPECT_NE(generate_keypair().public_key(), generate_keypair().public_key());

  // Secrets differing only in the bits that clamping clears share their public key but not their identity.
  ByteArray<32> secret = random_array<32>();
  secret[0] |= 0x07;
  ByteArray<32> clamped = secret;
  clamped[0] &= 0xf8;
  const auto a = *keypair_from_secret(secret);
  const auto b = *keypair_from_secret(clamped);
  EXPECT_EQ(a.public_key(), b.public_key());
  EXPECT_FALSE(a == b);
}

TEST(TransportKeypair, ZeroSecretIsRefused) {
  const auto r = keypair_from_secret(ByteArray<32>{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Invalid private key");
  // Any other secret is a key, even one whose clamped form is the same as zero's would be.
  ByteArray<32> low_bits{};
  low_bits[0] = 0x07;
  EXPECT_TRUE(keypair_from_secret(low_bits).has_value());
}

TEST(TransportKeypair, StoredAsItsSecret) {
  const TransportKeypair pair = generate_keypair();
  const Bytes bytes = encode(pair).value();
  EXPECT_EQ(bytes, Bytes(pair.secret().bytes().begin(), pair.secret().bytes().end()));
  EXPECT_EQ(decode<TransportKeypair>(bytes).value(), pair);

  const auto zero = decode<TransportKeypair>(Bytes(32, 0));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().display(), "Invalid private key");
  const auto short_input = decode<TransportKeypair>(Bytes(31, 1));
  ASSERT_FALSE(short_input.has_value());
  EXPECT_EQ(short_input.error().display(), "Out of bounds");
}

// The small-order values as the check compares them, little-endian.
const std::string_view SMALL_ORDER[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",  // 0
    "0100000000000000000000000000000000000000000000000000000000000000",  // 1
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
    "d9ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2p - 1
    "daffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2p
    "dbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2p + 1
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
    "cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",  // order 8, plus p
    "4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",  // order 8, plus p
};

TEST(CheckPublicKey, RefusesTheSmallOrderEncodings) {
  for (const auto hex : SMALL_ORDER) {
    const auto r = check_public_key(arr<32>(hex));
    ASSERT_FALSE(r.has_value()) << hex;
    EXPECT_EQ(r.error().display(), "Invalid Public Key.");
  }
  // p - 2 is an ordinary point.
  const auto p_minus_2 = arr<32>("ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_EQ(check_public_key(p_minus_2), p_minus_2);
}

TEST(CheckPublicKey, IgnoresBit255AsX25519Does) {
  // X25519 reads a key with bit 255 cleared, so 1 + 2^255 is the point 1. Every refused value below 2^255
  // stays refused with that bit set.
  std::size_t below = 0;
  for (const auto hex : SMALL_ORDER) {
    ByteArray<32> key = arr<32>(hex);
    if (key[31] & 0x80) continue;
    ++below;
    key[31] |= 0x80;
    EXPECT_FALSE(check_public_key(key).has_value()) << to_hex(key);
  }
  EXPECT_EQ(below, 7u);
  EXPECT_FALSE(check_public_key(arr<32>("0100000000000000000000000000000000000000000000000000000000000080")).has_value());

  // An ordinary point keeps being accepted with bit 255 set, as X25519 reads it the same.
  ByteArray<32> point = generate_keypair().public_key();
  point[31] |= 0x80;
  EXPECT_TRUE(check_public_key(point).has_value());
}

TEST(CheckPublicKey, EveryKeyThatYieldsAZeroSecretIsRefused) {
  // libsodium refuses a Diffie-Hellman whose result would be all zero; every such key among the encodings
  // (and their bit-255 twins) must be refused before it reaches a handshake.
  ensure_sodium();
  const TransportKeypair own = generate_keypair();
  std::size_t zero_results = 0;
  for (const auto hex : SMALL_ORDER) {
    for (const std::uint8_t top : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
      ByteArray<32> key = arr<32>(hex);
      key[31] |= top;
      ByteArray<32> shared{};
      const bool zero_result = crypto_scalarmult(shared.data(), own.secret().data(), key.data()) != 0;
      if (zero_result) {
        ++zero_results;
        EXPECT_FALSE(check_public_key(key).has_value()) << to_hex(key);
      }
    }
  }
  // The seven values below 2^255, each with bit 255 clear and set.
  EXPECT_EQ(zero_results, 14u);
}

TEST(KeygenId, TextRoundTrips) {
  const TransportKeypair pair = generate_keypair();
  const std::string text = KeygenId{pair.public_key()}.text();
  EXPECT_LE(text.size(), 44u);
  EXPECT_EQ(parse_pubkey_base58(text), pair.public_key());

  // Leading zero bytes become leading 1s, and back.
  ByteArray<32> key = pair.public_key();
  key[0] = 0;
  key[1] = 0;
  key[31] &= 0x7f;
  const std::string leading = KeygenId{key}.text();
  EXPECT_EQ(leading.substr(0, 2), "11");
  EXPECT_EQ(parse_pubkey_base58(leading), key);
}

TEST(ParsePubkeyBase58, Refusals) {
  const std::string thirty_one = base58_encode(Bytes(31, 0x42));
  const std::string thirty_three = base58_encode(Bytes(33, 0x42));
  const std::string one = base58_encode(*from_hex(SMALL_ORDER[1]));
  const std::string one_high = base58_encode(*from_hex("0100000000000000000000000000000000000000000000000000000000000080"));
  struct Case {
    std::string text;
    std::string_view display;
  };
  const Case cases[] = {
      {"", "Invalid key length, expected 32 bytes, found: 0"},
      {std::string(44, '1'), "Invalid bs58 encoding: buffer provided to decode base58 encoded string into was too small"},
      {thirty_three, "Invalid bs58 encoding: buffer provided to decode base58 encoded string into was too small"},
      {"3yZe7d0", "Invalid bs58 encoding: provided string contained invalid character '0' at byte 6"},
      {"O", "Invalid bs58 encoding: provided string contained invalid character 'O' at byte 0"},
      {"aI", "Invalid bs58 encoding: provided string contained invalid character 'I' at byte 1"},
      {"abl", "Invalid bs58 encoding: provided string contained invalid character 'l' at byte 2"},
      {"ab\xc3\xa9", "Invalid bs58 encoding: provided string contained non-ascii character starting at byte 2"},
      {thirty_one, "Invalid key length, expected 32 bytes, found: 31"},
      {std::string(32, '1'), "Invalid key: Invalid Public Key."},
      {one, "Invalid key: Invalid Public Key."},
      {one_high, "Invalid key: Invalid Public Key."},
  };
  for (const auto& c : cases) {
    const auto r = parse_pubkey_base58(c.text);
    ASSERT_FALSE(r.has_value()) << c.display;
    EXPECT_EQ(r.error().display(), c.display) << c.text;
  }
}

TEST(ParseKeypairHex, ReadsEitherCase) {
  const TransportKeypair pair = generate_keypair();
  const std::string lower = format_keypair_hex(pair);
  ASSERT_EQ(lower.size(), 64u);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto from_lower = parse_keypair_hex(lower);
  const auto from_upper = parse_keypair_hex(upper);
  ASSERT_TRUE(from_lower.has_value());
  ASSERT_TRUE(from_upper.has_value());
  EXPECT_EQ(*from_lower, pair);
  EXPECT_EQ(*from_upper, pair);
  EXPECT_EQ(from_upper->public_key(), pair.public_key());

  // Every digit value in both cases.
  const auto mixed = parse_keypair_hex("0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(format_keypair_hex(*mixed), "0123456789abcdefabcdef0123456789abcdefabcdef0123456789abcdef0123");
}

TEST(ParseKeypairHex, Refusals) {
  std::string one_g = std::string(64, 'a');
  one_g[17] = 'g';
  // 62 ASCII digits and one two-byte character: 63 characters but 64 bytes.
  const std::string two_byte = std::string(62, 'a') + "\xc3\xa9";
  struct Case {
    std::string text;
    std::string_view display;
  };
  const Case cases[] = {
      {"", "Invalid keypair length, expected 64 hex chars, found: 0"},
      {std::string(63, 'a'), "Invalid keypair length, expected 64 hex chars, found: 63"},
      {std::string(65, 'a'), "Invalid keypair length, expected 64 hex chars, found: 65"},
      // Too short and malformed: the length is reported.
      {std::string(63, 'g'), "Invalid keypair length, expected 64 hex chars, found: 63"},
      {one_g, "Invalid hex encoding"},
      {std::string(63, 'a') + ' ', "Invalid hex encoding"},
      {two_byte, "Invalid hex encoding"},
      {std::string(64, '0'), "Invalid keypair: Invalid private key"},
  };
  for (const auto& c : cases) {
    const auto r = parse_keypair_hex(c.text);
    ASSERT_FALSE(r.has_value()) << c.display;
    EXPECT_EQ(r.error().display(), c.display) << c.text;
  }
}

}  // namespace
}  // namespace keldo
