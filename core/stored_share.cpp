/*
 * Converts stored key shares between hex text, bytes and typed records, and refuses malformed
 * input with a DeserializeError inside the codecs or a ShareParseError at the text functions. A
 * record is a variant number, the key share, the transport key pair and the party map, in that
 * order; two families put an ASCII prefix in front. For ECDSA and Ed25519 the variant number also
 * picks the layout: 0 and 1 use fixed-width integers for the share and the map, 2 uses the current
 * codecs. Each reader must consume fields in exactly the order its writer emits them, since
 * nothing in the bytes names a field.
 */
#include "core/stored_share.h"

#include <algorithm>
#include <utility>

#include "core/panic.h"

namespace keldo {

namespace {

// ---- the legacy fixed-width layout --------------------------------------------------------------------------
// Integers little-endian, lengths and counts as u64, no varints. Any failure inside it is one fixed error.

[[noreturn]] void legacy_failure() { throw DeserializeError::custom(LEGACY_SHARE_DECODE_TEXT); }

// Runs a reader and replaces whatever DeserializeError it throws, whether from a short input or a
// bad value, with the one fixed error. Other exceptions pass through. Nested use is harmless to
// the result, because the replacement error is itself caught and thrown again in the same form.
template <class Read>
auto legacy_field(Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const DeserializeError&) {
    legacy_failure();
  }
}

// Takes two bytes and applies the looser legacy rule, so a count too large for current shares can
// still be read here. The upgrade to the current form checks the range again.
NumberOfParties read_legacy_count(Reader& r) {
  const auto count = NumberOfParties::from_legacy(r.get<std::uint16_t>());
  if (!count) legacy_failure();
  return *count;
}

// SEC1 with a u64 length in front; the tag and the length must agree.
Secp256k1Point read_legacy_sec1(Reader& r) {
  const std::uint64_t len = r.get<std::uint64_t>();
  // Limiting the length before reading guarantees that bytes[0] exists and that the cast to size_t
  // loses nothing. It does not settle the form: length 33 with tag 0x04 gets past this line and is
  // refused in the switch, where that tag requires 65.
  if (len != 1 && len != 33 && len != 65) legacy_failure();
  const ByteSpan bytes = r.read_exact(static_cast<std::size_t>(len));
  switch (bytes[0]) {
    case 0x00:
      if (len != 1) legacy_failure();
      return Secp256k1Point::identity();
    case 0x02:
    case 0x03:
    // All three tags go to from_compressed with the tag byte still in place, so that function
    // decides whether the tag and the coordinate give a point.
    case 0x05: {
      if (len != 33) legacy_failure();
      ByteArray<33> compressed{};
      std::copy(bytes.begin(), bytes.end(), compressed.begin());
      if (auto point = Secp256k1Point::from_compressed(compressed)) return *point;
      legacy_failure();
    }
    case 0x04: {
      if (len != 65) legacy_failure();
      ByteArray<65> uncompressed{};
      std::copy(bytes.begin(), bytes.end(), uncompressed.begin());
      if (auto point = Secp256k1Point::from_uncompressed(uncompressed)) return *point;
      legacy_failure();
    }
    default:
      legacy_failure();
  }
}

// The compressed form, or the single byte 0x00 for the point at infinity.
void write_legacy_sec1(Writer& w, const Secp256k1Point& point) {
  // With the 8-byte length in front, infinity takes 8 + 1 = 9 bytes and any other key 8 + 33 = 41.
  // A key that was read in the 65-byte form is written back compressed, so such a record shrinks
  // from 73 to 41 bytes at this field and does not round-trip byte for byte.
  if (point.is_identity()) {
    w.put(std::uint64_t{1});
    w.write_byte(0x00);
    return;
  }
  w.put(std::uint64_t{33});
  w.write(point.to_compressed_bytes());
}

// No order requirement; a repeated id replaces the earlier entry.
PartyPubkeyMap read_legacy_party_map(Reader& r) {
  return legacy_field([&] {
    const std::uint64_t count = r.get<std::uint64_t>();
    PartyPubkeyMap map;
    // The count comes from the record and nothing is reserved for it, so a count larger than the
    // data ends at the first read that runs out of bytes.
    for (std::uint64_t i = 0; i < count; ++i) {
      const PartyId id = r.get<PartyId>();
      // A refused party key has its own error text, but the surrounding legacy_field replaces it
      // with the fixed legacy one.
      map.insert_or_assign(id, read_party_key(r));
    }
    return map;
  });
}

// Writes one entry per id, so a record that was read with a repeated id comes back with a smaller
// count.
void write_legacy_party_map(Writer& w, const PartyPubkeyMap& map) {
  w.put(static_cast<std::uint64_t>(map.size()));
  for (const auto& [id, key] : map) {
    w.put(id);
    w.put(key);
  }
}

// Serves both legacy variants by always filling the larger struct. Without a chain code in the
// record that field is not read, and the decoder then copies the other fields into the smaller
// type.
LegacyEcdsaCoreWithChainCode read_legacy_ecdsa(Reader& r, bool with_chain_code) {
  return legacy_field([&] {
    LegacyEcdsaCoreWithChainCode core;
    core.secret_share = r.get<Secp256k1Scalar>();
    core.public_key = read_legacy_sec1(r);
    if (with_chain_code) core.chain_code = r.get<ByteArray<32>>();
    core.party_id = r.get<PartyId>();
    // The threshold comes first here, while the Ed25519 layout stores party_count first. Both are
    // plain counts, so a swap would go unnoticed by the reader whenever both values are
    // acceptable.
    core.threshold = read_legacy_count(r);
    core.party_count = read_legacy_count(r);
    return core;
  });
}

// A null chain_code selects the layout of variant 0; otherwise the chain code goes between the
// group key and the party id, where read_legacy_ecdsa expects it.
void write_legacy_ecdsa(Writer& w, const Secp256k1Scalar& secret, const Secp256k1Point& key,
                        const ByteArray<32>* chain_code, PartyId id, NumberOfParties t, NumberOfParties n) {
  w.put(secret);
  write_legacy_sec1(w, key);
  if (chain_code != nullptr) w.put(*chain_code);
  w.put(id);
  w.put(t.value());
  w.put(n.value());
}

// Unlike the ECDSA layout, the group key leads and the secret share follows the optional chain
// code. The group key is read by its own codec, with no length in front.
LegacyEd25519CoreWithChainCode read_legacy_ed25519(Reader& r, bool with_chain_code) {
  return legacy_field([&] {
    LegacyEd25519CoreWithChainCode core;
    core.group_public_key = r.get<Ed25519Point>();
    if (with_chain_code) core.chain_code = r.get<ByteArray<32>>();
    core.signing_share = r.get<Ed25519Scalar>();
    core.party_id = r.get<PartyId>();
    core.party_count = read_legacy_count(r);
    core.threshold = read_legacy_count(r);
    return core;
  });
}

// The parameters run n then t, matching the byte order, whereas write_legacy_ecdsa takes t then n.
// Callers pass both as NumberOfParties, so the compiler cannot catch a mix-up.
void write_legacy_ed25519(Writer& w, const Ed25519Point& key, const ByteArray<32>* chain_code,
                          const Ed25519Scalar& share, PartyId id, NumberOfParties n, NumberOfParties t) {
  w.put(key);
  if (chain_code != nullptr) w.put(*chain_code);
  w.put(share);
  w.put(id);
  w.put(n.value());
  w.put(t.value());
}

// ---- pieces of the current layouts ----------------------------------------------------------------------------

template <std::size_t N>
std::map<PartyId, SecretArray<N>> read_setup_map(Reader& r) {
  const std::uint32_t count = r.read_length();
  std::map<PartyId, SecretArray<N>> map;
  std::optional<PartyId> previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    const PartyId id = r.get<PartyId>();
    // Only a step backwards is refused. Ids 1, 3, 2 fail at the 2, while 1, 2, 2 are accepted and
    // leave two entries, the later value replacing the earlier one.
    if (previous && id < *previous) throw DeserializeError::custom(NOT_SORTED_TEXT);
    previous = id;
    SecretArray<N> value;
    const ByteSpan bytes = r.read_exact(N);
    std::copy(bytes.begin(), bytes.end(), value.bytes().begin());
    map.insert_or_assign(id, std::move(value));
  }
  return map;
}

