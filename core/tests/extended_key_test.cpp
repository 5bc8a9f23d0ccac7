/*
 * Checks the base58check text forms of extended keys (xpub, xprv, spub and sprv) and the
 * non-hardened child derivation of secp256k1 keys and key shares. Most malformed inputs are made
 * by encoding a good key, decoding its text to the raw record, changing bytes or the length, and
 * encoding again with a fresh checksum, so that the parser meets the intended fault and not a
 * checksum error. Expected values come from the BIP32 vectors, from relations between the public,
 * private and share derivations, and from a separate computation with libsecp256k1. The two groups
 * differ in byte order and in which fields their parsers check, so their cases are kept apart.
 */
#include "core/extended_key.h"

#include <secp256k1.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "core/hash.h"
#include "test/support/freed_blocks.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::arr;

// "m/0H/1" → {0x80000000, 1}.
std::vector<std::uint32_t> parse_path(const std::string& path) {
  std::vector<std::uint32_t> out;
  std::stringstream ss(path);
  std::string part;
  // The first part is read and dropped, so the path of a master key, just `m`, gives an empty
  // vector.
  std::getline(ss, part, '/');  // "m"
  while (std::getline(ss, part, '/')) {
    // back() needs a non-empty part, so a path must not contain two slashes in a row.
    const bool hardened = part.back() == 'H';
    if (hardened) part.pop_back();
    // The hardened flag is the top bit: `0H` becomes 0x80000000 and `1` stays 1. The suffix is
    // removed before the number is read.
    out.push_back(static_cast<std::uint32_t>(std::stoul(part)) | (hardened ? HARDENED_INDEX : 0));
  }
  return out;
}

// The base58check text of a payload built by hand.
std::string text_of(const Bytes& payload) { return base58check_encode(payload); }

// Returns the record without its checksum. The text must be valid, since the result is unwrapped
// without a check.
Bytes payload_of(const std::string& text) { return base58check_decode(text, 200).value(); }

// A fixed secret and a chain code of 32 bytes 0xcc make the key the same in every run. As a root
// key it has depth 0, child number 0 and a zero fingerprint.
ExtendedPublicKey sample_xpub() {
  return root_extended_public_key(Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(12345)), arr<32>(std::string(64, 'c')));
}

TEST(ExtendedKey, Bip32VectorsRoundTripAndDerive) {
  KELDO_REQUIRE_VECTORS(text, "bip32_test_vectors.json");
  const auto json = nlohmann::json::parse(text);
  // Counts the pairs that were really derived, because most of the conditions below can skip a
  // pair without a failure.
  int derivations = 0;
  for (const auto& vector : json["valid"]) {
    const auto& chains = vector["chains"];
    std::vector<ExtendedPublicKey> pubs;
    std::vector<ExtendedPrivateKey> prvs;
    std::vector<std::vector<std::uint32_t>> paths;
    for (const auto& c : chains) {
      const std::string xpub = c["ext_pub"], xprv = c["ext_prv"];
      auto pub = parse_xpub(xpub);
      ASSERT_TRUE(pub.has_value()) << xpub << ": " << pub.error().display();
      auto prv = parse_xprv(xprv);
      ASSERT_TRUE(prv.has_value()) << xprv << ": " << prv.error().display();
      // Parsing and encoding again must reproduce the text exactly, so no field of the record may
      // be lost or normalised on the way.
      EXPECT_EQ(encode_extended_key(*pub), xpub);
      EXPECT_EQ(encode_extended_private_key(*prv), xprv);
      // The private key belongs to the public one, with the same metadata.
      EXPECT_EQ(Secp256k1Point::mul_base(prv->secret_key), pub->public_key);
      EXPECT_EQ(prv->chain_code, pub->chain_code);
      EXPECT_EQ(prv->depth, pub->depth);
      EXPECT_EQ(prv->parent_fingerprint, pub->parent_fingerprint);
      EXPECT_EQ(prv->child_number, pub->child_number);
      pubs.push_back(*pub);
      prvs.push_back(*prv);
      paths.push_back(parse_path(c["path"]));
    }
    // Every later node whose path extends an earlier node's by non-hardened steps only is derived from it,
    // publicly and privately, in one call.
    for (std::size_t from = 0; from < paths.size(); ++from) {
      // Pairs are taken within one vector's chain, with the ancestor always before the descendant.
      for (std::size_t to = from + 1; to < paths.size(); ++to) {
        const auto& a = paths[from];
        const auto& b = paths[to];
        // The size test must come first: std::equal reads as many elements of b as a has, and
        // would run past the end of a shorter b.
        if (b.size() <= a.size() || !std::equal(a.begin(), a.end(), b.begin())) continue;
        // The steps between the two nodes: from m/0H to m/0H/1 the tail is {1}, and to m/0H/1/2H
        // it is {1, 0x80000002}.
        const std::vector<std::uint32_t> tail(b.begin() + static_cast<std::ptrdiff_t>(a.size()), b.end());
        const bool hardened = std::any_of(tail.begin(), tail.end(), [](std::uint32_t i) { return i & HARDENED_INDEX; });
        const auto pub = derive_child_public(pubs[from], tail);
        const auto prv = derive_child_private(prvs[from], tail);
        // One hardened step anywhere in the tail makes the whole call fail. BIP32 does define
        // hardened steps for private keys, but derive_child_private refuses them as well, so both
        // functions accept the same paths.
        if (hardened) {
          EXPECT_FALSE(pub.has_value());
          EXPECT_FALSE(prv.has_value());
          continue;
        }
        ASSERT_TRUE(pub.has_value());
        ASSERT_TRUE(prv.has_value());
        // Comparing whole keys covers depth, child number, parent fingerprint and chain code along
        // with the point.
        EXPECT_EQ(pub->key, pubs[to]) << chains[to]["path"];
        EXPECT_EQ(*prv, prvs[to]) << chains[to]["path"];
        // The tweak moves the parent secret to the child secret.
        EXPECT_EQ(prvs[from].secret_key + pub->tweak, prvs[to].secret_key);
        ++derivations;
      }
    }
  }
  // Without this the test would pass even if every pair had been skipped.
  EXPECT_GE(derivations, 5);
}

