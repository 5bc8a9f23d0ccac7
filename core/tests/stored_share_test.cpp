/*
 * Pins the stored form of key shares, a hex text, for five families of share and for their older
 * layouts. The fixtures are joined from named hex fields; the parsers must read the expected
 * values out of them and the writers must give the same text back. Refusals are tested by spoiling
 * parts of such records and comparing the error text. Shares built in memory with random values
 * then go through writer and reader, and the last tests look at what a failed parse leaves in
 * freed memory and at the debug form of errors.
 */
#include "core/stored_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "test/support/freed_blocks.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::arr;
using ::keldo::test::legacy_count;

// Record fixtures typed from the byte layouts, field by field, so that a fault shared by reader and writer
// cannot hide behind a round trip.

std::string rep(std::string_view byte_hex, std::size_t n) {
  // The count is in repetitions of `byte_hex`; with two digits that is a count of bytes, so
  // rep("00", 31) gives 62 characters.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += byte_hex;
  return out;
}

// Secret share 42, big-endian.
const std::string SECRET = rep("00", 31) + "2a";
// The compressed form: tag 02 for an even y, then the 32 bytes of x, 33 bytes in all.
const std::string G33 = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string CC = rep("11", 32);
const std::string TS = rep("42", 32);  // transport secret
// Three different 32-byte party keys, so that a mixed-up or overwritten map entry shows. They must
// not be all zero, since the reader refuses such a key.
const std::string K1 = "09" + rep("00", 31);
const std::string K2 = rep("aa", 32);
const std::string K3 = rep("bb", 32);
const std::string ED_B = "58" + rep("66", 31);  // the Ed25519 base point
const std::string ED_SCALAR = "2a" + rep("00", 31);  // 42, little-endian
const std::string RISTRETTO_B = "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76";

// Ids and counts are 16-bit little-endian, so "0200" is 2. The secp256k1 records store the
// threshold before the party count and the FROST records the other way round, hence two strings
// for the same three values.
const std::string ID1_T2_N3 = "0100" "0200" "0300";
const std::string ID1_N3_T2 = "0100" "0300" "0200";
// These strings are built at start-up in the order they are written, so a record must stay below
// the parts it is joined from.
const std::string CORE = SECRET + G33 + CC + ID1_T2_N3;  // KeyShareCore
const std::string ED_CORE = ED_B + CC + ED_SCALAR + ID1_N3_T2;  // FrostEd25519KeyShare
const std::string SR_CORE = RISTRETTO_B + ED_SCALAR + ID1_N3_T2;  // FrostSr25519KeyShare
// The same fields as in CORE without the chain code, but with the point last, after the counts.
const std::string PREIMAGE = SECRET + ID1_T2_N3 + G33;  // PreimageShare
// The current map has a one-byte count here, then a 2-byte id and a 32-byte key per entry.
const std::string MAP = "02" "0100" + K1 + "0200" + K2;
// The legacy map differs only in its count, which takes eight little-endian bytes.
const std::string LEGACY_MAP = "0200000000000000" "0100" + K1 + "0200" + K2;
// The legacy ECDSA layouts put an eight-byte length before the public key: 0x21 is 33, the size of
// the compressed form.
const std::string LEGACY_LEN33 = "2100000000000000";

// The first four bytes are the little-endian variant number. The "00" after the core says that
// there is no multiplication set-up; with "01" the two set-up maps follow it.
const std::string ECDSA_V2 = "02000000" + CORE + "00" + TS + MAP;
const std::string ECDSA_V1 = "01000000" + SECRET + LEGACY_LEN33 + G33 + CC + ID1_T2_N3 + TS + LEGACY_MAP;
// Variant 0 is variant 1 without the chain code.
const std::string ECDSA_V0 = "00000000" + SECRET + LEGACY_LEN33 + G33 + ID1_T2_N3 + TS + LEGACY_MAP;
const std::string ED_V2 = "02000000" + ED_CORE + TS + MAP;
const std::string ED_V1 = "01000000" + ED_B + CC + ED_SCALAR + ID1_N3_T2 + TS + LEGACY_MAP;
const std::string ED_V0 = "00000000" + ED_B + ED_SCALAR + ID1_N3_T2 + TS + LEGACY_MAP;
// This family starts with a single variant byte instead of four. Its two halves each carry their
// own id and counts.
const std::string EXPORTABLE = "00" + PREIMAGE + ED_CORE + TS + MAP;
// The family name in ASCII comes first, with no length before it, and then the variant byte.
const std::string SR25519 = "73723235353139" "00" + SR_CORE + TS + MAP;  // "sr25519"
const std::string BIP340 = "626970333430" "00" + CORE + TS + MAP;        // "bip340"

PartyPubkeyMap expected_map() { return {{PartyId{1}, arr<32>(K1)}, {PartyId{2}, arr<32>(K2)}}; }