// Each value has the fixed size N, so no length is written for it; the reader must be instantiated
// with the same N.
template <std::size_t N>
void write_setup_map(Writer& w, const std::map<PartyId, SecretArray<N>>& map) {
  w.write_length(map.size());
  for (const auto& [id, value] : map) {
    w.put(id);
    w.write(value.bytes());
  }
}

// An optional is stored as a presence number, 0 for none and 1 for a value that follows. Anything
// else is refused, so a damaged number is not taken for a missing set-up.
std::optional<PairwiseMulSetup> read_mul_setup(Reader& r) {
  switch (r.read_length()) {
    case 0:
      return std::nullopt;
    case 1: {
      PairwiseMulSetup setup;
      // The two maps have different value sizes and no marker between them, so reading them in the
      // other order would misplace every later field.
      setup.map_a = read_setup_map<MUL_SETUP_A_SIZE>(r);
      setup.map_b = read_setup_map<MUL_SETUP_B_SIZE>(r);
      return setup;
    }
    default:
      throw DeserializeError::custom(INVALID_DISCRIMINANT_TEXT);
  }
}

void write_mul_setup(Writer& w, const std::optional<PairwiseMulSetup>& setup) {
  if (!setup) {
    w.write_length(0);
    return;
  }
  w.write_length(1);
  write_setup_map(w, setup->map_a);
  write_setup_map(w, setup->map_b);
}

