// The session hash of every networked operation, byte for byte: the expected hash input is typed out here
// (ids, keys, n, t, then the operation's inputs and name) and hashed with the BLAKE3 C API directly, and each
// digest is also a known answer computed with @noble/hashes, which nothing of this module shares.
#include "executor/src/session_hash.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "executor/src/room_session.h"
#include "transport/party_numbering.h"

namespace keldo::runner {
namespace {

// Spaces only group the digits for reading: "0100 0200 0300" gives the six bytes 01 00 02 00 03
// 00, which are 1, 2 and 3 as two-byte little-endian numbers. Digits pair up across a space, so
// the grouping never changes the result.
Bytes hex_bytes(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  Bytes out;
  // The bound i + 1 keeps substr on full pairs. An unpaired last digit is dropped without an
  // error, so a typed constant needs an even number of digits.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    // stoi throws when a pair does not start with a hex digit, which fails the test instead of
    // producing a wrong byte.
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The bytes are the characters alone, with no terminator and no length in front, so "pay 5" is
// five bytes.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the parts with nothing between them. Field boundaries leave no trace in the result, so the
// order and exact width of each part are what the expected inputs pin down.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

// Hashes a typed-out input through the C API, bypassing the Blake3 wrapper that the tested
// functions write to. A mistake in the wrapper therefore cannot appear on both sides of a
// comparison.
ByteArray<32> reference_digest(const Bytes& input) {
  blake3_hasher hasher;
  // The derive-key mode mixes this context string into the result. It has to match the tested
  // hash's context byte for byte, or every comparison with a reference digest fails even when the
  // inputs agree.
  blake3_hasher_init_derive_key(&hasher, "KELDO Noise_KK prologue V0");
  blake3_hasher_update(&hasher, input.data(), input.size());
  ByteArray<32> out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// N appears only in the return type, so callers have to spell it out, as in filled<32>(0xC2).
template <std::size_t N>
ByteArray<N> filled(std::uint8_t byte) {
  ByteArray<N> out{};
  out.fill(byte);
  return out;
}

// Three parties whose keys sort as C1.., C2.., C3.. whatever order they are given in.
const X25519PublicKey KEY_A = filled<32>(0xC2);
// The smallest key is deliberately not the first one handed over. Code that kept the argument
// order would hash C2, C1, C3 instead of C1, C2, C3 and miss the expected digest.
const X25519PublicKey KEY_B = filled<32>(0xC1);
const X25519PublicKey KEY_C = filled<32>(0xC3);

// n = 3, t = 2, parties 1..3 by ascending key.
Bytes new_keys_prefix() {
  // Three two-byte ids, three 32-byte keys, then n and t as two bytes each: 6 + 96 + 4 = 106
  // bytes. All ids come before all keys; they are not interleaved as id and key pairs.
  return cat({hex_bytes("0100 0200 0300"), repeat(0xC1, 32), repeat(0xC2, 32), repeat(0xC3, 32), hex_bytes("0300 0200")});
}

// Builds with the production code the state that new_keys_prefix types out by hand. The ids and
// keys come from session_hash(), and the counts have to be appended before any operation input,
// because the hash depends on the order of writes.
Blake3 new_keys_hash() {
  auto parties = transport::NewParties::make(KEY_A, {KEY_B, KEY_C});
  transport::PartyKeys keys = transport::assign_party_ids(*parties);
  Blake3 hash = keys.session_hash();
  append_party_counts(hash, *NumberOfParties::try_from(3), *NumberOfParties::try_from(2));
  return hash;
}

// A stored share's ids 3, 1, 2 on keys C1, C2, C3: ids in key order, gaps allowed.
Bytes known_keys_prefix() {
  // The ids follow their keys: C1 belongs to party 3, C2 to party 1 and C3 to party 2. Sorting by
  // id instead would put 0100 first and change the digest.
  return cat({hex_bytes("0300 0100 0200"), repeat(0xC1, 32), repeat(0xC2, 32), repeat(0xC3, 32), hex_bytes("0300 0200")});
}

// Counterpart of new_keys_hash for parties that already have ids. order_known_parties must keep
// each id attached to its key while sorting by key, which is why the ids here do not ascend with
// the keys.
Blake3 known_keys_hash() {
  auto parties = transport::KnownParties::make({{PartyId{1}, KEY_A}, {PartyId{3}, KEY_B}, {PartyId{2}, KEY_C}});
  transport::PartyKeys keys = transport::order_known_parties(*parties);
  Blake3 hash = keys.session_hash();
  append_party_counts(hash, *NumberOfParties::try_from(3), *NumberOfParties::try_from(2));
  return hash;
}

// 65 bytes: the prefix 0x04 of an uncompressed point, then 64 filler bytes. Here the key is only
// hashed as bytes.
const ByteArray<65> ECDSA_KEY = [] {
  ByteArray<65> k = filled<65>(0x5A);
  k[0] = 0x04;
  return k;
}();
// Each input gets its own filler byte, so swapping two 32-byte fields, such as the key and the
// export id, changes the digest instead of passing unnoticed.
const ByteArray<32> KEY32 = filled<32>(0x7E);
const ByteArray<32> MESSAGE_HASH = filled<32>(0x33);
const ByteArray<32> EXPORT_ID = filled<32>(0xE1);
const ByteArray<32> TWEAK = filled<32>(0x0B);
const Bytes MESSAGE = text_bytes("pay 5");

// One operation described twice: feed drives the production append function, while tail spells out
// the bytes that function should add. A new operation needs both, plus a digest obtained
// independently of this code.
struct Row {
  const char* label;
  OperationName operation;
  const char* op_key;  // as the relay query carries it
  // Also selects the common start of the hash: KnownKeys rows use the ids 3, 1, 2, the others 1,
  // 2, 3.
  RoomProcedure procedure;
  // Runs on a hash that already holds the ids, keys, n and t, so it must append only the
  // operation's own part.
  std::function<void(Blake3&)> feed;
  Bytes tail;  // what the operation appends after n and t
  const char* digest;  // computed with @noble/hashes' BLAKE3 by test/known_answers/known_answers.mjs
};

// Builds the table of operations. The small factories below cover the input shapes that several
// operations share; a shape used once, such as ECDSA signing, is written out in its row.
std::vector<Row> rows() {
  using namespace operations;
  const NumberOfParties n = *NumberOfParties::try_from(3);
  const NumberOfParties t = *NumberOfParties::try_from(2);
  // Retyped rather than copied from ECDSA_KEY, so the expected bytes do not depend on the constant
  // that is fed to the tested code.
  const Bytes ecdsa_key = cat({hex_bytes("04"), repeat(0x5A, 64)});
  const Bytes key32 = repeat(0x7E, 32);
  const Bytes export_id = repeat(0xE1, 32);
  auto name = [](OperationName op) { return [op](Blake3& h) { append_name(h, op); }; };
  // Takes a span so that the 65-byte ECDSA key and the 32-byte keys go through one factory.
  auto refresh = [](OperationName op, ByteSpan key) {
    // The returned lambda runs after this call has ended, so it owns a copy of the key instead of
    // holding on to the caller's span.
    Bytes k(key.begin(), key.end());
    return [op, k](Blake3& h) { append_refresh(h, k, op); };
  };
  // Feeds the key, then the export id, then the operation name; the export id is the same for
  // every extraction row.
  auto extract = [](OperationName op, ByteSpan key) {
    Bytes k(key.begin(), key.end());
    return [op, k](Blake3& h) { append_extraction(h, k, EXPORT_ID, op); };
  };
  auto sign = [](OperationName op) { return [op](Blake3& h) { append_schnorr_sign(h, KEY32, MESSAGE, op); }; };
  // This operation writes its name first and then n and t once more, so 0300 0200 occurs twice in
  // its full input: at the end of the prefix and after the name.
  auto sample = [n, t](Blake3& h) { append_exportable_sample(h, n, t); };
  const RoomProcedure NEW = RoomProcedure::NewKeys, KNOWN = RoomProcedure::KnownKeys;
  // The hashed name often differs from the relay key: "ECDSA KEYGEN" against ecdsa_keygen, though
  // the exportable_ed25519 rows use one text for both. Case and spaces count, as in "sr25519
  // KEYGEN". The ecdsaSign tail carries two eight-byte little-endian values, 64 and 2, between the
  // message hash and the name. BIP340 signing has two rows because a missing tweak still takes up
  // 32 zero bytes.
  return {
      {"ecdsaKeygen", ECDSA_KEYGEN, "ecdsa_keygen", NEW, name(ECDSA_KEYGEN), text_bytes("ECDSA KEYGEN"),
       "d98891cb9b3f04e38ae1148576aea3fa99970112e9657461919d1081044ce383"},
      {"ecdsaSign", ECDSA_SIGN, "ecdsa_sign", KNOWN, [](Blake3& h) { append_ecdsa_sign(h, ECDSA_KEY, MESSAGE_HASH); },
       cat({ecdsa_key, repeat(0x33, 32), hex_bytes("4000000000000000 0200000000000000"), text_bytes("ECDSA SIGNING")}),
       "f6eb953dab2dd3006ce6086d805f545750b5947a7e87a20eaad9ff8acb9ebc9d"},
      {"ecdsaRefresh", ECDSA_REFRESH, "ecdsa_refresh", KNOWN, refresh(ECDSA_REFRESH, ECDSA_KEY),
       cat({ecdsa_key, text_bytes("ECDSA REFRESH")}),
       "98b3f3ed60885be4fcf2893f1d6aed33d94af689bed25bafe08765482f3c91b6"},
      {"ecdsaReshare", ECDSA_RESHARE, "ecdsa_reshare", NEW, name(ECDSA_RESHARE), text_bytes("ECDSA RESHARE"),
       "07df54add93bd495fd21102df6f6dd4237197566b522affb00574f868c164571"},
      {"ecdsaExportFullPrivateKey", ECDSA_EXTRACT, "ecdsa_extract", KNOWN, extract(ECDSA_EXTRACT, ECDSA_KEY),
       cat({ecdsa_key, export_id, text_bytes("ECDSA Full private-key extraction")}),
       "920af689509abcf0402b69a57fde9428bd142534e1864a3ec21b15619e963973"},
      {"ecdsaImport", ECDSA_IMPORT, "ecdsa_import", NEW, name(ECDSA_IMPORT),
       text_bytes("ECDSA Full Private Key Import"),
       "f297da8c7e1f6e75c99cd3c614d7db2afa60b1682f7e0f49a9de7331a3f1809a"},

      {"ed25519Keygen", ED25519_KEYGEN, "ed25519_keygen", NEW, name(ED25519_KEYGEN), text_bytes("ED25519 KEYGEN"),
       "569bb4dcb75b9ddeab1faafb19c3b94c104294b6c885c8702648cfc8a9ef7965"},
      {"ed25519Sign", ED25519_SIGN, "ed25519_sign", KNOWN, sign(ED25519_SIGN),
       cat({key32, text_bytes("pay 5"), text_bytes("ED25519 SIGNING")}),
       "ceb6599e7c18aa27aea43e98743fafc0b5093d19e63325c3e8afd9de9ddea06a"},
      {"ed25519Refresh", ED25519_REFRESH, "ed25519_refresh", KNOWN, refresh(ED25519_REFRESH, KEY32),
       cat({key32, text_bytes("ED25519 REFRESH")}),
       "f1c871b47904888683dee7aaa5b5f6db3ad2d785d3f734ab7a7a9c2af54d71f7"},
      {"ed25519Reshare", ED25519_RESHARE, "ed25519_reshare", NEW, name(ED25519_RESHARE), text_bytes("ED25519 RESHARE"),
       "1f253f53a8d93cf4171476ba025012300e6d95df2a19257eeb4f154f8e73129d"},
      {"ed25519ExportFullPrivateKey", ED25519_EXTRACT, "ed25519_extract", KNOWN, extract(ED25519_EXTRACT, KEY32),
       cat({key32, export_id, text_bytes("ED25519 Full private-key extraction")}),
       "997ba9edaf05e8d122f607776766f5dca32bfa2507e4bd53662d37fc3ba3d452"},
      {"ed25519Import", ED25519_IMPORT, "ed25519_import", NEW, name(ED25519_IMPORT),
       text_bytes("ED25519 Full Private Key Import"),
       "b02dcbf4be5afcfe1331b18017860ed7a71be77572ee92d38f2196cf42171ae8"},

      {"exportableEd25519SampleKey/ReceiveKey", EXPORTABLE_ED25519_SAMPLE_KEY, "exportable_ed25519_sample_key", NEW,
       sample, cat({text_bytes("exportable_ed25519_sample_key"), hex_bytes("0300 0200")}),
       "1c4133d51eaa89681d8cf32f16cbbb064f6666fdee52b54d4714548de4a4eae1"},
      {"exportableEd25519Sign", EXPORTABLE_ED25519_SIGN, "exportable_ed25519_sign", KNOWN,
       sign(EXPORTABLE_ED25519_SIGN), cat({key32, text_bytes("pay 5"), text_bytes("exportable_ed25519_sign")}),
       "32a9956b6aa181f997f05f5301087a6e5bd99dd41f94f72836951c40f8904a5b"},
      {"exportableEd25519Refresh", EXPORTABLE_ED25519_REFRESH, "exportable_ed25519_refresh", KNOWN,
       refresh(EXPORTABLE_ED25519_REFRESH, KEY32), cat({key32, text_bytes("exportable_ed25519_refresh")}),
       "5f8c04e57c64ade36357f90e4852c6826ef0f78714dcdec024fc8b2f461f4e46"},
      {"exportableEd25519Reshare", EXPORTABLE_ED25519_RESHARE, "exportable_ed25519_reshare", NEW,
       name(EXPORTABLE_ED25519_RESHARE), text_bytes("exportable_ed25519_reshare"),
       "2d069cffa905a53972bf814b81c2d805d22c22fb30496e13caf059caf2ae0822"},
      {"exportableEd25519ExportFullPrivateKey", EXPORTABLE_ED25519_EXPORT, "exportable_ed25519_export", KNOWN,
       extract(EXPORTABLE_ED25519_EXPORT, KEY32), cat({key32, export_id, text_bytes("exportable_ed25519_export")}),
       "dff76c784359aa57f56b07a94fa29bf0611368c085ee4f2e16b040c2a3cc5577"},
      {"exportableEd25519Import", EXPORTABLE_ED25519_IMPORT, "exportable_ed25519_import", NEW,
       name(EXPORTABLE_ED25519_IMPORT), text_bytes("exportable_ed25519_import"),
       "06bb448ed1af21d4cbd44c35f8ef6b84ed5d97c4318571df21aaefd3a93790df"},

      {"sr25519Keygen", SR25519_KEYGEN, "sr25519_keygen", NEW, name(SR25519_KEYGEN), text_bytes("sr25519 KEYGEN"),
       "8a0a0ff8751a0e17c5a75a49f6eda5c1cd65ca5bf18a0cec13298dfa8083faab"},
      {"sr25519Sign", SR25519_SIGN, "sr25519_sign", KNOWN, sign(SR25519_SIGN),
       cat({key32, text_bytes("pay 5"), text_bytes("sr25519 SIGNING")}),
       "990861530ae39834e472448baa716134bf01a11955a016f5537bac64e53c6af1"},
      {"sr25519Refresh", SR25519_REFRESH, "sr25519_refresh", KNOWN, refresh(SR25519_REFRESH, KEY32),
       cat({key32, text_bytes("sr25519 REFRESH")}),
       "db0e8a5a3a829b3a6a82d932197e1944f65c86a539553c26bde73ed48c953dcb"},
      {"sr25519Reshare", SR25519_RESHARE, "sr25519_reshare", NEW, name(SR25519_RESHARE), text_bytes("sr25519 RESHARE"),
       "5fd78823b6e71b80695840e1cbd699a3156928fa3ff3df23a50ea601ed3a63f8"},
      {"sr25519ExportFullPrivateKey", SR25519_EXPORT, "sr25519_export", KNOWN, extract(SR25519_EXPORT, KEY32),
       cat({key32, export_id, text_bytes("sr25519 Full private-key extraction")}),
       "49c4e3915e23e6eda6f44b6443407916e379077f63b866fde3c551ad989db461"},
      {"sr25519Import", SR25519_IMPORT, "sr25519_import", NEW, name(SR25519_IMPORT),
       text_bytes("sr25519 Full Private Key Import"),
       "dd94315d359872633aeaa086fc66566fec9988a9fb188b8445c2faf64cab1c4e"},

      {"bip340Keygen", BIP340_KEYGEN, "bip340_keygen", NEW, name(BIP340_KEYGEN), text_bytes("BIP340 KEYGEN"),
       "4442d5a4ec089d42bd47af402309410e6acfcf0b022874aa11f4e4942efd5e61"},
      {"bip340Sign (tweak)", BIP340_SIGN, "bip340_sign", KNOWN,
       [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, TWEAK); },
       cat({key32, text_bytes("pay 5"), repeat(0x0B, 32), text_bytes("BIP340 SIGNING")}),
       "07ec79dda936da960310f1d5e3641cced8f91198e58bb746f49d07a323526694"},
      {"bip340Sign (no tweak)", BIP340_SIGN, "bip340_sign", KNOWN,
       [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, std::nullopt); },
       cat({key32, text_bytes("pay 5"), repeat(0x00, 32), text_bytes("BIP340 SIGNING")}),
       "094f34f910b1e11ee82fda9a26374bc387aa056b32f68ca5798dfe8ac7a24fad"},
      {"bip340Refresh", BIP340_REFRESH, "bip340_refresh", KNOWN, refresh(BIP340_REFRESH, KEY32),
       cat({key32, text_bytes("BIP340 REFRESH")}),
       "a620fe583af165b063a604181ed8c879bea781275415d1d635f3b0538e664abb"},
      {"bip340Reshare", BIP340_RESHARE, "bip340_reshare", NEW, name(BIP340_RESHARE), text_bytes("BIP340 RESHARE"),
       "e229ece53adc23c154869bf8fa2b6d7db645ea65a17cf80521f8ed439fb2ee33"},
      {"bip340ExportFullPrivateKey", BIP340_EXTRACT, "bip340_extract", KNOWN, extract(BIP340_EXTRACT, KEY32),
       cat({key32, export_id, text_bytes("BIP340 Full private-key extraction")}),
       "4a2368a18baf23b7368ec7734c95fd909e5f9396043325a46417377a79143648"},
      {"bip340Import", BIP340_IMPORT, "bip340_import", NEW, name(BIP340_IMPORT),
       text_bytes("BIP340 Full Private Key Import"),
       "7265a5e764f6f4ef6ed562be1d74ceef6a2db7814eed28b981f0c052ade59b42"},
  };
}

// Takes each row through the production functions and compares the result with two independent
// expectations.
TEST(SessionHash, EveryOperationHashesItsInputsAndName) {
  for (const Row& row : rows()) {
    // Adds the row's label to any failure below, since all rows share the same assertions.
    SCOPED_TRACE(row.label);
    // For most rows the relay key is not the text that gets hashed, so a wrong one would not show
    // in the digest and needs its own check.
    EXPECT_EQ(row.operation.op_key, row.op_key);
    EXPECT_EQ(row.operation.procedure, row.procedure);
    const bool known = row.procedure == RoomProcedure::KnownKeys;
    // The same flag picks the production hash here and the typed prefix below; if the two
    // disagreed, the ids would differ and every digest comparison would fail.
    Blake3 hash = known ? known_keys_hash() : new_keys_hash();
    row.feed(hash);
    // For ecdsaKeygen this is the 106-byte prefix followed by the 12 bytes of "ECDSA KEYGEN", 118
    // bytes in all.
    const Bytes input = cat({known ? known_keys_prefix() : new_keys_prefix(), row.tail});
    const std::string digest = to_hex(hash.finalize());
    // A failure here points at the byte layout: the production code appended something other than
    // the typed input.
    EXPECT_EQ(digest, to_hex(reference_digest(input)));
    // Catches what the previous check cannot, such as a context string changed in both the
    // production code and reference_digest.
    EXPECT_EQ(digest, row.digest);
  }
}

// Compares digests with each other rather than with fixed values, to show that each input really
// reaches the hash.
TEST(SessionHash, RowsDifferWhereTheirInputsDo) {
  // Any one changed input changes the digest: n, t, the message, the key, the tweak, the operation.
  auto digest = [](NumberOfParties n, NumberOfParties t, auto feed) {
    // The three keys stay the same in every call, even when n is given as two. Only the appended
    // counts vary, so a changed digest comes from them and not from another set of parties.
    auto parties = transport::NewParties::make(KEY_A, {KEY_B, KEY_C});
    transport::PartyKeys keys = transport::assign_party_ids(*parties);
    Blake3 hash = keys.session_hash();
    append_party_counts(hash, n, t);
    feed(hash);
    return to_hex(hash.finalize());
  };
  const NumberOfParties two = *NumberOfParties::try_from(2), three = *NumberOfParties::try_from(3);
  // Same length as MESSAGE with only the last character changed, so the digests differ by content
  // and not by size.
  const Bytes other_message = text_bytes("pay 6");
  ByteArray<32> other_key = KEY32;
  // Flips the lowest bit of the last byte, 0x7E to 0x7F. A hash that left out the end of the key
  // would give the same digest as the baseline.
  other_key[31] ^= 1;
  // The first entry is the baseline. The next five each change one thing: t, n, message, key,
  // operation. The last two use BIP340, without and with a tweak.
  const std::vector<std::string> digests = {
      digest(three, two, [](Blake3& h) { append_schnorr_sign(h, KEY32, MESSAGE, operations::ED25519_SIGN); }),
      digest(three, three, [](Blake3& h) { append_schnorr_sign(h, KEY32, MESSAGE, operations::ED25519_SIGN); }),
      digest(two, two, [](Blake3& h) { append_schnorr_sign(h, KEY32, MESSAGE, operations::ED25519_SIGN); }),
      digest(three, two, [&](Blake3& h) { append_schnorr_sign(h, KEY32, other_message, operations::ED25519_SIGN); }),
      digest(three, two, [&](Blake3& h) { append_schnorr_sign(h, other_key, MESSAGE, operations::ED25519_SIGN); }),
      digest(three, two, [](Blake3& h) { append_schnorr_sign(h, KEY32, MESSAGE, operations::SR25519_SIGN); }),
      digest(three, two, [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, std::nullopt); }),
      digest(three, two, [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, TWEAK); }),
  };
  // Compares every pair once, 28 for these eight digests, so two variants that collide with each
  // other are found even if both differ from the baseline.
  for (std::size_t i = 0; i < digests.size(); ++i) {
    for (std::size_t j = i + 1; j < digests.size(); ++j) EXPECT_NE(digests[i], digests[j]) << i << " vs " << j;
  }
  // No tweak is the all-zero tweak.
  EXPECT_EQ(digest(three, two, [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, std::nullopt); }),
            digest(three, two, [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, ByteArray<32>{}); }));
  // An empty message adds nothing: the key and the name become adjacent.
  Blake3 empty = new_keys_hash();
  // Starting from the new-keys state is fine although the Ed25519 signing row uses known keys: the
  // append function sees only the hash, and the expected input below begins with the matching
  // prefix.
  append_schnorr_sign(empty, KEY32, {}, operations::ED25519_SIGN);
  // The expected input is 106 + 32 + 15 = 153 bytes, with no length or marker standing in for the
  // empty message.
  EXPECT_EQ(to_hex(empty.finalize()),
            to_hex(reference_digest(cat({new_keys_prefix(), repeat(0x7E, 32), text_bytes("ED25519 SIGNING")}))));
}

}  // namespace
}  // namespace keldo::runner