// The record stores the transport secret but not its public key, so the public key is compared
// with one computed afresh from the same secret.
void expect_transport(const TransportKeypair& pair, const PartyPubkeyMap& map) {
  EXPECT_EQ(pair.secret().bytes(), arr<32>(TS));
  EXPECT_EQ(pair.public_key(), keypair_from_secret(arr<32>(TS))->public_key());
  EXPECT_EQ(map, expected_map());
}

// Threshold and party count have the same type, so arguments in the wrong order would compile. The
// fixture values 2 and 3 differ, which makes such a swap fail here.
void expect_secp_core(const Secp256k1Scalar& secret, const Secp256k1Point& key, PartyId id, NumberOfParties t,
                      NumberOfParties n) {
  EXPECT_EQ(secret, Secp256k1Scalar::from_u64(42));
  EXPECT_EQ(key, Secp256k1Point::generator());
  EXPECT_EQ(id, PartyId{1});
  EXPECT_EQ(t, legacy_count(2));
  EXPECT_EQ(n, legacy_count(3));
}

// The count comes before the threshold here, as in the records, the reverse of expect_secp_core.
void expect_ed_core(const Ed25519Point& key, const Ed25519Scalar& share, PartyId id, NumberOfParties n,
                    NumberOfParties t) {
  EXPECT_EQ(key, Ed25519Point::generator());
  EXPECT_EQ(share, Ed25519Scalar::from_u64(42));
  EXPECT_EQ(id, PartyId{1});
  EXPECT_EQ(n, legacy_count(3));
  EXPECT_EQ(t, legacy_count(2));
}

TEST(StoredShare, CurrentRecordSizesAreThoseOfTheLayouts) {
  // One count byte and two entries of 2 + 32 bytes give 69. What remains is fixed by the layout:
  // for ECDSA 4 + 32 + 33 + 32 + 6 + 1 + 32 = 140, and for the exportable family 1 + 71 + 102 + 32
  // = 206.
  const std::size_t map_bytes = 1 + 2 * 34;
  EXPECT_EQ(ECDSA_V2.size() / 2 - map_bytes, 140u);
  EXPECT_EQ(ED_V2.size() / 2 - map_bytes, 138u);
  EXPECT_EQ(EXPORTABLE.size() / 2 - map_bytes, 206u);
  EXPECT_EQ(SR25519.size() / 2 - map_bytes, 110u);
  EXPECT_EQ(BIP340.size() / 2 - map_bytes, 142u);
}

TEST(StoredShare, EcdsaFixturesOfEveryVariant) {
  const auto v2 = parse_ecdsa_share(ECDSA_V2).value();
  // The variant index equals the number stored at the head of the record. Checking it with ASSERT
  // stops the test before std::get, which would throw on another alternative.
  ASSERT_EQ(v2.key_share.index(), 2u);
  const auto& current = std::get<EcdsaKeyShare>(v2.key_share);
  expect_secp_core(current.core.secret_share, current.core.public_key, current.core.party_id,
                   current.core.threshold, current.core.party_count);
  EXPECT_EQ(current.core.chain_code, arr<32>(CC));
  EXPECT_FALSE(current.mul_setup.has_value());
  expect_transport(v2.transport_keypair, v2.partyid_pubkey_map);

  const auto v1 = parse_ecdsa_share(ECDSA_V1).value();
  ASSERT_EQ(v1.key_share.index(), 1u);
  const auto& older = std::get<LegacyEcdsaCoreWithChainCode>(v1.key_share);
  expect_secp_core(older.secret_share, older.public_key, older.party_id, older.threshold, older.party_count);
  EXPECT_EQ(older.chain_code, arr<32>(CC));
  expect_transport(v1.transport_keypair, v1.partyid_pubkey_map);

  const auto v0 = parse_ecdsa_share(ECDSA_V0).value();
  ASSERT_EQ(v0.key_share.index(), 0u);
  const auto& first = std::get<LegacyEcdsaCore>(v0.key_share);
  expect_secp_core(first.secret_share, first.public_key, first.party_id, first.threshold, first.party_count);
  expect_transport(v0.transport_keypair, v0.partyid_pubkey_map);
}

TEST(StoredShare, EcdsaSetUpMaps) {
  // Tag 1, then map A (one entry for party 2) and map B (entries for parties 2 and 3).
  const std::string setup = "01" "01" "0200" + rep("ab", MUL_SETUP_A_SIZE) + "02" "0200" + rep("cd", MUL_SETUP_B_SIZE) +
                            "0300" + rep("ef", MUL_SETUP_B_SIZE);
  // The set-up stands where ECDSA_V2 has its "00" tag; the rest of the record is the same.
  const std::string record = "02000000" + CORE + setup + TS + MAP;
  const auto share = parse_ecdsa_share(record).value();
  const auto& current = std::get<EcdsaKeyShare>(share.key_share);
  ASSERT_TRUE(current.mul_setup.has_value());
  ASSERT_EQ(current.mul_setup->map_a.size(), 1u);
  ASSERT_EQ(current.mul_setup->map_b.size(), 2u);
  // The first and last bytes together show that the value begins and ends where it should. A
  // length off by one would pull in a byte of the next field.
  EXPECT_EQ(current.mul_setup->map_a.at(PartyId{2}).bytes().front(), 0xab);
  EXPECT_EQ(current.mul_setup->map_a.at(PartyId{2}).bytes().back(), 0xab);
  // The last byte of the last entry is the one right before the transport secret, so it and the
  // transport check below guard that boundary from both sides.
  EXPECT_EQ(current.mul_setup->map_b.at(PartyId{3}).bytes().back(), 0xef);
  expect_transport(share.transport_keypair, share.partyid_pubkey_map);
  EXPECT_EQ(format_ecdsa_share(share), record);
}