TEST(ExtendedKey, Bip32InvalidKeys) {
  KELDO_REQUIRE_VECTORS(text, "bip32_test_vectors.json");
  const auto json = nlohmann::json::parse(text);
  // What each parser makes of the vector's invalid keys, by reason. Keys whose only fault is in fields that
  // are taken without checks (byte 45 of a private key, depth, fingerprint, child number) parse.
  struct Expectation {
    std::string_view reason;
    std::string_view display;  // empty: accepted
  };
  // The text of 32 zero bytes with the bracket still open; a last byte completes the 33-byte key
  // field. Dropping the first four characters, `[0, `, leaves 31 zeros, so another first byte can
  // be put in front.
  const std::string zero_key_list = "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ";
  const std::string prefix04 = "Invalid public key: [4, " + zero_key_list.substr(4) + "12]";
  const std::string prefix01 = "Invalid public key: [1, " + zero_key_list.substr(4) + "12]";
  const std::string prefix00 = "Invalid public key: " + zero_key_list + "12]";
  const std::string x7 = "Invalid public key: [2, " + zero_key_list.substr(4) + "7]";
  // Rows are matched to the vectors by position, not looked up by reason, because some reasons
  // occur twice with different keys.
  const std::vector<Expectation> expected = {
      {"pubkey version / prvkey mismatch", prefix00},
      {"prvkey version / pubkey mismatch", ""},
      {"invalid pubkey prefix 04", prefix04},
      {"invalid prvkey prefix 04", ""},
      {"invalid pubkey prefix 01", prefix01},
      {"invalid prvkey prefix 01", ""},
      {"zero depth with non-zero parent fingerprint", ""},
      {"zero depth with non-zero parent fingerprint", ""},
      {"zero depth with non-zero index", ""},
      {"zero depth with non-zero index", ""},
      {"unknown extended key version", "Invalid Xpub version, expected: 488B21E, found: 1010101"},
      {"unknown extended key version", "Invalid Xpub version, expected: 488B21E, found: 1010101"},
      {"private key 0 not in 1..n-1", "The encoded private key is invalid"},
      {"private key n not in 1..n-1", "The encoded private key is invalid"},
      {"invalid pubkey 020000000000000000000000000000000000000000000000000000000000000007", x7},
      {"invalid checksum",
       "Invalid base58 encoding: invalid checksum, calculated checksum: '[231, 126, 157, 113]', expected checksum: "
       "[231, 126, 157, 91]"},
  };
  const auto& invalid = json["invalid"];
  // A vector added to or removed from the file fails here until the table says what the parser
  // makes of it.
  ASSERT_EQ(invalid.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string key = invalid[i]["key"];
    // Guards the order too: if the vectors were rearranged, the messages would otherwise be
    // compared with the wrong keys.
    ASSERT_EQ(invalid[i]["reason"].get<std::string>(), expected[i].reason);
    // Keys are read with the parser of their text's prefix; the unknown versions with the xpub parser.
    std::string got;
    if (key.starts_with("xprv")) {
      auto r = parse_xprv(key);
      // An accepted key is recorded as an empty string, the same value the table uses for it.
      got = r ? "" : r.error().display();
    } else {
      auto r = parse_xpub(key);
      got = r ? "" : r.error().display();
    }
    EXPECT_EQ(got, expected[i].display) << expected[i].reason;
  }
}

