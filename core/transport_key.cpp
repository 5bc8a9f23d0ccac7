/*
 * Drawing, decoding and hex parsing each put 32 bytes into a SecretArray and hand it to
 * keypair_from_secret, so the zero check and the derivation of the public key happen in one place.
 * Public keys take a separate path: base58 text is decoded, its length is checked, and
 * check_public_key compares it with a table built at compile time. Refusals travel as Result
 * values that carry the inner error, except in the decoder, which throws; a failed base-point
 * multiplication panics.
 */
#include "core/transport_key.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/constant_time.h"
#include "core/panic.h"
#include "core/random.h"
#include "core/secret_marking.h"

namespace keldo {
namespace {

// Little-endian encodings refused by check_public_key.
constexpr std::array<X25519PublicKey, 12> small_order_keys() {
  // Each string spells 32 bytes with the least significant first, so the last two digits hold bit
  // 255.
  constexpr std::string_view hex[] = {
      // 0, 1
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      // p - 1, p, p + 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // 2p - 1, 2p, 2p + 1
      "d9ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "daffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "dbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      // the points of order 8
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      // the same plus p
      "cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
      "4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
  };
  // Covers 0-9 and lower-case a-f only, which is all the table uses: "7f" gives 7 * 16 + 15 = 127.
  // An upper-case digit would produce a wrong byte without any error.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::array<X25519PublicKey, 12> keys{};
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t i = 0; i < 32; ++i) {
      keys[k][i] = static_cast<std::uint8_t>(nibble(hex[k][2 * i]) * 16 + nibble(hex[k][2 * i + 1]));
    }
  }
  return keys;
}

constexpr std::array<X25519PublicKey, 12> SMALL_ORDER_KEYS = small_order_keys();

bool equals_any_small_order(const X25519PublicKey& key) {
  bool found = false;
  // Accumulating with |= instead of returning early compares the key with each entry, wherever a
  // match occurs. sodium_memcmp returns 0 for equal bytes.
  for (const auto& refused : SMALL_ORDER_KEYS) found |= sodium_memcmp(key.data(), refused.data(), 32) == 0;
  return found;
}

}  // namespace

std::string TransportKeyError::display() const {
  // The private-key text is the constant that the decoder throws too, so both routes report the
  // same words.
  return kind == Kind::InvalidPrivateKey ? std::string(INVALID_PRIVATE_KEY_TEXT) : "Invalid Public Key.";
}

std::string TransportKeyError::debug() const {
  return kind == Kind::InvalidPrivateKey ? "InvalidPrivateKey" : "InvalidPublicKey";
}

bool operator==(const TransportKeypair& a, const TransportKeypair& b) {
  // The public keys are compared only once the secrets match. Secrets are stored unclamped, so two
  // that differ only in bits clamping overrides are unequal even though their public keys agree.
  return sodium_memcmp(a.secret_.data(), b.secret_.data(), 32) == 0 && a.public_ == b.public_;
}

Result<TransportKeypair, TransportKeyError> keypair_from_secret(const ByteArray<32>& secret) {
  ensure_sodium();
  // Refusing the all-zero secret is the outcome of a check, reported to the caller.
  const bool zero = sodium_is_zero(secret.data(), secret.size()) != 0;
  // The flag derives from the secret, so its mark is lifted before the branch below depends on it.
  ct::declassify(zero);
  if (zero) {
    return fail(TransportKeyError{TransportKeyError::Kind::InvalidPrivateKey});
  }
  TransportKeypair pair;
  pair.secret_ = SecretArray<32>(secret);
  ct::secret(pair.secret_, "a transport key");
  // Clamps a copy of the scalar itself.
  if (crypto_scalarmult_curve25519_base(pair.public_.data(), pair.secret_.data()) != 0) {
    panic("X25519 base-point multiplication failed");
  }
  // The public key was computed from marked bytes; lifting the mark lets callers compare, print
  // and send it.
  ct::declassify(pair.public_);
  return pair;
}

// The bytes are copied from the reader into an array that wipes itself. This signature has no
// error result, so a refusal becomes an exception.
TransportKeypair Codec<TransportKeypair>::decode(Reader& r) {
  SecretArray<32> secret;
  const ByteSpan bytes = r.read_exact(32);
  std::copy(bytes.begin(), bytes.end(), secret.bytes().begin());
  auto pair = keypair_from_secret(secret.bytes());
  if (!pair) throw DeserializeError::custom(INVALID_PRIVATE_KEY_TEXT);
  return *std::move(pair);
}

TransportKeypair generate_keypair() {
  // A refused draw is simply repeated, so callers have no error to handle; any nonzero draw ends
  // the loop on its first pass.
  for (;;) {
    SecretArray<32> secret(random_array<32>());
    auto pair = keypair_from_secret(secret.bytes());
    // Only 32 zero bytes are refused; drawing them means the random source is broken or the odds were 2^-256.
    if (pair) return *std::move(pair);
  }
}