TEST(StoredShare, Ed25519FixturesOfEveryVariant) {
  const auto v2 = parse_ed25519_share(ED_V2).value();
  // As for ECDSA, the index has to be known before std::get is used.
  ASSERT_EQ(v2.key_share.index(), 2u);
  const auto& current = std::get<FrostEd25519KeyShare>(v2.key_share);
  expect_ed_core(current.group_public_key, current.signing_share, current.party_id, current.party_count,
                 current.threshold);
  EXPECT_EQ(current.chain_code, arr<32>(CC));
  expect_transport(v2.transport_keypair, v2.partyid_pubkey_map);

  const auto v1 = parse_ed25519_share(ED_V1).value();
  ASSERT_EQ(v1.key_share.index(), 1u);
  const auto& older = std::get<LegacyEd25519CoreWithChainCode>(v1.key_share);
  expect_ed_core(older.group_public_key, older.signing_share, older.party_id, older.party_count, older.threshold);
  EXPECT_EQ(older.chain_code, arr<32>(CC));
  expect_transport(v1.transport_keypair, v1.partyid_pubkey_map);

  const auto v0 = parse_ed25519_share(ED_V0).value();
  ASSERT_EQ(v0.key_share.index(), 0u);
  // This layout has no chain code, so the core fields and the transport part are all there is to
  // compare.
  const auto& first = std::get<LegacyEd25519Core>(v0.key_share);
  expect_ed_core(first.group_public_key, first.signing_share, first.party_id, first.party_count, first.threshold);
  expect_transport(v0.transport_keypair, v0.partyid_pubkey_map);
}

TEST(StoredShare, SingleVariantFamilyFixtures) {
  const auto exportable = parse_exportable_ed25519_share(EXPORTABLE).value();
  // Both halves hold the number 42, one as a big-endian secp256k1 scalar and one as a
  // little-endian Ed25519 scalar, so reading either in the wrong byte order would fail.
  const PreimageShare& pre = exportable.key_share.preimage_share;
  expect_secp_core(pre.secret_share, pre.public_point, pre.party_id, pre.threshold, pre.party_count);
  const FrostEd25519KeyShare& ed = exportable.key_share.key_share;
  expect_ed_core(ed.group_public_key, ed.signing_share, ed.party_id, ed.party_count, ed.threshold);
  EXPECT_EQ(ed.chain_code, arr<32>(CC));
  expect_transport(exportable.transport_keypair, exportable.partyid_pubkey_map);

  const auto sr = parse_sr25519_share(SR25519).value();
  EXPECT_EQ(sr.key_share.group_public_key, RistrettoPoint::generator());
  EXPECT_EQ(sr.key_share.signing_share, RistrettoScalar::from_u64(42));
  EXPECT_EQ(sr.key_share.party_id, PartyId{1});
  EXPECT_EQ(sr.key_share.party_count, legacy_count(3));
  EXPECT_EQ(sr.key_share.threshold, legacy_count(2));
  expect_transport(sr.transport_keypair, sr.partyid_pubkey_map);

  const auto bip = parse_bip340_share(BIP340).value();
  expect_secp_core(bip.key_share.secret_share, bip.key_share.public_key, bip.key_share.party_id,
                   bip.key_share.threshold, bip.key_share.party_count);
  EXPECT_EQ(bip.key_share.chain_code, arr<32>(CC));
  expect_transport(bip.transport_keypair, bip.partyid_pubkey_map);
}

// A share read from a legacy layout is written in that same layout; parsing and formatting do not
// upgrade it. The comparison is of the whole text, so field order and count widths are covered
// too.
TEST(StoredShare, WritersReproduceTheFixtures) {
  EXPECT_EQ(format_ecdsa_share(parse_ecdsa_share(ECDSA_V2).value()), ECDSA_V2);
  EXPECT_EQ(format_ecdsa_share(parse_ecdsa_share(ECDSA_V1).value()), ECDSA_V1);
  EXPECT_EQ(format_ecdsa_share(parse_ecdsa_share(ECDSA_V0).value()), ECDSA_V0);
  EXPECT_EQ(format_ed25519_share(parse_ed25519_share(ED_V2).value()), ED_V2);
  EXPECT_EQ(format_ed25519_share(parse_ed25519_share(ED_V1).value()), ED_V1);
  EXPECT_EQ(format_ed25519_share(parse_ed25519_share(ED_V0).value()), ED_V0);
  EXPECT_EQ(format_exportable_ed25519_share(parse_exportable_ed25519_share(EXPORTABLE).value()), EXPORTABLE);
  EXPECT_EQ(format_sr25519_share(parse_sr25519_share(SR25519).value()), SR25519);
  EXPECT_EQ(format_bip340_share(parse_bip340_share(BIP340).value()), BIP340);
}