TEST(ExtendedKey, TextOfAShareKey) {
  const ExtendedPublicKey key = sample_xpub();
  const std::string text = encode_extended_key(key);
  EXPECT_EQ(text.size(), 111u);
  EXPECT_TRUE(text.starts_with("xpub"));
  const ByteArray<33> compressed = key.public_key.to_compressed_bytes();
  // The record in order: 4 version bytes, 1 depth byte, 4 bytes of parent fingerprint, 4 of child
  // number, 32 of chain code and 33 of key, 78 in all. The key field therefore starts at byte 45,
  // the offset used throughout these tests.
  EXPECT_EQ(to_hex(payload_of(text)), "0488b21e" "00" "00000000" "00000000" + std::string(64, 'c') + to_hex(compressed));
  const auto parsed = parse_xpub(text).value();
  EXPECT_EQ(parsed, key);
  EXPECT_EQ(parsed.depth, 0);
  EXPECT_EQ(parsed.child_number, 0u);
  EXPECT_EQ(parsed.parent_fingerprint, ByteArray<4>{});

  // Each version starts with its four letters and is 111 characters long.
  const ExtendedPrivateKey prv{Secp256k1Scalar::from_u64(7), key.chain_code, 3, {1, 2, 3, 4}, 9};
  const Ed25519ExtendedPublicKey spub{Ed25519Point::generator().to_bytes(), key.chain_code, 0, {}, 0};
  const Ed25519ExtendedPrivateKey sprv{Ed25519Scalar::from_u64(7), key.chain_code, 0, {}, 0};
  for (const auto& [t, prefix] : {std::pair{encode_extended_private_key(prv), "xprv"}, {encode_ed25519_extended_key(spub), "spub"},
                                  {encode_ed25519_extended_private_key(sprv), "sprv"}}) {
    // All four records have 78 bytes plus a 4-byte checksum, and the version bytes in front fix
    // the first letters.
    EXPECT_EQ(t.size(), 111u) << t;
    EXPECT_TRUE(t.starts_with(prefix)) << t;
  }
  EXPECT_EQ(parse_xprv(encode_extended_private_key(prv)).value(), prv);
  EXPECT_EQ(parse_spub(encode_ed25519_extended_key(spub)).value(), spub);
  EXPECT_EQ(parse_sprv(encode_ed25519_extended_private_key(sprv)).value(), sprv);
  // Key fields: xprv 0x00 and the secret big-endian; spub 0x00 and the point; sprv 0x00 and the scalar
  // little-endian.
  EXPECT_EQ(to_hex(ByteSpan(payload_of(encode_extended_private_key(prv))).subspan(45)), "00" + std::string(62, '0') + "07");
  EXPECT_EQ(to_hex(ByteSpan(payload_of(encode_ed25519_extended_key(spub))).subspan(45)), "00" + to_hex(spub.public_key));
  // The scalar 7 shows the byte order: here 07 directly follows the zero byte, while in the xprv
  // it is the last byte.
  EXPECT_EQ(to_hex(ByteSpan(payload_of(encode_ed25519_extended_private_key(sprv))).subspan(45)), "0007" + std::string(62, '0'));
}