// An input shorter than the prefix fails in read_exact, and one with other bytes fails with the
// share tag error. Reading exactly prefix.size() bytes also keeps the comparison within both
// ranges.
void read_prefix(Reader& r, std::string_view prefix) {
  const ByteSpan bytes = r.read_exact(prefix.size());
  if (!std::equal(bytes.begin(), bytes.end(), as_bytes(prefix).begin())) {
    throw DeserializeError::custom(INVALID_SHARE_TAG_TEXT);
  }
}

void read_only_variant_zero(Reader& r) {
  if (r.read_length() != 0) throw DeserializeError::custom(INVALID_DISCRIMINANT_TEXT);
}

// The number is a full u32, not the variable-length form used by the single-variant families.
// Refusing values above 2 lets the decoders treat everything other than 2 as legacy.
std::uint32_t read_versioned_head(Reader& r) {
  const std::uint32_t variant = r.get<std::uint32_t>();
  if (variant > 2) throw DeserializeError::custom(INVALID_DISCRIMINANT_TEXT);
  return variant;
}

template <class Share>
Result<Share, ShareParseError> parse_share(std::string_view hex) {
  auto bytes = from_hex(hex);
  if (!bytes) return fail(ShareParseError::invalid_hex());
  // The bytes contain the secret share, so they move into SecretBytes before decoding starts, and
  // it holds them on the failure path as well.
  const SecretBytes record(std::move(*bytes));
  auto share = decode<Share>(record.bytes());
  if (!share) return fail(ShareParseError::invalid_share(share.error()));
  return *std::move(share);
}

template <class Share>
std::string format_share(const Share& share) {
  Bytes bytes;
  // A vector that grows frees its old buffer with part of the secret still in it. Reserving the
  // encoded size first lets the record be written without such a reallocation.
  bytes.reserve(encoded_size(share));
  const bool written = encode_into(bytes, share).has_value();
  // Ownership passes to SecretBytes before the outcome is checked, so a partly written record is
  // held there too.
  const SecretBytes record(std::move(bytes));
  // Only a collection longer than 2^32 entries cannot be written, and no record holds one.
  if (!written) panic("Can't fail");
  return to_hex(record.bytes());
}

}  // namespace

// Both map readers go through this check, so a key that check_public_key rejects enters neither a
// legacy nor a current map.
X25519PublicKey read_party_key(Reader& r) {
  X25519PublicKey key = r.get<X25519PublicKey>();
  if (!check_public_key(key)) throw DeserializeError::custom(INVALID_PARTY_KEY_TEXT);
  return key;
}

void write_party_map(Writer& w, const PartyPubkeyMap& map) {
  w.write_length(map.size());
  for (const auto& [id, key] : map) {
    w.put(id);
    w.put(key);
  }
}

PartyPubkeyMap read_party_map(Reader& r) {
  const std::uint32_t count = r.read_length();
  PartyPubkeyMap map;
  std::optional<PartyId> previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    const PartyId id = r.get<PartyId>();
    X25519PublicKey key = read_party_key(r);
    // The order is checked after the key has been read, so an entry that is both out of order and
    // has a bad key reports the key. Equal ids pass, and the later key wins.
    if (previous && id < *previous) throw DeserializeError::custom(NOT_SORTED_TEXT);
    previous = id;
    map.insert_or_assign(id, key);
  }
  return map;
}