TEST(StoredShare, UpperCaseHexIsReadAndLowerCaseWritten) {
  std::string upper = BIP340;
  // std::toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(format_bip340_share(parse_bip340_share(upper).value()), BIP340);
}

TEST(StoredShare, TrailingBytesAreIgnored) {
  // Reading ends with the last map entry, so an added zero byte changes nothing. The extra
  // characters must still be valid hex, because the text is decoded before the record is read.
  EXPECT_EQ(parse_ecdsa_share(ECDSA_V2 + "00").value(), parse_ecdsa_share(ECDSA_V2).value());
  EXPECT_EQ(parse_ed25519_share(ED_V0 + "00").value(), parse_ed25519_share(ED_V0).value());
  EXPECT_EQ(parse_sr25519_share(SR25519 + "00").value(), parse_sr25519_share(SR25519).value());
}

TEST(StoredShare, RepeatedPartyIdKeepsTheLaterKey) {
  // The ids run 1, 2, 2. Equal neighbours pass the order check, which refuses only a falling id,
  // so three stored entries become two and the second key for party 2 wins.
  const std::string map = "03" "0100" + K1 + "0200" + K2 + "0200" + K3;
  const auto share = parse_bip340_share("626970333430" "00" + CORE + TS + map).value();
  EXPECT_EQ(share.partyid_pubkey_map.size(), 2u);
  EXPECT_EQ(share.partyid_pubkey_map.at(PartyId{2}), arr<32>(K3));
  // Legacy maps have no order requirement.
  const std::string legacy_map = "0300000000000000" "0300" + K3 + "0100" + K1 + "0300" + K2;
  // The ids run 3, 1, 3, which the current layout would refuse as unsorted. The last key given for
  // party 3 is kept.
  const auto legacy = parse_ecdsa_share("00000000" + SECRET + LEGACY_LEN33 + G33 + ID1_T2_N3 + TS + legacy_map).value();
  EXPECT_EQ(legacy.partyid_pubkey_map.size(), 2u);
  EXPECT_EQ(legacy.partyid_pubkey_map.at(PartyId{3}), arr<32>(K2));
}

TEST(StoredShare, LegacyEcdsaKeyForms) {
  const std::string g65 =
      "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
      "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
  // The argument holds the eight-byte length together with the key bytes, so a case can pick both.
  const auto legacy = [&](const std::string& sec1) {
    return parse_ecdsa_share("00000000" + SECRET + sec1 + ID1_T2_N3 + TS + LEGACY_MAP);
  };
  // 0x41 is 65, the size of tag 04 with both coordinates.
  const auto uncompressed = legacy("4100000000000000" + g65).value();
  EXPECT_EQ(std::get<LegacyEcdsaCore>(uncompressed.key_share).public_key, Secp256k1Point::generator());
  // The compact tag 0x05 names the point with even y.
  const auto compact = legacy(LEGACY_LEN33 + "05" + G33.substr(2)).value();
  // substr(2) drops the two digits of tag 02 and keeps x. G has an even y, so tag 05 with the same
  // x names G again.
  EXPECT_EQ(std::get<LegacyEcdsaCore>(compact.key_share).public_key, Secp256k1Point::generator());
  // The point at infinity: tag 0x00 alone. Read, and written back the same way.
  const std::string infinity_record = "00000000" + SECRET + "0100000000000000" "00" + ID1_T2_N3 + TS + LEGACY_MAP;
  // The length is 1 because this form is the tag byte alone. Reading accepts it, while upgrading
  // such a share to the current form is refused.
  const auto infinity = parse_ecdsa_share(infinity_record).value();
  EXPECT_TRUE(std::get<LegacyEcdsaCore>(infinity.key_share).public_key.is_identity());
  EXPECT_EQ(format_ecdsa_share(infinity), infinity_record);
}

TEST(StoredShare, LegacyCountsAboveTheLimitAreRead) {
  // t = 9000 (0x2328) and n = 9001.
  const auto ecdsa = parse_ecdsa_share("00000000" + SECRET + LEGACY_LEN33 + G33 + "0100" "2823" "2923" + TS + LEGACY_MAP);
  // The legacy reader takes the 16-bit counts as they are and does not apply the limit of 8192;
  // that refusal comes later, when the share is upgraded. In the text "2823" is 0x2328 with the
  // low byte first.
  ASSERT_TRUE(ecdsa.has_value());
  EXPECT_EQ(std::get<LegacyEcdsaCore>(ecdsa->key_share).threshold.value(), 9000);
  EXPECT_EQ(std::get<LegacyEcdsaCore>(ecdsa->key_share).party_count.value(), 9001);
  // The party count comes first in this layout, so "2923" is n = 9001 and "2823" is t = 9000.
  const auto ed = parse_ed25519_share("01000000" + ED_B + CC + ED_SCALAR + "0100" "2923" "2823" + TS + LEGACY_MAP);
  ASSERT_TRUE(ed.has_value());
  EXPECT_EQ(std::get<LegacyEd25519CoreWithChainCode>(ed->key_share).threshold.value(), 9000);
}

