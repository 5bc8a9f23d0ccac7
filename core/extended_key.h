#pragma once
// Extended keys: the 78-byte record in base58check text for the four versions (secp256k1 public and private,
// Ed25519 public and private), their parsers with their errors, and non-hardened child derivation on
// secp256k1 of an extended public key, of a secret share and of an extended private key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base58.h"
#include "core/bytes.h"
#include "core/ed25519.h"
#include "core/party.h"
#include "core/result.h"
#include "core/secp256k1.h"

namespace keldo {

// First 4 bytes of RIPEMD-160(SHA-256(compressed SEC1 form)). The key must not be the point at infinity.
ByteArray<4> fingerprint(const Secp256k1Point& key);

enum class ExtendedKeyVersion : std::uint32_t {
  Xpub = 0x0488B21E,  // secp256k1, public: compressed SEC1 key
  Xprv = 0x0488ADE4,  // secp256k1, private: 0x00, then the secret big-endian
  Spub = 0x0420BD3A,  // Ed25519, public: 0x00, then the compressed Edwards point
  Sprv = 0x0420B900,  // Ed25519, private: 0x00, then the scalar little-endian
};

inline constexpr std::size_t EXTENDED_KEY_SIZE = 78;

// The record as written: version, depth, parent fingerprint, child number (big-endian), chain code, key.
// The key field may hold a secret, so the record wipes itself.
struct ExtendedKey {
  ExtendedKeyVersion version = ExtendedKeyVersion::Xpub;
  std::uint8_t depth = 0;
  ByteArray<4> parent_fingerprint{};
  std::uint32_t child_number = 0;
  ByteArray<32> chain_code{};
  SecretArray<33> key;

  SecretArray<EXTENDED_KEY_SIZE> to_bytes() const;
};

// The base58check text of the record (111 characters with these versions).
std::string extended_key_text(const ExtendedKey& record);

struct ExtendedPublicKey {
  Secp256k1Point public_key;  // never the point at infinity
  ByteArray<32> chain_code{};
  std::uint8_t depth = 0;
  ByteArray<4> parent_fingerprint{};
  std::uint32_t child_number = 0;
  friend bool operator==(const ExtendedPublicKey&, const ExtendedPublicKey&) = default;
};

struct ExtendedPrivateKey {
  Secp256k1Scalar secret_key;  // non-zero
  ByteArray<32> chain_code{};
  std::uint8_t depth = 0;
  ByteArray<4> parent_fingerprint{};
  std::uint32_t child_number = 0;
  friend bool operator==(const ExtendedPrivateKey&, const ExtendedPrivateKey&) = default;
};

struct Ed25519ExtendedPublicKey {
  ByteArray<32> public_key{};  // the compressed encoding of a point of the Edwards curve
  ByteArray<32> chain_code{};
  std::uint8_t depth = 0;
  ByteArray<4> parent_fingerprint{};
  std::uint32_t child_number = 0;
  friend bool operator==(const Ed25519ExtendedPublicKey&, const Ed25519ExtendedPublicKey&) = default;
};

struct Ed25519ExtendedPrivateKey {
  Ed25519Scalar secret_key;  // below ℓ, zero accepted
  ByteArray<32> chain_code{};
  std::uint8_t depth = 0;
  ByteArray<4> parent_fingerprint{};
  std::uint32_t child_number = 0;
  friend bool operator==(const Ed25519ExtendedPrivateKey&, const Ed25519ExtendedPrivateKey&) = default;
};

// ---- writers --------------------------------------------------------------------------------------------

// The xpub text.
std::string encode_extended_key(const ExtendedPublicKey& key);
// The xprv, spub and sprv texts.
std::string encode_extended_private_key(const ExtendedPrivateKey& key);
std::string encode_ed25519_extended_key(const Ed25519ExtendedPublicKey& key);
std::string encode_ed25519_extended_private_key(const Ed25519ExtendedPrivateKey& key);

// The extended public key of a share or a reconstructed key: depth 0, parent fingerprint 0, child number 0.
ExtendedPublicKey root_extended_public_key(const Secp256k1Point& public_key, const ByteArray<32>& chain_code);

// ---- parsers and their errors ---------------------------------------------------------------------------

// The failure of parsing an xpub or an spub: the two differ only in their name, their version and the size
// of their key field.
template <ExtendedKeyVersion Version, std::size_t KeySize>
struct ExtendedPublicKeyParseError {
  enum class Kind : std::uint8_t { InvalidBase58, InvalidVersion, InvalidLength, InvalidPublicKey };
  Kind kind = Kind::InvalidBase58;
  Base58Error base58{};              // InvalidBase58
  std::uint32_t version = 0;         // InvalidVersion: the version found
  std::size_t length = 0;            // InvalidLength: the decoded length
  ByteArray<KeySize> public_key{};   // InvalidPublicKey: the key field (xpub: 33 bytes; spub: bytes 46 to 77)

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ExtendedPublicKeyParseError&, const ExtendedPublicKeyParseError&) = default;
};

