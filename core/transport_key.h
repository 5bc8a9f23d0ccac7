#pragma once
// Long-term X25519 transport keys: the key pair by which the other parties know this one, its checks, and
// the text forms through which callers hand keys in (a public key as a base58 KeygenId, the own key pair as
// 64 hexadecimal characters of its secret).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base58.h"
#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/result.h"

namespace keldo {

using X25519PublicKey = ByteArray<32>;

inline constexpr std::string_view INVALID_PRIVATE_KEY_TEXT = "Invalid private key";

// Refusals of the key-pair operations.
struct TransportKeyError {
  enum class Kind : std::uint8_t { InvalidPrivateKey, InvalidPublicKey };

  Kind kind = Kind::InvalidPrivateKey;

  // "Invalid private key" (a secret of 32 zero bytes), "Invalid Public Key." (a small-order public key).
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const TransportKeyError&, const TransportKeyError&) = default;
};

// An X25519 key pair. The secret is kept exactly as generated or given (clamping happens at every use) and
// wiped on destruction; the public key is always the base-point multiple of the clamped secret, because the
// only ways to make a pair are generate_keypair and keypair_from_secret. Nothing here prints the secret.
class TransportKeypair {
 public:
  const SecretArray<32>& secret() const { return secret_; }
  const X25519PublicKey& public_key() const { return public_; }

  // Compares the secrets in constant time.
  friend bool operator==(const TransportKeypair& a, const TransportKeypair& b);

 private:
  friend Result<TransportKeypair, TransportKeyError> keypair_from_secret(const ByteArray<32>& secret);
  TransportKeypair() = default;

  SecretArray<32> secret_;
  X25519PublicKey public_{};
};

// Stored as the 32 secret bytes alone; reading rebuilds the public key and refuses the all-zero secret with
// the Custom text "Invalid private key".
template <>
struct Codec<TransportKeypair> {
  static void encode(Writer& w, const TransportKeypair& pair) { w.write(pair.secret().bytes()); }
  static TransportKeypair decode(Reader& r);
};

// A fresh key pair from the operating system's random source.
TransportKeypair generate_keypair();

// The key pair of a given secret; every secret but 32 zero bytes is accepted.
Result<TransportKeypair, TransportKeyError> keypair_from_secret(const ByteArray<32>& secret);

// Refuses the small-order X25519 encodings: the values 0, 1, p - 1, p, p + 1, 2p - 1, 2p, 2p + 1 (p = 2^255 - 19),
// the two points of order 8 and each of those plus p, compared on all 256 bits; and, since X25519 ignores
// bit 255, every key that equals one of them once that bit is cleared.
Result<X25519PublicKey, TransportKeyError> check_public_key(const X25519PublicKey& key);

// ---- text forms ------------------------------------------------------------------------------------------

// A party's transport public key as the other parties and the caller know it: base58 of the 32 bytes, no
// version and no checksum, at most 44 characters.
struct KeygenId {
  X25519PublicKey key{};
  std::string text() const { return base58_encode(key); }
  friend bool operator==(const KeygenId&, const KeygenId&) = default;
  friend std::strong_ordering operator<=>(const KeygenId& a, const KeygenId& b) { return compare_bytes(a.key, b.key); }
};

struct PubkeyParseError {
  enum class Kind : std::uint8_t { InvalidBase58, InvalidLength, InvalidKey };

  Kind kind = Kind::InvalidBase58;
  Base58Error base58{};         // InvalidBase58
  std::size_t length = 0;       // InvalidLength: the decoded length
  TransportKeyError key{};      // InvalidKey

  // "Invalid bs58 encoding: {}", "Invalid key length, expected 32 bytes, found: {}", "Invalid key: {}".
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const PubkeyParseError&, const PubkeyParseError&) = default;
};

// A KeygenId text to its 32-byte key: base58 into 32 bytes, exactly 32 decoded, then check_public_key.
Result<X25519PublicKey, PubkeyParseError> parse_pubkey_base58(std::string_view text);

struct KeypairParseError {
  enum class Kind : std::uint8_t { InvalidLength, InvalidHex, InvalidKeypair };

  Kind kind = Kind::InvalidLength;
  std::size_t length = 0;      // InvalidLength: the text's length in bytes
  TransportKeyError key{};     // InvalidKeypair

  // "Invalid keypair length, expected 64 hex chars, found: {}", "Invalid hex encoding", "Invalid keypair: {}".
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const KeypairParseError&, const KeypairParseError&) = default;
};

// 64 hexadecimal characters (either case) of the secret to the key pair. The length is counted in bytes of
// the UTF-8 text and checked first; the digits are read without branching on the secret.
Result<TransportKeypair, KeypairParseError> parse_keypair_hex(std::string_view text);

// Lower-case hexadecimal of the secret: the text that parse_keypair_hex reads back.
std::string format_keypair_hex(const TransportKeypair& keypair);

}  // namespace keldo