enum class Family { Ecdsa, Ed25519, Exportable, Sr25519, Bip340 };

// Gives the error text of the parser chosen by `family`. The lambda is generic because the parsers
// return different result types. A record that is accepted gives "parsed", which matches no
// expected error and so fails the comparison.
std::string parse_error(Family family, const std::string& hex) {
  const auto text = [](const auto& result) { return result ? std::string("parsed") : result.error().display(); };
  switch (family) {
    case Family::Ecdsa:
      return text(parse_ecdsa_share(hex));
    case Family::Ed25519:
      return text(parse_ed25519_share(hex));
    case Family::Exportable:
      return text(parse_exportable_ed25519_share(hex));
    case Family::Sr25519:
      return text(parse_sr25519_share(hex));
    case Family::Bip340:
      return text(parse_bip340_share(hex));
  }
  // Reached only for a value outside the enumeration, since each case above returns.
  return {};
}

TEST(StoredShare, EmptyRecordIsOutOfBoundsForEveryFamily) {
  // An empty text is valid hex for zero bytes, so the refusal comes from the record reader running
  // out of input and not from the hex decoder.
  for (Family f : {Family::Ecdsa, Family::Ed25519, Family::Exportable, Family::Sr25519, Family::Bip340}) {
    EXPECT_EQ(parse_error(f, ""), "Invalid secret share: Out of bounds") << static_cast<int>(f);
  }
}

// One bad record and the refusal it must give; `what` names the case in a failure message.
struct Refusal {
  const char* what;
  Family family;
  std::string hex;
  std::string text;  // after "Invalid secret share: ", or the whole text when it is the hex refusal
};