// Writing a private key's text copies the key into the checksummed payload; that copy is wiped before it is
// freed.
TEST(ExtendedKey, PrivateKeyTextsLeaveNoKeyBehind) {
  const Bytes marker = test::marker_bytes(0x2E);
  // Both keys are built from one recognisable pattern, so that the watch can look for their bytes
  // in freed memory.
  ByteArray<32> key{};
  std::copy_n(marker.begin(), 32, key.begin());
  key[0] = 0x01;  // below both group orders
  const ByteArray<32> chain_code = arr<32>(std::string(64, 'c'));
  const ExtendedPrivateKey xprv{Secp256k1Scalar::from_bytes(key).value(), chain_code, 1, {1, 2, 3, 4}, 5};
  // The Ed25519 scalar is read little-endian. Reversing puts the small byte 0x01 in the most
  // significant place again, which keeps the value below the group order.
  ByteArray<32> little_endian = key;
  std::reverse(little_endian.begin(), little_endian.end());
  const Ed25519ExtendedPrivateKey sprv{Ed25519Scalar::from_bytes(little_endian).value(), chain_code, 1, {}, 5};
  {
    // The watch is given the bytes in the order in which the record stores them, big-endian here
    // and little-endian in the block below. Each has its own scope, so one encoding is observed at
    // a time.
    test::FreedBlockWatch watch(key);
    EXPECT_TRUE(encode_extended_private_key(xprv).starts_with("xprv"));
    // Zero hits mean something only if the watch saw blocks at all, so this is checked along with
    // them.
    EXPECT_GT(watch.seen(), 0u);
    EXPECT_EQ(watch.hits(), 0u);
  }
  {
    test::FreedBlockWatch watch(little_endian);
    EXPECT_TRUE(encode_ed25519_extended_private_key(sprv).starts_with("sprv"));
    EXPECT_GT(watch.seen(), 0u);
    EXPECT_EQ(watch.hits(), 0u);
  }
}

TEST(ExtendedKey, ParseErrorsAcrossVersions) {
  const ExtendedPublicKey key = sample_xpub();
  const std::string xpub = encode_extended_key(key);
  const std::string xprv = encode_extended_private_key({Secp256k1Scalar::from_u64(5), key.chain_code, 0, {}, 0});
  const std::string spub = encode_ed25519_extended_key({Ed25519Point::generator().to_bytes(), key.chain_code, 0, {}, 0});
  const std::string sprv = encode_ed25519_extended_private_key({Ed25519Scalar::from_u64(5), key.chain_code, 0, {}, 0});

  const auto as_xpub = parse_xpub(xprv).error();
  // The display gives versions in hex without the leading zero, and debug gives the same number in
  // decimal: 0x0488ADE4 is 76066276.
  EXPECT_EQ(as_xpub.display(), "Invalid Xpub version, expected: 488B21E, found: 488ADE4");
  EXPECT_EQ(as_xpub.debug(), "InvalidVersion(76066276)");
  const auto as_xprv = parse_xprv(xpub).error();
  EXPECT_EQ(as_xprv.display(), "Invalid version: 488B21E, expected: 488ADE4");
  EXPECT_EQ(as_xprv.debug(), "ExtendedKeyPairFromXPrivError(UnknownVersion(76067358))");
  // The sprv parser shows versions in decimal, unlike the other three: 69254458 is 0x0420BD3A, the
  // spub version, and 69253376 is 0x0420B900.
  EXPECT_EQ(parse_sprv(spub).error().display(), "Invalid version: 69254458, expected: 69253376");
  EXPECT_EQ(parse_sprv(spub).error().debug(), "UnknownVersion(69254458)");
  EXPECT_EQ(parse_spub(sprv).error().display(), "Invalid Spub version, expected: 420BD3A, found: 420B900");

  // Lengths of the private readers (the public ones have a table of their own below): 77 bytes; 79 payload
  // bytes overflow the 82-byte buffer with their checksum.
  Bytes short_payload = payload_of(xprv);
  // 77 bytes and a 4-byte checksum make 81, which still fits the 82-byte buffer, so decoding
  // succeeds and the length check reports the fault.
  short_payload.pop_back();
  const auto short_error = parse_xprv(text_of(short_payload)).error();
  EXPECT_EQ(short_error.display(), "Invalid decoded xpriv length, expected 78 bytes, got 77");
  EXPECT_EQ(short_error.debug(), "ExtendedKeyPairFromXPrivError(InvalidLength { len: 77 })");
  Bytes long_private = payload_of(xprv);
  // One byte more than a record gives 83 bytes with the checksum. Decoding itself fails, so the
  // message speaks of the buffer and not of a length.
  long_private.push_back(0);
  const auto overflow = parse_xprv(text_of(long_private)).error();
  EXPECT_EQ(overflow.display(), "Invalid base58 encoding: buffer provided to decode base58 encoded string into was too small");
  EXPECT_EQ(overflow.debug(), "ExtendedKeyPairFromXPrivError(InvalidBase58(BufferTooSmall))");
  EXPECT_EQ(parse_sprv(text_of(long_private)).error().display(),
            "Invalid base58 encoding: buffer provided to decode base58 encoded string into was too small");

  // Characters: '0' is outside the alphabet; a changed character breaks the checksum.
  std::string with_zero = xpub;
  // The reported position counts from zero, so the character replaced at index 20 is named as byte
  // 20.
  with_zero[20] = '0';
  EXPECT_EQ(parse_xpub(with_zero).error().display(), "Invalid Xpub base58 encoding: provided string contained invalid character '0' at byte 20");
  std::string changed = xpub;
  // The choice between two letters makes sure that the character really changes. Both are in the
  // alphabet, so the text decodes and fails at the checksum.
  changed[50] = changed[50] == 'a' ? 'b' : 'a';
  const auto checksum = parse_xpub(changed).error();
  EXPECT_EQ(checksum.kind, XpubParseError::Kind::InvalidBase58);
  EXPECT_EQ(checksum.base58.kind, Base58Error::Kind::InvalidChecksum);
  EXPECT_TRUE(checksum.display().starts_with("Invalid Xpub base58 encoding: invalid checksum, calculated checksum: '["));
  // A single `1` decodes to one zero byte, fewer than the four a checksum needs.
  EXPECT_EQ(parse_xpub("1").error().display(), "Invalid Xpub base58 encoding: provided string is too small to contain a checksum");
}

