#pragma once
// Stored secret-share records: the one form in which a party's share of a threshold key leaves the system.
// The caller keeps the lower-case hexadecimal of the record and hands it back for later operations.
//
// Every family's record is its key share, the own transport secret (the key pair is rebuilt from it on
// reading) and the party map (every party's transport public key by party id). ECDSA and Ed25519 records
// also come in two legacy variants, 0 (version 1, no chain code) and 1 (the older form of version 2), which
// are read and written in a fixed-width layout of their own; operations only ever produce variant 2. A
// parsed record keeps its variant; bringing a legacy share to the current form is core/share_upgrade.h.
//
// Records are read from caller input: a bad record is refused with the record error's text, never a crash.
// Legacy records are only checked as the legacy layout allowed, so their t and n may exceed MAX_PARTIES and
// an ECDSA group key may be the point at infinity; the upgrade refuses such shares.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"
#include "core/transport_key.h"

namespace keldo {

inline constexpr std::string_view INVALID_SHARE_TAG_TEXT = "Invalid StorableSecretShare tag";
inline constexpr std::string_view INVALID_PARTY_KEY_TEXT = "Invalid public key";
// Every failure inside the fields of a legacy layout, whatever its cause.
inline constexpr std::string_view LEGACY_SHARE_DECODE_TEXT = "Invalid legacy secret share encoding";

inline constexpr std::string_view SR25519_SHARE_PREFIX = "sr25519";
inline constexpr std::string_view BIP340_SHARE_PREFIX = "bip340";

// Every party's transport public key, own entry included. Written in ascending id order; on reading the ids
// must never decrease, and a repeated id replaces the earlier entry.
using PartyPubkeyMap = std::map<PartyId, X25519PublicKey>;

// Per-counterparty set-up of the two-party multiplication of ECDSA signing, kept with the share. Its blocks
// belong to the signing protocol; here only their sizes and the key order are checked. Secret: wiped.
inline constexpr std::size_t MUL_SETUP_A_SIZE = 12384;  // 64·32 + 64·32 + 64·(4·32 + 1) + 32
inline constexpr std::size_t MUL_SETUP_B_SIZE = 8224;   // 64·(4·32) + 32

struct PairwiseMulSetup {
  std::map<PartyId, SecretArray<MUL_SETUP_A_SIZE>> map_a;
  std::map<PartyId, SecretArray<MUL_SETUP_B_SIZE>> map_b;
  friend bool operator==(const PairwiseMulSetup&, const PairwiseMulSetup&) = default;
};

// ---- key shares by family and variant ---------------------------------------------------------------------

// ECDSA variant 0: version 1, before chain codes.
struct LegacyEcdsaCore {
  Secp256k1Scalar secret_share;
  Secp256k1Point public_key;  // may be the point at infinity
  PartyId party_id{1};
  NumberOfParties threshold;  // only checked to be non-zero
  NumberOfParties party_count;
  friend bool operator==(const LegacyEcdsaCore&, const LegacyEcdsaCore&) = default;
};

// ECDSA variant 1: the older form of version 2.
struct LegacyEcdsaCoreWithChainCode {
  Secp256k1Scalar secret_share;
  Secp256k1Point public_key;
  ByteArray<32> chain_code{};
  PartyId party_id{1};
  NumberOfParties threshold;
  NumberOfParties party_count;
  friend bool operator==(const LegacyEcdsaCoreWithChainCode&, const LegacyEcdsaCoreWithChainCode&) = default;
};

// ECDSA variant 2, the current share.
struct EcdsaKeyShare {
  KeyShareCore core;
  std::optional<PairwiseMulSetup> mul_setup;
  friend bool operator==(const EcdsaKeyShare&, const EcdsaKeyShare&) = default;
};

// The variant index is the record's variant number.
using EcdsaShareVariant = std::variant<LegacyEcdsaCore, LegacyEcdsaCoreWithChainCode, EcdsaKeyShare>;

// Ed25519 variant 0: version 1. n stands before t, as in the current share.
struct LegacyEd25519Core {
  Ed25519Point group_public_key;
  Ed25519Scalar signing_share;
  PartyId party_id{1};
  NumberOfParties party_count;  // only checked to be non-zero
  NumberOfParties threshold;
  friend bool operator==(const LegacyEd25519Core&, const LegacyEd25519Core&) = default;
};

// Ed25519 variant 1: the older form of version 2.
struct LegacyEd25519CoreWithChainCode {
  Ed25519Point group_public_key;
  ByteArray<32> chain_code{};
  Ed25519Scalar signing_share;
  PartyId party_id{1};
  NumberOfParties party_count;
  NumberOfParties threshold;
  friend bool operator==(const LegacyEd25519CoreWithChainCode&, const LegacyEd25519CoreWithChainCode&) = default;
};

using Ed25519ShareVariant = std::variant<LegacyEd25519Core, LegacyEd25519CoreWithChainCode, FrostEd25519KeyShare>;

// ---- the stored records ---------------------------------------------------------------------------------------

// One family's record. Share is the family's key share (for ECDSA and Ed25519 the variant).
template <class Share>
struct StorableSecretShare {
  Share key_share;
  TransportKeypair transport_keypair;
  PartyPubkeyMap partyid_pubkey_map;
  friend bool operator==(const StorableSecretShare&, const StorableSecretShare&) = default;
};

using StorableEcdsaShare = StorableSecretShare<EcdsaShareVariant>;
using StorableEd25519Share = StorableSecretShare<Ed25519ShareVariant>;
using StorableExportableEd25519Share = StorableSecretShare<ExportableEd25519KeyShare>;
using StorableSr25519Share = StorableSecretShare<FrostSr25519KeyShare>;
using StorableBip340Share = StorableSecretShare<KeyShareCore>;

// Record layouts. ECDSA and Ed25519: a u32 little-endian variant number (0, 1, 2), then the variant's body.
// Exportable: a varint variant number, only 0. sr25519 and BIP-340: the ASCII prefix "sr25519" or "bip340"
// with no length, then a varint variant number, only 0. Bytes after the party map are ignored.
template <>
struct Codec<StorableEcdsaShare> {
  static void encode(Writer& w, const StorableEcdsaShare& share);
  static StorableEcdsaShare decode(Reader& r);
};
template <>
struct Codec<StorableEd25519Share> {
  static void encode(Writer& w, const StorableEd25519Share& share);
  static StorableEd25519Share decode(Reader& r);
};
template <>
struct Codec<StorableExportableEd25519Share> {
  static void encode(Writer& w, const StorableExportableEd25519Share& share);
  static StorableExportableEd25519Share decode(Reader& r);
};
template <>
struct Codec<StorableSr25519Share> {
  static void encode(Writer& w, const StorableSr25519Share& share);
  static StorableSr25519Share decode(Reader& r);
};
template <>
struct Codec<StorableBip340Share> {
  static void encode(Writer& w, const StorableBip340Share& share);
  static StorableBip340Share decode(Reader& r);
};

// The party map of the current layouts: a varint count, then (party id, key) entries. Every key must pass
// check_public_key ("Invalid public key"), and the ids must never decrease ("Collection is not sorted").
void write_party_map(Writer& w, const PartyPubkeyMap& map);
PartyPubkeyMap read_party_map(Reader& r);

// One party's transport key: 32 bytes, refused with "Invalid public key" when small-order.
X25519PublicKey read_party_key(Reader& r);

// ---- text forms -------------------------------------------------------------------------------------------

// The refusal of a share text: "Invalid hex encoding", or "Invalid secret share: {}" with the decoding
// error's text.
struct ShareParseError {
  enum class Kind : std::uint8_t { InvalidHex, InvalidShare };
  Kind kind = Kind::InvalidHex;
  DeserializeError error{};  // InvalidShare