TEST(StoredShare, Refusals) {
  const std::string legacy = std::string(LEGACY_SHARE_DECODE_TEXT);
  // The field prime 2^255 − 19 ends in the byte ed when written little-endian, so −1, one less,
  // begins with ec and ends with 7f.
  const std::string small_order = "ec" + rep("ff", 30) + "7f";  // y = −1, the point of order 2
  // The order of the secp256k1 group, big-endian. Scalars must be below it, so this is the
  // smallest value that is refused.
  const std::string n_order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string ecdsa_head = "02000000";
  // Takes the core and what follows it separately, so that a case can spoil one of them and keep
  // the other good.
  const auto bip = [&](const std::string& core, const std::string& rest) {
    return "626970333430" "00" + core + rest;
  };
  // Some values sit right at a limit. "0120" is 0x2001 = 8193, one above the largest count. The
  // Ed25519 scalar ending in "80" is 2^255, above the group order. The Ristretto key ends in f6,
  // which is 76 with its top bit set. The wrong prefixes differ from the right ones in a single
  // byte. Legacy bodies give one text for whatever fails in them, but the transport secret keeps
  // its own errors.
  const std::vector<Refusal> cases = {
      {"odd length", Family::Ecdsa, "020", "Invalid hex encoding"},
      {"not a digit", Family::Bip340, "zz", "Invalid hex encoding"},
      {"variant 3", Family::Ecdsa, "03000000" + CORE + "00" + TS + MAP, "Invalid discriminant"},
      {"variant 3", Family::Ed25519, "03000000" + ED_CORE + TS + MAP, "Invalid discriminant"},
      {"short head", Family::Ecdsa, "020000", "Out of bounds"},
      {"set-up tag 2", Family::Ecdsa, ecdsa_head + CORE + "02" + TS + MAP, "Invalid discriminant"},
      {"exportable variant 1", Family::Exportable, "01" + PREIMAGE + ED_CORE + TS + MAP, "Invalid discriminant"},
      {"non-minimal varint", Family::Exportable, "fc00" + PREIMAGE + ED_CORE + TS + MAP, "Invalid varint encoding"},
      {"sr25519 prefix alone", Family::Sr25519, "73723235353139", "Out of bounds"},
      {"sr25519 prefix short", Family::Sr25519, "737232", "Out of bounds"},
      {"sr25519 prefix last byte", Family::Sr25519, "73723235353138" "00" + SR_CORE + TS + MAP,
       "Invalid StorableSecretShare tag"},
      {"sr25519 prefix first byte", Family::Sr25519, "53723235353139" "00" + SR_CORE + TS + MAP,
       "Invalid StorableSecretShare tag"},
      {"bip340 prefix", Family::Bip340, "626970333431" "00" + CORE + TS + MAP, "Invalid StorableSecretShare tag"},
      {"bip340 variant 1", Family::Bip340, "626970333430" "01" + CORE + TS + MAP, "Invalid discriminant"},
      {"scalar n", Family::Bip340, bip(n_order + G33 + CC + ID1_T2_N3, TS + MAP), "Invalid Scalar"},
      {"uncompressed in current", Family::Bip340, bip(SECRET + "04" + G33.substr(2) + CC + ID1_T2_N3, TS + MAP),
       "Invalid Compressed AffinePoint"},
      {"x off the curve", Family::Ecdsa, ecdsa_head + SECRET + "02" + rep("ff", 32) + CC + ID1_T2_N3 + "00" + TS + MAP,
       "Invalid Compressed AffinePoint"},
      {"zero own id", Family::Bip340, bip(SECRET + G33 + CC + "0000" "0200" "0300", TS + MAP),
       "Zero value in a NonZero type"},
      {"t = 0", Family::Bip340, bip(SECRET + G33 + CC + "0100" "0000" "0300", TS + MAP), "Invalid number of parties"},
      {"n = 8193", Family::Ecdsa, ecdsa_head + SECRET + G33 + CC + "0100" "0200" "0120" + "00" + TS + MAP,
       "Invalid number of parties"},
      {"Ed25519 t = 8193", Family::Ed25519, "02000000" + ED_B + CC + ED_SCALAR + "0100" "0300" "0120" + TS + MAP,
       "Invalid number of parties"},
      {"small-order Edwards key", Family::Ed25519, "02000000" + small_order + CC + ED_SCALAR + ID1_N3_T2 + TS + MAP,
       "Invalid EdwardsPoint"},
      {"Ed25519 scalar top bit", Family::Ed25519, "02000000" + ED_B + CC + rep("00", 31) + "80" + ID1_N3_T2 + TS + MAP,
       "Invalid Scalar"},
      {"Ristretto key", Family::Sr25519, "73723235353139" "00" + rep("ff", 32) + ED_SCALAR + ID1_N3_T2 + TS + MAP,
       "Invalid RistrettoPoint"},
      // The base point with bit 255 set: libsodium ignores that bit, the canonical encoding does not.
      {"Ristretto key top bit", Family::Sr25519,
       "73723235353139" "00" + RISTRETTO_B.substr(0, 62) + "f6" + ED_SCALAR + ID1_N3_T2 + TS + MAP,
       "Invalid RistrettoPoint"},
      {"exportable preimage point", Family::Exportable, "00" + SECRET + ID1_T2_N3 + "07" + G33.substr(2) + ED_CORE + TS + MAP,
       "Invalid Compressed AffinePoint"},
      {"zero transport secret", Family::Bip340, bip(CORE, rep("00", 32) + MAP), "Invalid private key"},
      {"short transport secret", Family::Bip340, bip(CORE, rep("42", 31)), "Out of bounds"},
      {"zero party key", Family::Bip340, bip(CORE, TS + "01" "0100" + rep("00", 32)), "Invalid public key"},
      {"zero map id", Family::Bip340, bip(CORE, TS + "01" "0000" + K1), "Zero value in a NonZero type"},
      {"map ids 1, 3, 2", Family::Bip340, bip(CORE, TS + "03" "0100" + K1 + "0300" + K2 + "0200" + K3),
       "Collection is not sorted"},
      {"map shorter than its count", Family::Bip340, bip(CORE, TS + "02" "0100" + K1), "Out of bounds"},
      {"set-up ids 3, 2", Family::Ecdsa,
       ecdsa_head + CORE + "01" "02" "0300" + rep("ab", MUL_SETUP_A_SIZE) + "0200" + rep("ab", MUL_SETUP_A_SIZE) +
           "00" + TS + MAP,
       "Collection is not sorted"},
      {"set-up value short", Family::Ecdsa, ecdsa_head + CORE + "01" "01" "0200" + rep("ab", 100), "Out of bounds"},
      // Legacy layouts: one fixed text, whatever failed inside them.
      {"legacy tag 04 with length 33", Family::Ecdsa,
       "00000000" + SECRET + LEGACY_LEN33 + "04" + G33.substr(2) + ID1_T2_N3 + TS + LEGACY_MAP, legacy},
      {"legacy tag 02 with length 65", Family::Ecdsa,
       "00000000" + SECRET + "4100000000000000" + G33 + rep("00", 32) + ID1_T2_N3 + TS + LEGACY_MAP, legacy},
      {"legacy tag 01", Family::Ecdsa, "00000000" + SECRET + "0100000000000000" "01" + ID1_T2_N3 + TS + LEGACY_MAP,
       legacy},
      {"legacy tag 00 with length 33", Family::Ecdsa,
       "00000000" + SECRET + LEGACY_LEN33 + rep("00", 33) + ID1_T2_N3 + TS + LEGACY_MAP, legacy},
      {"legacy length 0", Family::Ecdsa, "00000000" + SECRET + rep("00", 8) + ID1_T2_N3 + TS + LEGACY_MAP, legacy},
      {"legacy huge length", Family::Ecdsa, "00000000" + SECRET + rep("ff", 8) + G33, legacy},
      {"legacy scalar n", Family::Ecdsa, "01000000" + n_order + LEGACY_LEN33 + G33 + CC + ID1_T2_N3 + TS + LEGACY_MAP,
       legacy},
      {"legacy zero id", Family::Ecdsa, "00000000" + SECRET + LEGACY_LEN33 + G33 + "0000" "0200" "0300" + TS + LEGACY_MAP,
       legacy},
      {"legacy t = 0", Family::Ed25519, "00000000" + ED_B + ED_SCALAR + "0100" "0300" "0000" + TS + LEGACY_MAP, legacy},
      {"legacy short body", Family::Ecdsa, "00000000" + SECRET + LEGACY_LEN33 + G33 + "0100", legacy},
      {"legacy small-order key", Family::Ed25519, "01000000" + small_order + CC + ED_SCALAR + ID1_N3_T2 + TS + LEGACY_MAP,
       legacy},
      {"legacy zero party key", Family::Ed25519,
       "00000000" + ED_B + ED_SCALAR + ID1_N3_T2 + TS + "0100000000000000" "0100" + rep("00", 32), legacy},
      {"legacy short map", Family::Ecdsa, "00000000" + SECRET + LEGACY_LEN33 + G33 + ID1_T2_N3 + TS + "02000000", legacy},
      // The transport secret is read by the compact reader even in the legacy layouts.
      {"legacy zero transport secret", Family::Ecdsa,
       "00000000" + SECRET + LEGACY_LEN33 + G33 + ID1_T2_N3 + rep("00", 32) + LEGACY_MAP, "Invalid private key"},
      {"legacy short transport secret", Family::Ed25519, "00000000" + ED_B + ED_SCALAR + ID1_N3_T2 + "4242",
       "Out of bounds"},
  };
  for (const Refusal& c : cases) {
    // Bad hex is found before there is a record to judge, so its text stands without the prefix
    // that the record errors get.
    const std::string expected =
        c.text == "Invalid hex encoding" ? c.text : "Invalid secret share: " + c.text;
    // EXPECT lets the loop go on, so one run reports every case that fails.
    EXPECT_EQ(parse_error(c.family, c.hex), expected) << c.what;
  }
}

