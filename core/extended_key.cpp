/*
 * Writes and reads extended keys as base58check text and derives child keys along a path. Encoders
 * copy a key into the common 78-byte record and turn that into text; parsers go the other way and
 * check the encoding, the length, the version and then the key, so the first failing check decides
 * the error. Derivation walks the path on secp256k1 public data in derive_child_public, which also
 * adds up the tweaks. derive_share and derive_child_private reuse that walk and add the total
 * tweak to their secret.
 */
#include "core/extended_key.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/compact_encoding.h"
#include "core/hash.h"
#include "core/panic.h"
#include "core/secret_marking.h"

namespace keldo {
namespace {

// Enough for the longest text: 78 record bytes and 4 checksum bytes make 82, and 82 × log 256 /
// log 58 is about 111.98, so at most 112 digits.
constexpr std::size_t TEXT_BUFFER_SIZE = 112;
// A private-key text decodes into 82 bytes (the record and its checksum, with 4 bytes to spare).
constexpr std::size_t DECODE_BUFFER_SIZE = 82;
// A public-key text decodes into a room as long as itself, so that a payload of any plausible wrong length is
// reported with that length. A room sized from any text would make reading a long one quadratic in its
// length: a text longer than this decodes into the private keys' 82 bytes instead, which any base58 text of
// more than 128 characters overflows (it holds at least 94 bytes), so it fails early, inside the base58 error.
constexpr std::size_t LONGEST_PUBLIC_TEXT = 128;
// Version 4, depth 1, parent fingerprint 4, child number 4 and chain code 32 add up to 45. The key
// field takes the remaining 33 bytes, 45 to 77.
constexpr std::size_t KEY_OFFSET = 45;

std::string upper_hex(std::uint32_t value) {
  // Eight hex digits for 32 bits plus the terminator. Leading zeros are not printed: 0x00000102
  // gives "102".
  char buf[9];
  std::snprintf(buf, sizeof(buf), "%X", value);
  return buf;
}

// Formats bytes as decimal numbers, so 1, 2, 255 becomes "[1, 2, 255]".
template <std::size_t N>
std::string decimal_list(const ByteArray<N>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::uint32_t read_be32(const std::uint8_t* p) {
  // Each byte is widened before the shift. Left as a promoted int, a first byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Inverse of read_be32: 258 is stored as 00 00 01 02. The casts keep only the low byte of each
// shifted value.
void write_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The fields that every version shares, read from a 78-byte payload.
struct CommonFields {
  std::uint8_t depth;
  ByteArray<4> parent_fingerprint;
  std::uint32_t child_number;
  ByteArray<32> chain_code;
};

// The payload must already have passed the length check. The version in bytes 0 to 3 is left out
// because the parsers compare it themselves.
CommonFields common_fields(const std::uint8_t* payload) {
  CommonFields f{};
  f.depth = payload[4];
  std::copy_n(payload + 5, 4, f.parent_fingerprint.begin());
  f.child_number = read_be32(payload + 9);
  std::copy_n(payload + 13, 32, f.chain_code.begin());
  return f;
}

// Copies the fields that all four key types share under the same names. The key field is not
// touched; each encoder has to fill it afterwards.
template <class Key>
ExtendedKey record_of(ExtendedKeyVersion version, const Key& key) {
  ExtendedKey record;
  record.version = version;
  record.depth = key.depth;
  record.parent_fingerprint = key.parent_fingerprint;
  record.child_number = key.child_number;
  record.chain_code = key.chain_code;
  return record;
}

}  // namespace

// The first 4 bytes of the hash of the compressed key. It helps to find a parent but does not
// prove one, since different keys can share 32 bits.
ByteArray<4> fingerprint(const Secp256k1Point& key) {
  const ByteArray<20> digest = hash160(key.to_compressed_bytes());
  ByteArray<4> out{};
  std::copy_n(digest.begin(), 4, out.begin());
  return out;
}

// ---- record and text ------------------------------------------------------------------------------------

SecretArray<EXTENDED_KEY_SIZE> ExtendedKey::to_bytes() const {
  // Held in a SecretArray because the same code serialises private records.
  SecretArray<EXTENDED_KEY_SIZE> out;
  std::uint8_t* p = out.data();
  write_be32(p, static_cast<std::uint32_t>(version));
  p[4] = depth;
  std::copy(parent_fingerprint.begin(), parent_fingerprint.end(), p + 5);
  write_be32(p + 9, child_number);
  std::copy(chain_code.begin(), chain_code.end(), p + 13);
  // The last 33 bytes, which completes the record: all 78 bytes have now been written.
  std::copy(key.bytes().begin(), key.bytes().end(), p + KEY_OFFSET);
  return out;
}

// Shared by public and private encoders, so the payload and the digits are handled as secret in
// both cases.
std::string extended_key_text(const ExtendedKey& record) {
  const SecretArray<EXTENDED_KEY_SIZE> payload = record.to_bytes();
  SecretArray<TEXT_BUFFER_SIZE> buffer;
  std::span<char> out(reinterpret_cast<char*>(buffer.data()), buffer.size());
  const auto written = base58check_encode_into(payload.bytes(), out);
  // Cannot happen while the buffer holds 112 digits and the record has 78 bytes, so a failure is
  // treated as a broken invariant rather than returned.
  if (!written) panic("112 bytes should be enough for a bs58 encoded extended key");
  // Base58 digits are ASCII, and so valid UTF-8: no byte has its high bit set. Only that flag is public.
  std::uint8_t high_bits = 0;
  // Collects the bits of all digits without a branch on any of them. Digits 0x35 and 0x7A, for
  // example, combine to 0x7F, whose top bit is clear.
  for (std::size_t i = 0; i < *written; ++i) high_bits |= buffer.data()[i];
  if (ct::revealed(high_bits >> 7) != 0) panic("bs58 encoding should be valid utf8");
  return std::string(out.data(), *written);
}

std::string encode_extended_key(const ExtendedPublicKey& key) {
  ExtendedKey record = record_of(ExtendedKeyVersion::Xpub, key);
  // A compressed point has 33 bytes and fills the key field completely, so there is no pad byte
  // here.
  record.key.bytes() = key.public_key.to_compressed_bytes();
  return extended_key_text(record);
}

std::string encode_extended_private_key(const ExtendedPrivateKey& key) {
  ExtendedKey record = record_of(ExtendedKeyVersion::Xprv, key);
  const SecretArray<32> secret = key.secret_key.to_bytes();
  // A private key has only 32 bytes, so it starts at the second byte of the field. The first one
  // keeps the value it had in the new record.
  std::copy(secret.bytes().begin(), secret.bytes().end(), record.key.bytes().begin() + 1);
  return extended_key_text(record);
}

std::string encode_ed25519_extended_key(const Ed25519ExtendedPublicKey& key) {
  ExtendedKey record = record_of(ExtendedKeyVersion::Spub, key);
  // An Ed25519 public key also has 32 bytes. The byte in front of it must be 0x00, or parse_spub
  // refuses the text.
  std::copy(key.public_key.begin(), key.public_key.end(), record.key.bytes().begin() + 1);
  return extended_key_text(record);
}

std::string encode_ed25519_extended_private_key(const Ed25519ExtendedPrivateKey& key) {
  ExtendedKey record = record_of(ExtendedKeyVersion::Sprv, key);
  const SecretArray<32>& secret = key.secret_key.to_bytes();
  std::copy(secret.bytes().begin(), secret.bytes().end(), record.key.bytes().begin() + 1);
  return extended_key_text(record);
}

// Sets only the key and the chain code. Depth, parent fingerprint and child number keep the
// defaults of ExtendedPublicKey.
ExtendedPublicKey root_extended_public_key(const Secp256k1Point& public_key, const ByteArray<32>& chain_code) {
  ExtendedPublicKey key;
  key.public_key = public_key;
  key.chain_code = chain_code;
  return key;
}

// ---- errors ---------------------------------------------------------------------------------------------

template <ExtendedKeyVersion Version, std::size_t KeySize>
std::string ExtendedPublicKeyParseError<Version, KeySize>::display() const {
  // Chosen by the template argument, so one body serves both key types. Anything but Xpub is
  // called Spub, which fits the two instantiations below.
  const std::string name = Version == ExtendedKeyVersion::Xpub ? "Xpub" : "Spub";
  switch (kind) {
    case Kind::InvalidBase58:
      return "Invalid " + name + " base58 encoding: " + base58.display();
    case Kind::InvalidVersion:
      // Versions appear in hex here but in decimal in debug(): a found version of 258 reads "102"
      // here and "InvalidVersion(258)" there.
      return "Invalid " + name + " version, expected: " + upper_hex(static_cast<std::uint32_t>(Version)) +
             ", found: " + upper_hex(version);
    case Kind::InvalidLength:
      return "Invalid " + name + " length, expected: " + std::to_string(EXTENDED_KEY_SIZE) +
             ", found: " + std::to_string(length);
    case Kind::InvalidPublicKey:
      return "Invalid public key: " + decimal_list(public_key);
  }
  // Reached only if kind holds none of the enumerators.
  return {};
}

template <ExtendedKeyVersion Version, std::size_t KeySize>
std::string ExtendedPublicKeyParseError<Version, KeySize>::debug() const {
  switch (kind) {
    case Kind::InvalidBase58:
      return "InvalidBase58(" + base58.debug() + ")";
    case Kind::InvalidVersion:
      return "InvalidVersion(" + std::to_string(version) + ")";
    case Kind::InvalidLength:
      return "InvalidLength(" + std::to_string(length) + ")";
    case Kind::InvalidPublicKey:
      return "InvalidPublicKey(" + decimal_list(public_key) + ")";
  }
  return {};
}

// The member templates are defined in this source file, so other translation units can link only
// against the versions instantiated here. The sizes differ because the Xpub error keeps the full
// 33-byte key field and the Spub error the 32 bytes after the pad.
template struct ExtendedPublicKeyParseError<ExtendedKeyVersion::Xpub, 33>;
template struct ExtendedPublicKeyParseError<ExtendedKeyVersion::Spub, 32>;

std::string ExtendedPrivateKeyParseError::display() const {
  switch (kind) {
    case Kind::InvalidBase58:
      return "Invalid base58 encoding: " + base58.display();
    case Kind::InvalidLength:
      // The 78 is written into the text and must be kept equal to EXTENDED_KEY_SIZE.
      return "Invalid decoded xpriv length, expected 78 bytes, got " + std::to_string(len);
    case Kind::UnknownVersion: {
      const auto expected_value = static_cast<std::uint32_t>(expected);
      // The two key types print versions differently: a found version of 258 reads "102" for Xprv
      // and "258" for Sprv.
      if (expected == ExtendedKeyVersion::Xprv) {
        return "Invalid version: " + upper_hex(version) + ", expected: " + upper_hex(expected_value);
      }
      return "Invalid version: " + std::to_string(version) + ", expected: " + std::to_string(expected_value);
    }
    // Says nothing about the bytes, while the public-key errors list theirs: error texts end up in
    // logs, and these bytes are secret.
    case Kind::InvalidPrivateKey:
      return "The encoded private key is invalid";
  }
  return {};
}

std::string ExtendedPrivateKeyParseError::debug() const {
  switch (kind) {
    case Kind::InvalidBase58:
      return "InvalidBase58(" + base58.debug() + ")";
    case Kind::InvalidLength:
      // The length is shown as a named field, for example "InvalidLength { len: 77 }", while the
      // public-key error prints it as a tuple.
      return "InvalidLength { len: " + std::to_string(len) + " }";
    case Kind::UnknownVersion:
      return "UnknownVersion(" + std::to_string(version) + ")";
    case Kind::InvalidPrivateKey:
      return "InvalidPrivateKey";
  }
  return {};
}

// ---- parsers --------------------------------------------------------------------------------------------

namespace {

// Step 1 of both public-key parsers: base58check into `buffer`, in a room as long as the text (or 82 bytes
// for a text longer than LONGEST_PUBLIC_TEXT). The decoded length, or the decoder's error.
Result<std::size_t, Base58Error> decode_public_record(std::string_view text,
                                                      ByteArray<LONGEST_PUBLIC_TEXT>& buffer) {
  // Both choices fit the 128-byte buffer. A text of 111 characters gets 111 bytes of room, and one
  // of 129 characters gets 82.
  const std::size_t room = text.size() <= LONGEST_PUBLIC_TEXT ? text.size() : DECODE_BUFFER_SIZE;
  return base58check_decode_into(text, std::span<std::uint8_t>(buffer.data(), room));
}

}  // namespace

Result<ExtendedPublicKey, XpubParseError> parse_xpub(std::string_view text) {
  ByteArray<LONGEST_PUBLIC_TEXT> buffer{};
  const auto decoded = decode_public_record(text, buffer);
  if (!decoded) return fail(XpubParseError{.kind = XpubParseError::Kind::InvalidBase58, .base58 = decoded.error()});
  // Has to come before any field is read: the reads below go up to byte 77, and a shorter payload
  // would leave the buffer's initial zeros there to be taken for data.
  if (*decoded != EXTENDED_KEY_SIZE) return fail(XpubParseError{.kind = XpubParseError::Kind::InvalidLength, .length = *decoded});
  const std::uint32_t version = read_be32(buffer.data());
  if (version != static_cast<std::uint32_t>(ExtendedKeyVersion::Xpub)) {
    return fail(XpubParseError{.kind = XpubParseError::Kind::InvalidVersion, .version = version});
  }
  ByteArray<33> key_bytes{};
  // Copies the whole key field, bytes 45 to 77, prefix byte included, since the compressed form
  // needs it.
  std::copy_n(buffer.begin() + KEY_OFFSET, 33, key_bytes.begin());
  auto point = Secp256k1Point::from_compressed(key_bytes);
  // Returns the refused bytes in the error, which is fine for a public key.
  if (!point) return fail(XpubParseError{.kind = XpubParseError::Kind::InvalidPublicKey, .public_key = key_bytes});
  const CommonFields f = common_fields(buffer.data());
  // Filled by position in the struct's order: key, chain code, depth, fingerprint, child number.
  // That is not the order of the record, where the chain code comes after the child number.
  return ExtendedPublicKey{*point, f.chain_code, f.depth, f.parent_fingerprint, f.child_number};
}

Result<Ed25519ExtendedPublicKey, SpubParseError> parse_spub(std::string_view text) {
  ByteArray<LONGEST_PUBLIC_TEXT> buffer{};
  const auto decoded = decode_public_record(text, buffer);
  if (!decoded) return fail(SpubParseError{.kind = SpubParseError::Kind::InvalidBase58, .base58 = decoded.error()});
  if (*decoded != EXTENDED_KEY_SIZE) return fail(SpubParseError{.kind = SpubParseError::Kind::InvalidLength, .length = *decoded});
  const std::uint32_t version = read_be32(buffer.data());
  if (version != static_cast<std::uint32_t>(ExtendedKeyVersion::Spub)) {
    return fail(SpubParseError{.kind = SpubParseError::Kind::InvalidVersion, .version = version});
  }
  ByteArray<32> key_bytes{};
  // The key proper is bytes 46 to 77; byte 45 is the pad.
  std::copy_n(buffer.begin() + KEY_OFFSET + 1, 32, key_bytes.begin());
  // A wrong pad byte and a value that is no curve point give the same error, which lists the 32
  // key bytes and not the pad.
  if (buffer[KEY_OFFSET] != 0x00 || !is_edwards_curve_point(key_bytes)) {
    return fail(SpubParseError{.kind = SpubParseError::Kind::InvalidPublicKey, .public_key = key_bytes});
  }
  const CommonFields f = common_fields(buffer.data());
  // The key is kept as the bytes that were read, not as a decoded point, so encoding it again
  // gives the same 32 bytes.
  return Ed25519ExtendedPublicKey{key_bytes, f.chain_code, f.depth, f.parent_fingerprint, f.child_number};
}

namespace {

// Steps 1 to 3 of both private-key parsers: base58check into 82 bytes, the length, the version. On success
// the payload is in buffer.
std::optional<ExtendedPrivateKeyParseError> decode_private_record(std::string_view text, ExtendedKeyVersion expected,
                                                                  SecretArray<DECODE_BUFFER_SIZE>& buffer) {
  using Kind = ExtendedPrivateKeyParseError::Kind;
  // The returned optional holds the error, so an empty one means success, the reverse of the
  // Result types used elsewhere here.
  const auto decoded = base58check_decode_into(text, buffer.bytes());
  // Each error records the expected version, because the message for UnknownVersion needs it and
  // changes its number format with it.
  if (!decoded) return ExtendedPrivateKeyParseError{.kind = Kind::InvalidBase58, .expected = expected, .base58 = decoded.error()};
  if (*decoded != EXTENDED_KEY_SIZE) return ExtendedPrivateKeyParseError{.kind = Kind::InvalidLength, .expected = expected, .len = *decoded};
  // Everything before the key (version, depth, parent fingerprint, child number, chain code) is what the
  // matching public record shows: public. The key stays secret.
  KELDO_DECLASSIFY(buffer.data(), KEY_OFFSET + 1);
  // Branching on the version is allowed only after the declassification above, which covers bytes
  // 0 to 45 and stops just before the 32 key bytes.
  const std::uint32_t version = read_be32(buffer.data());
  if (version != static_cast<std::uint32_t>(expected)) {
    return ExtendedPrivateKeyParseError{.kind = Kind::UnknownVersion, .expected = expected, .version = version};
  }
  return std::nullopt;
}

}  // namespace

// Runs the shared steps, then checks the scalar. Each failure is wrapped in
// ExtendedKeyPairFromXPrivError, whereas parse_sprv returns the inner type directly.
Result<ExtendedPrivateKey, ExtendedKeyPairFromXPrivError> parse_xprv(std::string_view text) {
  SecretArray<DECODE_BUFFER_SIZE> buffer;
  if (auto error = decode_private_record(text, ExtendedKeyVersion::Xprv, buffer)) return fail(ExtendedKeyPairFromXPrivError{*error});
  // Byte 45 is not examined.
  SecretArray<32> secret;
  std::copy_n(buffer.data() + KEY_OFFSET + 1, 32, secret.bytes().begin());
  auto scalar = Secp256k1Scalar::from_bytes(secret.bytes());
  // The refusal of a zero key is public; the key is not.
  if (!scalar || ct::revealed(scalar->is_zero())) {
    // A refused scalar and a zero one give the same error, so the caller does not learn which it
    // was.
    return fail(ExtendedKeyPairFromXPrivError{
        {.kind = ExtendedPrivateKeyParseError::Kind::InvalidPrivateKey, .expected = ExtendedKeyVersion::Xprv}});
  }
  const CommonFields f = common_fields(buffer.data());
  return ExtendedPrivateKey{*scalar, f.chain_code, f.depth, f.parent_fingerprint, f.child_number};
}

Result<Ed25519ExtendedPrivateKey, ExtendedPrivateKeyParseError> parse_sprv(std::string_view text) {
  SecretArray<DECODE_BUFFER_SIZE> buffer;
  if (auto error = decode_private_record(text, ExtendedKeyVersion::Sprv, buffer)) return fail(*error);
  SecretArray<32> secret;
  // Kept in a SecretArray like the decode buffer, so the key bytes do not pass through a plain
  // array on the way to the scalar.
  std::copy_n(buffer.data() + KEY_OFFSET + 1, 32, secret.bytes().begin());
  auto scalar = Ed25519Scalar::from_bytes(secret.bytes());
  // The only check on the key here is whether Ed25519Scalar::from_bytes accepts the bytes.
  if (!scalar) {
    return fail(ExtendedPrivateKeyParseError{.kind = ExtendedPrivateKeyParseError::Kind::InvalidPrivateKey,
                                             .expected = ExtendedKeyVersion::Sprv});
  }
  const CommonFields f = common_fields(buffer.data());
  return Ed25519ExtendedPrivateKey{*scalar, f.chain_code, f.depth, f.parent_fingerprint, f.child_number};
}

// ---- derivation -----------------------------------------------------------------------------------------

std::optional<DerivedPublicKey> derive_child_public(const ExtendedPublicKey& key, std::span<const std::uint32_t> path) {
  // Starts as the given key with a zero tweak, so an empty path returns the key unchanged. After
  // each step the current public key equals the starting key plus out.tweak times the base point.
  DerivedPublicKey out{key, Secp256k1Scalar::zero()};
  ExtendedPublicKey& k = out.key;
  for (const std::uint32_t index : path) {
    // Taken before the key is replaced, because the child must record its parent's fingerprint,
    // not its own.
    const ByteArray<4> parent = fingerprint(k.public_key);
    // Depth is stored in one byte; another step from 255 would wrap to 0 and make the child look
    // like a root.
    if (k.depth == 255) return std::nullopt;
    const std::uint8_t depth = static_cast<std::uint8_t>(k.depth + 1);
    // Hardened children are computed from the private key, which this walk does not have. The
    // private and share derivations pass through here, so they refuse such an index as well.
    if ((index & HARDENED_INDEX) != 0) return std::nullopt;

    // 33 bytes of compressed parent key followed by the 4-byte big-endian index.
    ByteArray<37> data{};
    const ByteArray<33> compressed = k.public_key.to_compressed_bytes();
    std::copy(compressed.begin(), compressed.end(), data.begin());
    write_be32(data.data() + 33, index);
    // Keyed by the parent's chain code. The first 32 bytes become the tweak and the last 32 the
    // child's chain code.
    SecretArray<64> i(hmac_sha512(k.chain_code, data));
    SecretArray<32> il;
    std::copy_n(i.data(), 32, il.bytes().begin());

    const auto tweak = Secp256k1Scalar::from_bytes(il.bytes());
    // An unusable tweak ends the whole derivation and is not skipped, so the caller has to choose
    // another path.
    if (!tweak || tweak->is_zero()) return std::nullopt;
    Secp256k1Point child = k.public_key + Secp256k1Point::mul_base(*tweak);
    // Happens when the tweak is the negative of the parent's secret. The point at infinity is no
    // usable public key.
    if (child.is_identity()) return std::nullopt;

    // Tweaks add up because each step adds its own multiple of the base point: steps of 3 and 4
    // turn K into K + 3G + 4G, which is K + 7G.
    out.tweak += *tweak;
    k.public_key = child;
    // The old chain code was needed as the HMAC key above, so it is overwritten only now.
    std::copy_n(i.data() + 32, 32, k.chain_code.begin());
    k.depth = depth;
    k.parent_fingerprint = parent;
    k.child_number = index;
  }
  return out;
}

// Derives a share without contacting other parties, since the tweak depends only on public data.
// For shares on a polynomial, adding the same number to each shifts the secret by that number:
// with 5 + 2x the shares at 1 and 2 are 7 and 9; adding 3 gives 10 and 12, which interpolate to 2
// × 10 − 12 = 8, that is 5 + 3.
std::optional<DerivedKeyShare> derive_share(const DerivedKeyShare& share, std::span<const std::uint32_t> path) {
  const ExtendedPublicKey parent{share.public_key, share.chain_code, share.depth, share.parent_fingerprint,
                                 share.child_number};
  auto derived = derive_child_public(parent, path);
  if (!derived) return std::nullopt;
  // Starts from a copy, so fields not overwritten below keep the stored share's values, and the
  // input stays unchanged.
  DerivedKeyShare out = share;
  out.secret_share = share.secret_share + derived->tweak;
  // The share along the path signs as well as the stored one: a secret of its own from here on.
  ct::secret(out.secret_share, "a share derived along a path");
  // A zero child share is refused, and the refusal is public.
  if (ct::revealed(out.secret_share.is_zero())) return std::nullopt;
  // The public fields come from the walk and must change together with the share; a new share with
  // the old public key would not match it.
  out.public_key = derived->key.public_key;
  out.chain_code = derived->key.chain_code;
  out.depth = derived->key.depth;
  out.parent_fingerprint = derived->key.parent_fingerprint;
  out.child_number = derived->key.child_number;
  return out;
}

std::optional<ExtendedPrivateKey> derive_child_private(const ExtendedPrivateKey& key,
                                                       std::span<const std::uint32_t> path) {
  // The walk works on public keys, so the parent's point is computed first. The resulting tweak
  // then fits the secret too: a secret of 5 with tweaks 3 and 4 gives 12, and the walk has reached
  // 5G + 3G + 4G = 12G.
  const ExtendedPublicKey parent{Secp256k1Point::mul_base(key.secret_key), key.chain_code, key.depth,
                                 key.parent_fingerprint, key.child_number};
  auto derived = derive_child_public(parent, path);
  // Passes on each refusal of the walk: a hardened index, a depth beyond 255, an unusable tweak or
  // a child at infinity.
  if (!derived) return std::nullopt;
  // Not zero: its public key was not the point at infinity.
  return ExtendedPrivateKey{key.secret_key + derived->tweak, derived->key.chain_code, derived->key.depth,
                            derived->key.parent_fingerprint, derived->key.child_number};
}

}  // namespace keldo