// Which public-key texts fail with their length and which inside the base58 error: a text of up to 128
// characters is decoded in full, so any payload other than 78 bytes is reported with its length; a longer
// text fails inside the base58 error.
TEST(ExtendedKey, PublicKeyTextLengths) {
  const Bytes record = payload_of(encode_extended_key(sample_xpub()));
  const auto payload_text = [&record](std::size_t size) {
    Bytes payload = record;
    // Shorter sizes cut the record and longer ones are padded with 0x5a. text_of() adds a correct
    // checksum each time, so the length stays the one fault.
    payload.resize(size, 0x5a);
    return text_of(payload);
  };
  const std::string too_small = "buffer provided to decode base58 encoded string into was too small";
  struct Case {
    std::string text;
    std::string message;  // after "Invalid Xpub " or "Invalid Spub "; empty: decoded in full, a checksum mismatch
  };
  // The limit is on characters, not on payload bytes: 90 bytes give 128 characters and 91 give
  // 129. The runs of `1` (all zero bytes) and `z` (the highest digit) show that it holds for both
  // extremes of the decoded value.
  const std::vector<Case> cases = {
      {payload_text(0), "length, expected: 78, found: 0"},
      {payload_text(77), "length, expected: 78, found: 77"},
      {payload_text(79), "length, expected: 78, found: 79"},
      {payload_text(82), "length, expected: 78, found: 82"},
      {payload_text(90), "length, expected: 78, found: 90"},  // 128 characters
      {payload_text(91), "base58 encoding: " + too_small},    // 129 characters
      {std::string(128, '1'), ""},
      {std::string(129, '1'), "base58 encoding: " + too_small},
      {std::string(128, 'z'), ""},
  };
  // The length of a base58 text depends on the value as well as on the number of bytes, so the two
  // boundary cases are measured rather than assumed.
  ASSERT_EQ(cases[4].text.size(), 128u);
  ASSERT_EQ(cases[5].text.size(), 129u);
  for (const Case& c : cases) {
    const std::string xpub = parse_xpub(c.text).error().display();
    const std::string spub = parse_spub(c.text).error().display();
    // These texts were decoded in full but carry no valid checksum. The computed checksum is part
    // of the message, so just its beginning is compared.
    if (c.message.empty()) {
      EXPECT_TRUE(xpub.starts_with("Invalid Xpub base58 encoding: invalid checksum")) << xpub;
      EXPECT_TRUE(spub.starts_with("Invalid Spub base58 encoding: invalid checksum")) << spub;
      continue;
    }
    EXPECT_EQ(xpub, "Invalid Xpub " + c.message) << c.text.size() << " characters";
    EXPECT_EQ(spub, "Invalid Spub " + c.message) << c.text.size() << " characters";
  }
}