// ---- round trips of records made here -----------------------------------------------------------------------

PartyPubkeyMap random_map(std::uint16_t n) {
  PartyPubkeyMap map;
  // Ids start at 1 because zero is not a valid party id. The keys come from real key pairs, so the
  // reader accepts them.
  for (std::uint16_t i = 1; i <= n; ++i) map.emplace(PartyId{i}, generate_keypair().public_key());
  return map;
}

KeyShareCore random_core(std::uint16_t id) {
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  // The public key comes from a second random scalar, not from `x`. One share of a 3-of-5 key does
  // not match the group key by itself, and the reader must not demand that it does.
  return {x, Secp256k1Point::mul_base(Secp256k1Scalar::random()), random_array<32>(), PartyId{id}, legacy_count(3), legacy_count(5)};
}

FrostEd25519KeyShare random_ed(std::uint16_t id) {
  // The signing share is independent of the group key here too; the counts are n = 5 and t = 3.
  return {Ed25519Point::mul_base(Ed25519Scalar::random()), random_array<32>(), Ed25519Scalar::random(), PartyId{id},
          legacy_count(5), legacy_count(3)};
}

template <class Share, class Parse, class Format>
void expect_round_trip(const Share& share, Parse parse, Format format) {
  // Compares the share read back with the one written, then writes it again and compares the
  // texts. The second step would also show a difference that the equality operator overlooks.
  const std::string text = format(share);
  const auto back = parse(text);
  // ASSERT leaves this helper before `back` is dereferenced; the calling test goes on with its
  // next share.
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, share);
  EXPECT_EQ(format(*back), text);
}