using XpubParseError = ExtendedPublicKeyParseError<ExtendedKeyVersion::Xpub, 33>;
using SpubParseError = ExtendedPublicKeyParseError<ExtendedKeyVersion::Spub, 32>;
extern template struct ExtendedPublicKeyParseError<ExtendedKeyVersion::Xpub, 33>;
extern template struct ExtendedPublicKeyParseError<ExtendedKeyVersion::Spub, 32>;

// The failure of parsing an extended private key: the inner error of ExtendedKeyPairFromXPrivError, and the
// error of the sprv parser as it is. The expected version decides how UnknownVersion prints its numbers:
// upper-case hexadecimal for xprv, decimal for sprv.
struct ExtendedPrivateKeyParseError {
  enum class Kind : std::uint8_t { InvalidBase58, InvalidLength, UnknownVersion, InvalidPrivateKey };
  Kind kind = Kind::InvalidBase58;
  ExtendedKeyVersion expected = ExtendedKeyVersion::Xprv;
  Base58Error base58{};       // InvalidBase58
  std::size_t len = 0;        // InvalidLength
  std::uint32_t version = 0;  // UnknownVersion: the version found

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ExtendedPrivateKeyParseError&, const ExtendedPrivateKeyParseError&) = default;
};

struct ExtendedKeyPairFromXPrivError {
  ExtendedPrivateKeyParseError inner;

  std::string display() const { return inner.display(); }
  std::string debug() const { return "ExtendedKeyPairFromXPrivError(" + inner.debug() + ")"; }
  friend bool operator==(const ExtendedKeyPairFromXPrivError&, const ExtendedKeyPairFromXPrivError&) = default;
};

// Returns the key of an xpub (spub) text, or, in this order: InvalidBase58 ("Invalid Xpub base58 encoding:
// {}" with the decoder's text; a text of more than 128 characters that is not refused for a character fails
// here with "buffer provided to decode base58 encoded string into was too small"); InvalidLength ("Invalid
// Xpub length, expected: 78, found: {}"); InvalidVersion; InvalidPublicKey. The spub texts say "Spub".
Result<ExtendedPublicKey, XpubParseError> parse_xpub(std::string_view text);
Result<Ed25519ExtendedPublicKey, SpubParseError> parse_spub(std::string_view text);
Result<ExtendedPrivateKey, ExtendedKeyPairFromXPrivError> parse_xprv(std::string_view text);
Result<Ed25519ExtendedPrivateKey, ExtendedPrivateKeyParseError> parse_sprv(std::string_view text);

// ---- derivation -----------------------------------------------------------------------------------------

// Indexes with bit 31 set (hardened) cannot be derived here.
inline constexpr std::uint32_t HARDENED_INDEX = 0x8000'0000;

struct DerivedPublicKey {
  ExtendedPublicKey key;
  Secp256k1Scalar tweak;  // the sum modulo n of every step's IL
};

// Non-hardened derivation one index at a time. Nothing when an index is hardened, the depth would pass 255,
// a step's IL is zero or not below n, or a child key is the point at infinity; nothing partial is returned.
// An empty path gives the key itself with a zero tweak.
std::optional<DerivedPublicKey> derive_child_public(const ExtendedPublicKey& key, std::span<const std::uint32_t> path);

// What derivation reads and replaces in a secp256k1 share. A share read from storage starts at depth 0 with
// parent fingerprint and child number zero.
struct DerivedKeyShare {
  Secp256k1Scalar secret_share;
  Secp256k1Point public_key;  // the group key
  ByteArray<32> chain_code{};
  std::uint8_t depth = 0;
  ByteArray<4> parent_fingerprint{};
  std::uint32_t child_number = 0;
  PartyId party_id;
  NumberOfParties threshold;
  NumberOfParties party_count;
};

// Every party adds the same tweak to its share, so the derived shares are shares of the child secret. Nothing
// when the public derivation fails or the derived share is zero.
std::optional<DerivedKeyShare> derive_share(const DerivedKeyShare& share, std::span<const std::uint32_t> path);

std::optional<ExtendedPrivateKey> derive_child_private(const ExtendedPrivateKey& key,
                                                       std::span<const std::uint32_t> path);

}  // namespace keldo