TEST(ExtendedKey, OverLongTextsFailInsideTheBase58Error) {
  // The decoding buffer is 82 bytes whatever the text's length, so a long text stops early (its cost is linear)
  // with the base58 error, before any later character or the checksum is looked at.
  const std::string long_text = std::string(20000, 'z') + "0";
  // Each leading `1` stands for a zero byte and is usually handled apart from the other digits, so
  // that path must respect the limit too.
  const std::string ones = std::string(20000, '1');
  for (const std::string& text : {long_text, ones}) {
    const auto xpub = parse_xpub(text).error();
    EXPECT_EQ(xpub.kind, XpubParseError::Kind::InvalidBase58);
    EXPECT_EQ(xpub.base58, Base58Error::buffer_too_small());
    const auto spub = parse_spub(text).error();
    EXPECT_EQ(spub.kind, SpubParseError::Kind::InvalidBase58);
    EXPECT_EQ(spub.base58, Base58Error::buffer_too_small());
    // The xprv error wraps another error, hence the extra inner; the sprv error holds the base58
    // error directly.
    EXPECT_EQ(parse_xprv(text).error().inner.base58, Base58Error::buffer_too_small());
    EXPECT_EQ(parse_sprv(text).error().base58, Base58Error::buffer_too_small());
  }
}

TEST(ExtendedKey, KeyFieldChecks) {
  const ExtendedPublicKey key = sample_xpub();
  const Bytes xpub_payload = payload_of(encode_extended_key(key));
  // Takes the payload by value, so the good record stays unchanged for the next case. The bytes
  // written must fit behind the offset, as nothing here extends the payload.
  auto with_key = [](Bytes payload, std::size_t at, std::string_view hex) {
    const Bytes k = from_hex(hex).value();
    std::copy(k.begin(), k.end(), payload.begin() + static_cast<std::ptrdiff_t>(at));
    return payload;
  };
  // Starting at 46 skips the tag byte and leaves the 32-byte x coordinate.
  const std::string x = to_hex(ByteSpan(xpub_payload).subspan(46));
  // xpub: the compact tag decodes as the point with even y; infinity (33 zero bytes) has no key form.
  const auto compact = parse_xpub(text_of(with_key(xpub_payload, 45, "05" + x)));
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(compact->public_key.to_compressed_bytes()[0], 0x02);
  EXPECT_EQ(to_hex(ByteSpan(compact->public_key.to_compressed_bytes()).subspan(1)), x);
  // 66 hex digits clear the whole field, tag included. The error carries all 33 bytes as they were
  // read.
  const auto zeros = parse_xpub(text_of(with_key(xpub_payload, 45, std::string(66, '0')))).error();
  EXPECT_EQ(zeros.kind, XpubParseError::Kind::InvalidPublicKey);
  EXPECT_EQ(zeros.public_key, ByteArray<33>{});

  // spub: byte 45 must be 0; the point may have any order but must be on the curve.
  const Ed25519ExtendedPublicKey spub{Ed25519Point::generator().to_bytes(), key.chain_code, 0, {}, 0};
  const Bytes spub_payload = payload_of(encode_ed25519_extended_key(spub));
  // Little-endian p − 1, that is y = −1: the point (0, −1), which has order 2. It lies on the
  // curve but outside the prime-order subgroup, and the parser accepts it.
  const std::string order2 = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
  EXPECT_TRUE(parse_spub(text_of(with_key(spub_payload, 46, order2))).has_value());
  const auto flagged = parse_spub(text_of(with_key(spub_payload, 45, "01"))).error();
  EXPECT_EQ(flagged.kind, SpubParseError::Kind::InvalidPublicKey);
  // The error holds the 32 key bytes and not the flag byte, so the key it reports here is the
  // unchanged good one.
  EXPECT_EQ(flagged.public_key, spub.public_key);
  // y = 2 has no matching x on the curve, so this fails when the point is decompressed.
  const auto off_curve = parse_spub(text_of(with_key(spub_payload, 46, "02" + std::string(62, '0')))).error();
  EXPECT_EQ(off_curve.display(), "Invalid public key: [2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]");

  // xprv: byte 45 is not examined; the secret must lie in 1..n−1.
  const Bytes xprv_payload = payload_of(encode_extended_private_key({Secp256k1Scalar::from_u64(5), key.chain_code, 0, {}, 0}));
  EXPECT_EQ(parse_xprv(text_of(with_key(xprv_payload, 45, "01"))).value().secret_key, Secp256k1Scalar::from_u64(5));
  // The largest secret allowed. It equals −1 modulo n, which gives the value to compare with.
  const std::string n_minus_1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
  EXPECT_EQ(parse_xprv(text_of(with_key(xprv_payload, 46, n_minus_1))).value().secret_key, -Secp256k1Scalar::one());
  // Zero is refused here, whereas the sprv parser below accepts it.
  EXPECT_EQ(parse_xprv(text_of(with_key(xprv_payload, 46, std::string(64, '0')))).error().debug(),
            "ExtendedKeyPairFromXPrivError(InvalidPrivateKey)");

  // sprv: little-endian below ℓ, zero accepted, byte 45 not examined.
  const Bytes sprv_payload = payload_of(encode_ed25519_extended_private_key({Ed25519Scalar::from_u64(5), key.chain_code, 0, {}, 0}));
  EXPECT_TRUE(parse_sprv(text_of(with_key(sprv_payload, 46, std::string(64, '0')))).value().secret_key.is_zero());
  EXPECT_TRUE(parse_sprv(text_of(with_key(sprv_payload, 45, "07"))).has_value());
  // ℓ itself in little-endian is the smallest value refused. It is reported as an error, not
  // reduced to zero.
  const auto ell = parse_sprv(text_of(with_key(sprv_payload, 46, "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"))).error();
  EXPECT_EQ(ell.display(), "The encoded private key is invalid");
  EXPECT_EQ(ell.debug(), "InvalidPrivateKey");
}