TEST(StoredShare, RoundTripsOfEveryFamilyAndVariant) {
  const auto ecdsa = [](EcdsaShareVariant s) {
    // Each call makes a new transport key pair and a new map, so no two records share those parts.
    return StorableEcdsaShare{std::move(s), generate_keypair(), random_map(5)};
  };
  const KeyShareCore core = random_core(4);
  PairwiseMulSetup setup;
  // The two maps get different sizes and partly different ids, so that writing one in place of the
  // other would show.
  setup.map_a.emplace(PartyId{2}, SecretArray<MUL_SETUP_A_SIZE>(random_array<MUL_SETUP_A_SIZE>()));
  setup.map_b.emplace(PartyId{2}, SecretArray<MUL_SETUP_B_SIZE>(random_array<MUL_SETUP_B_SIZE>()));
  setup.map_b.emplace(PartyId{5}, SecretArray<MUL_SETUP_B_SIZE>(random_array<MUL_SETUP_B_SIZE>()));
  expect_round_trip(ecdsa(EcdsaKeyShare{core, std::nullopt}), parse_ecdsa_share, format_ecdsa_share);
  expect_round_trip(ecdsa(EcdsaKeyShare{core, setup}), parse_ecdsa_share, format_ecdsa_share);
  // The counts 9000 and 65535 lie above the current limit, the second being the largest 16-bit
  // value; a legacy record must carry them through unchanged.
  expect_round_trip(ecdsa(LegacyEcdsaCoreWithChainCode{core.secret_share, core.public_key, core.chain_code,
                                                       core.party_id, legacy_count(9000), legacy_count(65535)}),
                    parse_ecdsa_share, format_ecdsa_share);
  expect_round_trip(ecdsa(LegacyEcdsaCore{core.secret_share, core.public_key, core.party_id, core.threshold,
                                          core.party_count}),
                    parse_ecdsa_share, format_ecdsa_share);

  const auto ed = [](Ed25519ShareVariant s) {
    return StorableEd25519Share{std::move(s), generate_keypair(), random_map(5)};
  };
  const FrostEd25519KeyShare frost = random_ed(5);
  expect_round_trip(ed(frost), parse_ed25519_share, format_ed25519_share);
  expect_round_trip(ed(LegacyEd25519CoreWithChainCode{frost.group_public_key, frost.chain_code, frost.signing_share,
                                                      frost.party_id, frost.party_count, frost.threshold}),
                    parse_ed25519_share, format_ed25519_share);
  expect_round_trip(ed(LegacyEd25519Core{frost.group_public_key, frost.signing_share, frost.party_id,
                                         frost.party_count, frost.threshold}),
                    parse_ed25519_share, format_ed25519_share);

  const PreimageShare preimage{Secp256k1Scalar::random(), PartyId{2}, legacy_count(2), legacy_count(3),
                               Secp256k1Point::mul_base(Secp256k1Scalar::random())};
  // Both halves belong to party 2 but have different counts, 2 of 3 and 3 of 5. The round trip
  // thus shows that each half keeps its own and that the reader does not compare them.
  expect_round_trip(StorableExportableEd25519Share{{preimage, random_ed(2)}, generate_keypair(), random_map(3)},
                    parse_exportable_ed25519_share, format_exportable_ed25519_share);
  // The extremes of the current range: id and party count at 8192 and the threshold at 1.
  const FrostSr25519KeyShare sr{RistrettoPoint::mul_base(RistrettoScalar::random()), RistrettoScalar::random(),
                                PartyId{8192}, legacy_count(8192), legacy_count(1)};
  expect_round_trip(StorableSr25519Share{sr, generate_keypair(), random_map(1)}, parse_sr25519_share,
                    format_sr25519_share);
  expect_round_trip(StorableBip340Share{random_core(1), generate_keypair(), random_map(3)}, parse_bip340_share,
                    format_bip340_share);
}

// A text that goes bad only at its end has been decoded almost whole (secret share, transport secret) by the
// time that is found: the decoded bytes are wiped before they are freed.
TEST(StoredShare, TextBadAtItsEndLeavesNoDecodedRecord) {
  // A recognisable byte pattern serves as the transport secret, so that a copy of it can be found
  // in freed memory.
  const Bytes marker = test::marker_bytes(0x6D);
  const ByteSpan transport_secret = ByteSpan(marker).first(32);
  const std::string share = "02000000" + CORE + "00" + to_hex(transport_secret) + MAP;
  // The record without a tail has to parse, so that the refusals below are due to the tail alone.
  ASSERT_TRUE(parse_ecdsa_share(share).has_value());
  // Each tail has two characters, which keeps the length even. An odd length could be refused
  // before any byte is decoded, and then the test would show nothing about wiping. In "0g" even
  // the first digit of the pair is good.
  for (const std::string tail : {"\r\n", "zz", "0g"}) {
    SCOPED_TRACE(testing::PrintToString(tail));
    // The watch is made before the parse and anew for each tail. It looks for the raw bytes; the
    // texts passed to the parser hold their hex digits instead, so freeing those does not count as
    // a hit.
    test::FreedBlockWatch watch(transport_secret);
    const auto parsed = parse_ecdsa_share(share + tail);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), ShareParseError::invalid_hex());
    // Some freed blocks must have been examined, or the zero hits required next would prove
    // nothing.
    EXPECT_GT(watch.seen(), 0u);
    EXPECT_EQ(watch.hits(), 0u);
  }
}

TEST(StoredShare, ParseErrorDebugForm) {
  EXPECT_EQ(ShareParseError::invalid_hex().debug(), "InvalidHex");
  // A default-constructed DeserializeError stands for the out-of-bounds error, and the debug form
  // nests its name inside that of the outer error.
  EXPECT_EQ(ShareParseError::invalid_share(DeserializeError{}).debug(), "InvalidShare(OutOfBounds)");
}

}  // namespace
}  // namespace keldo