Result<X25519PublicKey, TransportKeyError> check_public_key(const X25519PublicKey& key) {
  X25519PublicKey masked = key;
  masked[31] &= 0x7f;
  // Both forms are needed. Zero with bit 255 set matches nothing as given but equals 0 once
  // masked, while 2p matches only as given, since clearing its top bit leaves a value outside the
  // table.
  if (equals_any_small_order(key) || equals_any_small_order(masked)) {
    return fail(TransportKeyError{TransportKeyError::Kind::InvalidPublicKey});
  }
  // The accepted key is returned unchanged, with bit 255 as the caller gave it.
  return key;
}

std::string PubkeyParseError::display() const {
  switch (kind) {
    case Kind::InvalidBase58:
      return "Invalid bs58 encoding: " + base58.display();
    case Kind::InvalidLength:
      return "Invalid key length, expected 32 bytes, found: " + std::to_string(length);
    case Kind::InvalidKey:
      // The inner text is appended whole, so a small-order key reads "Invalid key: Invalid Public
      // Key."
      return "Invalid key: " + key.display();
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

// Prints the kind with just the field that belongs to it, for example "InvalidLength(31)".
std::string PubkeyParseError::debug() const {
  switch (kind) {
    case Kind::InvalidBase58:
      return "InvalidBase58(" + base58.debug() + ")";
    case Kind::InvalidLength:
      return "InvalidLength(" + std::to_string(length) + ")";
    case Kind::InvalidKey:
      return "InvalidKey(" + key.debug() + ")";
  }
  return {};
}

Result<X25519PublicKey, PubkeyParseError> parse_pubkey_base58(std::string_view text) {
  X25519PublicKey key{};
  const auto decoded = base58_decode_into(text, key);
  if (!decoded) return fail(PubkeyParseError{PubkeyParseError::Kind::InvalidBase58, decoded.error()});
  // Decoding can succeed with fewer than 32 bytes; without this check a partly filled key would go
  // on to check_public_key.
  if (*decoded != key.size()) return fail(PubkeyParseError{PubkeyParseError::Kind::InvalidLength, {}, *decoded});
  const auto checked = check_public_key(key);
  if (!checked) return fail(PubkeyParseError{PubkeyParseError::Kind::InvalidKey, {}, 0, checked.error()});
  return key;
}

std::string KeypairParseError::display() const {
  switch (kind) {
    case Kind::InvalidLength:
      return "Invalid keypair length, expected 64 hex chars, found: " + std::to_string(length);
    case Kind::InvalidHex:
      return "Invalid hex encoding";
    case Kind::InvalidKeypair:
      return "Invalid keypair: " + key.display();
  }
  return {};
}

std::string KeypairParseError::debug() const {
  switch (kind) {
    case Kind::InvalidLength:
      return "InvalidLength(" + std::to_string(length) + ")";
    case Kind::InvalidHex:
      return "InvalidHex";
    case Kind::InvalidKeypair:
      return "InvalidKeypair(" + key.debug() + ")";
  }
  return {};
}

Result<TransportKeypair, KeypairParseError> parse_keypair_hex(std::string_view text) {
  // Checking the size first keeps the indices below, which reach text[63], within the text.
  if (text.size() != 64) return fail(KeypairParseError{KeypairParseError::Kind::InvalidLength, text.size()});
  SecretArray<32> secret;
  std::int32_t invalid = 0;
  // The loop runs through all 64 characters even after a bad one, so its length does not depend on
  // where the text goes wrong.
  for (std::size_t i = 0; i < 32; ++i) {
    const std::int32_t high = hex_digit_value(static_cast<std::uint8_t>(text[2 * i]));
    const std::int32_t low = hex_digit_value(static_cast<std::uint8_t>(text[2 * i + 1]));
    invalid |= high | low;  // negative once any digit was not one
    // For "3a", high is 3 and low is 10, giving 0x30 | 0x0a = 0x3a. The masks cut a negative
    // result to four bits; that byte is never used, because the text is refused after the loop.
    secret.bytes()[i] = static_cast<std::uint8_t>(((high & 0x0f) << 4) | (low & 0x0f));
  }
  // Whether the text is hexadecimal is the outcome of a check, reported to the caller: its sign bit alone,
  // since the other bits hold the digits' values.
  const std::uint32_t refused = ct::revealed(static_cast<std::uint32_t>(invalid) >> 31);
  if (refused != 0) return fail(KeypairParseError{KeypairParseError::Kind::InvalidHex});
  auto pair = keypair_from_secret(secret.bytes());
  // Sixty-four "0" characters are valid hexadecimal and get this far, then fail as "Invalid
  // keypair: Invalid private key".
  if (!pair) return fail(KeypairParseError{KeypairParseError::Kind::InvalidKeypair, 0, pair.error()});
  return *std::move(pair);
}

// The public key is left out because parsing derives it again; the returned string is the secret
// itself.
std::string format_keypair_hex(const TransportKeypair& keypair) { return to_hex(keypair.secret().bytes()); }

}  // namespace keldo