TEST(ExtendedKey, DerivationPathsAndDepths) {
  const ExtendedPublicKey root = sample_xpub();
  const std::uint32_t path01[] = {0, 1};
  const std::uint32_t path0[] = {0};
  const auto child = derive_child_public(root, path01).value();
  // The intermediate key m/0 is derived on its own because the fingerprint in m/0/1 must be that
  // of its direct parent, not of the root.
  const auto first = derive_child_public(root, path0).value();
  EXPECT_EQ(child.key.depth, 2);
  EXPECT_EQ(child.key.child_number, 1u);
  EXPECT_EQ(child.key.parent_fingerprint, fingerprint(first.key.public_key));
  EXPECT_EQ(first.key.parent_fingerprint, fingerprint(root.public_key));
  // The tweak is the total offset from the root, although two steps were taken.
  EXPECT_EQ(child.key.public_key, root.public_key + Secp256k1Point::mul_base(child.tweak));

  // An empty path is no error: the key comes back unchanged, with a zero tweak.
  const auto same = derive_child_public(root, {}).value();
  EXPECT_EQ(same.key, root);
  EXPECT_TRUE(same.tweak.is_zero());

  struct Case {
    std::uint8_t depth;
    std::vector<std::uint32_t> path;
    bool derives;
  };
  // Two limits are probed. Index 2147483647 is the last non-hardened one, and the next fails in
  // any position of the path. Depth is one byte: from 254 a single step reaches 255, a second
  // would overflow, and at 255 just the empty path still succeeds.
  const Case cases[] = {
      {0, {2147483647}, true},
      {0, {2147483648u}, false},
      {0, {0, 2147483648u}, false},
      {254, {0}, true},
      {254, {0, 0}, false},
      {255, {0}, false},
      {255, {}, true},
  };
  for (const auto& c : cases) {
    ExtendedPublicKey k = root;
    k.depth = c.depth;
    const auto r = derive_child_public(k, c.path);
    EXPECT_EQ(r.has_value(), c.derives) << int(c.depth) << " " << c.path.size();
    if (r && !c.path.empty()) {
      // With an empty path there is nothing to add, so this looks only at keys that moved.
      EXPECT_EQ(r->key.depth, c.depth + c.path.size());
    }
  }
  // The fingerprint of a key: the first 4 bytes of HASH160 of its compressed form.
  const ByteArray<20> h = hash160(root.public_key.to_compressed_bytes());
  EXPECT_TRUE(std::equal(h.begin(), h.begin() + 4, fingerprint(root.public_key).begin()));
}