  static ShareParseError invalid_hex() { return {Kind::InvalidHex, {}}; }
  static ShareParseError invalid_share(DeserializeError e) { return {Kind::InvalidShare, e}; }

  std::string display() const;
  // "InvalidHex" or "InvalidShare(<the decoding error's debug form>)".
  std::string debug() const;
  friend bool operator==(const ShareParseError&, const ShareParseError&) = default;
};

// Hexadecimal (either case, even length) to the family's record.
Result<StorableEcdsaShare, ShareParseError> parse_ecdsa_share(std::string_view hex);
Result<StorableEd25519Share, ShareParseError> parse_ed25519_share(std::string_view hex);
Result<StorableExportableEd25519Share, ShareParseError> parse_exportable_ed25519_share(std::string_view hex);
Result<StorableSr25519Share, ShareParseError> parse_sr25519_share(std::string_view hex);
Result<StorableBip340Share, ShareParseError> parse_bip340_share(std::string_view hex);

// The record's lower-case hexadecimal. ECDSA and Ed25519 records are written in the variant they hold.
std::string format_ecdsa_share(const StorableEcdsaShare& share);
std::string format_ed25519_share(const StorableEd25519Share& share);
std::string format_exportable_ed25519_share(const StorableExportableEd25519Share& share);
std::string format_sr25519_share(const StorableSr25519Share& share);
std::string format_bip340_share(const StorableBip340Share& share);

}  // namespace keldo