// ---- ECDSA ----------------------------------------------------------------------------------------------------

void Codec<StorableEcdsaShare>::encode(Writer& w, const StorableEcdsaShare& share) {
  // The alternative's index is the number on the wire. Reordering the types in the variant would
  // therefore change the stored format.
  w.put(static_cast<std::uint32_t>(share.key_share.index()));
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, LegacyEcdsaCore>) {
          write_legacy_ecdsa(w, s.secret_share, s.public_key, nullptr, s.party_id, s.threshold, s.party_count);
        } else if constexpr (std::is_same_v<S, LegacyEcdsaCoreWithChainCode>) {
          write_legacy_ecdsa(w, s.secret_share, s.public_key, &s.chain_code, s.party_id, s.threshold,
                             s.party_count);
        } else {
          w.put(s.core);
          write_mul_setup(w, s.mul_setup);
        }
      },
      share.key_share);
  w.put(share.transport_keypair);
  // The map's layout follows the key share's variant, and decode makes the same choice; the record
  // has no separate marker for it.
  if (share.key_share.index() == 2) {
    write_party_map(w, share.partyid_pubkey_map);
  } else {
    write_legacy_party_map(w, share.partyid_pubkey_map);
  }
}

StorableEcdsaShare Codec<StorableEcdsaShare>::decode(Reader& r) {
  const std::uint32_t variant = read_versioned_head(r);
  EcdsaShareVariant key_share;
  if (variant == 2) {
    EcdsaKeyShare current;
    current.core = r.get<KeyShareCore>();
    current.mul_setup = read_mul_setup(r);
    key_share = std::move(current);
  } else {
    LegacyEcdsaCoreWithChainCode legacy = read_legacy_ecdsa(r, variant == 1);
    if (variant == 1) {
      key_share = std::move(legacy);
    } else {
      // Variant 0 has no chain code in its record, so the unread field is dropped here and the
      // result keeps the type that tells the upgrade to compute one.
      key_share = LegacyEcdsaCore{legacy.secret_share, legacy.public_key, legacy.party_id, legacy.threshold,
                                  legacy.party_count};
    }
  }
  // Separate statements fix the read order: the key pair must be consumed before the map that
  // follows it.
  TransportKeypair keypair = r.get<TransportKeypair>();
  PartyPubkeyMap map = variant == 2 ? read_party_map(r) : read_legacy_party_map(r);
  return {std::move(key_share), std::move(keypair), std::move(map)};
}

// ---- Ed25519 --------------------------------------------------------------------------------------------------

void Codec<StorableEd25519Share>::encode(Writer& w, const StorableEd25519Share& share) {
  w.put(static_cast<std::uint32_t>(share.key_share.index()));
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, LegacyEd25519Core>) {
          write_legacy_ed25519(w, s.group_public_key, nullptr, s.signing_share, s.party_id, s.party_count,
                               s.threshold);
        } else if constexpr (std::is_same_v<S, LegacyEd25519CoreWithChainCode>) {
          write_legacy_ed25519(w, s.group_public_key, &s.chain_code, s.signing_share, s.party_id,
                               s.party_count, s.threshold);
        } else {
          // The current share is one codec value with nothing after it, whereas the ECDSA form
          // adds the optional multiplication set-up.
          w.put(s);
        }
      },
      share.key_share);
  w.put(share.transport_keypair);
  if (share.key_share.index() == 2) {
    write_party_map(w, share.partyid_pubkey_map);
  } else {
    write_legacy_party_map(w, share.partyid_pubkey_map);
  }
}

StorableEd25519Share Codec<StorableEd25519Share>::decode(Reader& r) {
  const std::uint32_t variant = read_versioned_head(r);
  Ed25519ShareVariant key_share;
  if (variant == 2) {
    key_share = r.get<FrostEd25519KeyShare>();
  } else {
    // The flag decides whether a chain code is expected between the group key and the signing
    // share. A wrong flag would shift every later read by 32 bytes.
    LegacyEd25519CoreWithChainCode legacy = read_legacy_ed25519(r, variant == 1);
    if (variant == 1) {
      key_share = std::move(legacy);
    } else {
      key_share = LegacyEd25519Core{legacy.group_public_key, legacy.signing_share, legacy.party_id,
                                    legacy.party_count, legacy.threshold};
    }
  }
  TransportKeypair keypair = r.get<TransportKeypair>();
  PartyPubkeyMap map = variant == 2 ? read_party_map(r) : read_legacy_party_map(r);
  return {std::move(key_share), std::move(keypair), std::move(map)};
}