TEST(ExtendedKey, ShareDerivationMovesEveryShareByTheSameTweak) {
  // Shares f(1), f(2) of x under f(z) = x + a·z; x = 2·f(1) − f(2). The group key is x·G.
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  const Secp256k1Scalar a = Secp256k1Scalar::random();
  // f(1) = x + a and f(2) = x + 2a, hence 2·f(1) − f(2) = x.
  const Secp256k1Scalar s1 = x + a;
  const Secp256k1Scalar s2 = x + a + a;
  const Secp256k1Scalar two = Secp256k1Scalar::from_u64(2);
  const Secp256k1Point group = Secp256k1Point::mul_base(x);
  const ByteArray<32> chain = arr<32>(std::string(64, '7'));
  // Every share carries the same group key and chain code, so each party can compute the tweak
  // alone, without the other's share.
  auto share_of = [&](const Secp256k1Scalar& s, std::uint16_t id) {
    return DerivedKeyShare{s, group, chain, 0, {}, 0, PartyId{id}, NumberOfParties::try_from(2).value(),
                           NumberOfParties::try_from(2).value()};
  };
  // Three steps, so the depth becomes 3 and the child number is the last index, 42.
  const std::uint32_t path[] = {7, 0, 42};
  const auto d1 = derive_share(share_of(s1, 1), path).value();
  const auto d2 = derive_share(share_of(s2, 2), path).value();
  EXPECT_EQ(d1.public_key, d2.public_key);
  // Adding the tweak t to both shares keeps the interpolation valid: 2(s1 + t) − (s2 + t) = x + t,
  // the child secret.
  const Secp256k1Scalar child_secret = two * d1.secret_share - d2.secret_share;
  EXPECT_EQ(Secp256k1Point::mul_base(child_secret), d1.public_key);
  EXPECT_EQ(d1.depth, 3);
  EXPECT_EQ(d1.child_number, 42u);
  EXPECT_EQ(d1.party_id, PartyId{1});
  EXPECT_EQ(d2.party_id, PartyId{2});
  EXPECT_EQ(d1.threshold, NumberOfParties::try_from(2).value());

  // The same child as the private derivation of the whole key.
  const auto full = derive_child_private(ExtendedPrivateKey{x, chain, 0, {}, 0}, path).value();
  EXPECT_EQ(full.secret_key, child_secret);
  EXPECT_EQ(full.chain_code, d1.chain_code);
  EXPECT_EQ(full.parent_fingerprint, d1.parent_fingerprint);

  // A share that the tweak would move to zero fails.
  const auto tweak = derive_child_public(root_extended_public_key(group, chain), path).value().tweak;
  EXPECT_FALSE(derive_share(share_of(-tweak, 1), path).has_value());
  // A hardened index fails for shares too.
  const std::uint32_t hardened[] = {HARDENED_INDEX};
  EXPECT_FALSE(derive_share(share_of(s1, 1), hardened).has_value());
}

TEST(ExtendedKey, DerivationAgreesWithLibraryTweaks) {
  // K + IL·G through the public API's tweak addition.
  const ExtendedPublicKey root = sample_xpub();
  // One step is enough here, since longer paths repeat it with the child as the new parent.
  const std::uint32_t path[] = {3};
  const auto derived = derive_child_public(root, path).value();
  const auto* ctx = secp256k1_shared_context();
  secp256k1_pubkey pk;
  const ByteArray<33> parent = root.public_key.to_compressed_bytes();
  ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &pk, parent.data(), parent.size()), 1);
  // The HMAC input for a non-hardened child: 33 bytes of compressed parent key, then the index as
  // 4 big-endian bytes. For index 3 just the last byte, at offset 36, is non-zero.
  ByteArray<37> data{};
  std::copy(parent.begin(), parent.end(), data.begin());
  data[36] = 3;
  const ByteArray<64> i = hmac_sha512(root.chain_code, data);
  // The function reads 32 bytes, so passing the start of the 64-byte HMAC output uses its left
  // half as the tweak. The right half is the child's chain code, compared at the end.
  ASSERT_EQ(secp256k1_ec_pubkey_tweak_add(ctx, &pk, i.data()), 1);
  ByteArray<33> out{};
  // The length is read as well as written: it must hold the buffer size on entry, or the
  // serialisation is refused.
  std::size_t len = out.size();
  ASSERT_EQ(secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_COMPRESSED), 1);
  EXPECT_EQ(derived.key.public_key.to_compressed_bytes(), out);
  EXPECT_TRUE(std::equal(i.begin() + 32, i.end(), derived.key.chain_code.begin()));
}

}  // namespace
}  // namespace keldo