// ---- the single-variant families ------------------------------------------------------------------------------

namespace {

// The record of a family with one variant: its ASCII prefix (none for the exportable family), the varint
// variant number 0, the key share, the transport key pair and the party map.
template <class Share>
void encode_single_variant(Writer& w, std::string_view prefix, const StorableSecretShare<Share>& share) {
  w.write(as_bytes(prefix));
  w.write_length(0);
  w.put(share.key_share);
  w.put(share.transport_keypair);
  write_party_map(w, share.partyid_pubkey_map);
}

template <class Share>
StorableSecretShare<Share> decode_single_variant(Reader& r, std::string_view prefix) {
  // The exportable family passes an empty prefix, so its record starts directly with the variant
  // number.
  if (!prefix.empty()) read_prefix(r, prefix);
  read_only_variant_zero(r);
  Share key_share = r.get<Share>();
  TransportKeypair keypair = r.get<TransportKeypair>();
  PartyPubkeyMap map = read_party_map(r);
  return {std::move(key_share), std::move(keypair), std::move(map)};
}

}  // namespace

void Codec<StorableExportableEd25519Share>::encode(Writer& w, const StorableExportableEd25519Share& share) {
  encode_single_variant(w, "", share);
}

StorableExportableEd25519Share Codec<StorableExportableEd25519Share>::decode(Reader& r) {
  return decode_single_variant<ExportableEd25519KeyShare>(r, "");
}

void Codec<StorableSr25519Share>::encode(Writer& w, const StorableSr25519Share& share) {
  encode_single_variant(w, SR25519_SHARE_PREFIX, share);
}

StorableSr25519Share Codec<StorableSr25519Share>::decode(Reader& r) {
  return decode_single_variant<FrostSr25519KeyShare>(r, SR25519_SHARE_PREFIX);
}

// The key share is a bare KeyShareCore, the same type that the current ECDSA record starts with;
// the prefix tells the two records apart.
void Codec<StorableBip340Share>::encode(Writer& w, const StorableBip340Share& share) {
  encode_single_variant(w, BIP340_SHARE_PREFIX, share);
}

StorableBip340Share Codec<StorableBip340Share>::decode(Reader& r) {
  return decode_single_variant<KeyShareCore>(r, BIP340_SHARE_PREFIX);
}

// ---- text forms -----------------------------------------------------------------------------------------------

std::string ShareParseError::display() const {
  // The nested error is used only for the other kind, since bad hex fails before any decoding
  // takes place.
  if (kind == Kind::InvalidHex) return "Invalid hex encoding";
  return "Invalid secret share: " + error.display();
}

std::string ShareParseError::debug() const {
  if (kind == Kind::InvalidHex) return "InvalidHex";
  return "InvalidShare(" + error.debug() + ")";
}

Result<StorableEcdsaShare, ShareParseError> parse_ecdsa_share(std::string_view hex) {
  return parse_share<StorableEcdsaShare>(hex);
}
Result<StorableEd25519Share, ShareParseError> parse_ed25519_share(std::string_view hex) {
  return parse_share<StorableEd25519Share>(hex);
}
Result<StorableExportableEd25519Share, ShareParseError> parse_exportable_ed25519_share(std::string_view hex) {
  return parse_share<StorableExportableEd25519Share>(hex);
}
Result<StorableSr25519Share, ShareParseError> parse_sr25519_share(std::string_view hex) {
  return parse_share<StorableSr25519Share>(hex);
}
Result<StorableBip340Share, ShareParseError> parse_bip340_share(std::string_view hex) {
  return parse_share<StorableBip340Share>(hex);
}

// The format functions return a plain string with no error path: a failed encoding panics in
// format_share. The returned hex contains the secret share, and its lifetime is the caller's
// concern.
std::string format_ecdsa_share(const StorableEcdsaShare& share) { return format_share(share); }
std::string format_ed25519_share(const StorableEd25519Share& share) { return format_share(share); }
std::string format_exportable_ed25519_share(const StorableExportableEd25519Share& share) {
  return format_share(share);
}
std::string format_sr25519_share(const StorableSr25519Share& share) { return format_share(share); }
std::string format_bip340_share(const StorableBip340Share& share) { return format_share(share); }

}  // namespace keldo
