// The session hash of every networked operation, byte for byte: the expected hash input is typed out here
// (ids, keys, n, t, then the operation's inputs and name) and hashed with the BLAKE3 C API directly.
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

Bytes hex_bytes(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  Bytes out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

ByteArray<32> reference_digest(const Bytes& input) {
  blake3_hasher hasher;
  blake3_hasher_init_derive_key(&hasher, "KELDO Noise_KK prologue V0");
  blake3_hasher_update(&hasher, input.data(), input.size());
  ByteArray<32> out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

template <std::size_t N>
ByteArray<N> filled(std::uint8_t byte) {
  ByteArray<N> out{};
  out.fill(byte);
  return out;
}

// Three parties whose keys sort as C1.., C2.., C3.. whatever order they are given in.
const X25519PublicKey KEY_A = filled<32>(0xC2);
const X25519PublicKey KEY_B = filled<32>(0xC1);
const X25519PublicKey KEY_C = filled<32>(0xC3);

// n = 3, t = 2, parties 1..3 by ascending key.
Bytes new_keys_prefix() {
  return cat({hex_bytes("0100 0200 0300"), repeat(0xC1, 32), repeat(0xC2, 32), repeat(0xC3, 32), hex_bytes("0300 0200")});
}

Blake3 new_keys_hash() {
  auto parties = transport::NewParties::make(KEY_A, {KEY_B, KEY_C});
  transport::PartyKeys keys = transport::assign_party_ids(*parties);
  Blake3 hash = keys.session_hash();
  append_party_counts(hash, *NumberOfParties::try_from(3), *NumberOfParties::try_from(2));
  return hash;
}

// A stored share's ids 3, 1, 2 on keys C1, C2, C3: ids in key order, gaps allowed.
Bytes known_keys_prefix() {
  return cat({hex_bytes("0300 0100 0200"), repeat(0xC1, 32), repeat(0xC2, 32), repeat(0xC3, 32), hex_bytes("0300 0200")});
}

Blake3 known_keys_hash() {
  auto parties = transport::KnownParties::make({{PartyId{1}, KEY_A}, {PartyId{3}, KEY_B}, {PartyId{2}, KEY_C}});
  transport::PartyKeys keys = transport::order_known_parties(*parties);
  Blake3 hash = keys.session_hash();
  append_party_counts(hash, *NumberOfParties::try_from(3), *NumberOfParties::try_from(2));
  return hash;
}

const ByteArray<65> ECDSA_KEY = [] {
  ByteArray<65> k = filled<65>(0x5A);
  k[0] = 0x04;
  return k;
}();
const ByteArray<32> KEY32 = filled<32>(0x7E);
const ByteArray<32> MESSAGE_HASH = filled<32>(0x33);
const ByteArray<32> EXPORT_ID = filled<32>(0xE1);
const ByteArray<32> TWEAK = filled<32>(0x0B);
const Bytes MESSAGE = text_bytes("pay 5");

struct Row {
  const char* label;
  OperationName operation;
  const char* op_key;  // as the relay query carries it
  RoomProcedure procedure;
  std::function<void(Blake3&)> feed;
  Bytes tail;  // what the operation appends after n and t
};

std::vector<Row> rows() {
  using namespace operations;
  const NumberOfParties n = *NumberOfParties::try_from(3);
  const NumberOfParties t = *NumberOfParties::try_from(2);
  const Bytes ecdsa_key = cat({hex_bytes("04"), repeat(0x5A, 64)});
  const Bytes key32 = repeat(0x7E, 32);
  const Bytes export_id = repeat(0xE1, 32);
  auto name = [](OperationName op) { return [op](Blake3& h) { append_name(h, op); }; };
  auto refresh = [](OperationName op, ByteSpan key) {
    Bytes k(key.begin(), key.end());
    return [op, k](Blake3& h) { append_refresh(h, k, op); };
  };
  auto extract = [](OperationName op, ByteSpan key) {
    Bytes k(key.begin(), key.end());
    return [op, k](Blake3& h) { append_extraction(h, k, EXPORT_ID, op); };
  };
  auto sign = [](OperationName op) { return [op](Blake3& h) { append_schnorr_sign(h, KEY32, MESSAGE, op); }; };
  auto sample = [n, t](Blake3& h) { append_exportable_sample(h, n, t); };
  const RoomProcedure NEW = RoomProcedure::NewKeys, KNOWN = RoomProcedure::KnownKeys;
  return {
      {"ecdsaKeygen", ECDSA_KEYGEN, "ecdsa_keygen", NEW, name(ECDSA_KEYGEN), text_bytes("ECDSA KEYGEN")},
      {"ecdsaSign", ECDSA_SIGN, "ecdsa_sign", KNOWN, [](Blake3& h) { append_ecdsa_sign(h, ECDSA_KEY, MESSAGE_HASH); },
       cat({ecdsa_key, repeat(0x33, 32), hex_bytes("4000000000000000 0200000000000000"), text_bytes("ECDSA SIGNING")})},
      {"ecdsaRefresh", ECDSA_REFRESH, "ecdsa_refresh", KNOWN, refresh(ECDSA_REFRESH, ECDSA_KEY),
       cat({ecdsa_key, text_bytes("ECDSA REFRESH")})},
      {"ecdsaReshare", ECDSA_RESHARE, "ecdsa_reshare", NEW, name(ECDSA_RESHARE), text_bytes("ECDSA RESHARE")},
      {"ecdsaExportFullPrivateKey", ECDSA_EXTRACT, "ecdsa_extract", KNOWN, extract(ECDSA_EXTRACT, ECDSA_KEY),
       cat({ecdsa_key, export_id, text_bytes("ECDSA Full private-key extraction")})},
      {"ecdsaImport", ECDSA_IMPORT, "ecdsa_import", NEW, name(ECDSA_IMPORT), text_bytes("ECDSA Full Private Key Import")},

      {"ed25519Keygen", ED25519_KEYGEN, "ed25519_keygen", NEW, name(ED25519_KEYGEN), text_bytes("ED25519 KEYGEN")},
      {"ed25519Sign", ED25519_SIGN, "ed25519_sign", KNOWN, sign(ED25519_SIGN),
       cat({key32, text_bytes("pay 5"), text_bytes("ED25519 SIGNING")})},
      {"ed25519Refresh", ED25519_REFRESH, "ed25519_refresh", KNOWN, refresh(ED25519_REFRESH, KEY32),
       cat({key32, text_bytes("ED25519 REFRESH")})},
      {"ed25519Reshare", ED25519_RESHARE, "ed25519_reshare", NEW, name(ED25519_RESHARE), text_bytes("ED25519 RESHARE")},
      {"ed25519ExportFullPrivateKey", ED25519_EXTRACT, "ed25519_extract", KNOWN, extract(ED25519_EXTRACT, KEY32),
       cat({key32, export_id, text_bytes("ED25519 Full private-key extraction")})},
      {"ed25519Import", ED25519_IMPORT, "ed25519_import", NEW, name(ED25519_IMPORT),
       text_bytes("ED25519 Full Private Key Import")},

      {"exportableEd25519SampleKey/ReceiveKey", EXPORTABLE_ED25519_SAMPLE_KEY, "exportable_ed25519_sample_key", NEW,
       sample, cat({text_bytes("exportable_ed25519_sample_key"), hex_bytes("0300 0200")})},
      {"exportableEd25519Sign", EXPORTABLE_ED25519_SIGN, "exportable_ed25519_sign", KNOWN,
       sign(EXPORTABLE_ED25519_SIGN), cat({key32, text_bytes("pay 5"), text_bytes("exportable_ed25519_sign")})},
      {"exportableEd25519Refresh", EXPORTABLE_ED25519_REFRESH, "exportable_ed25519_refresh", KNOWN,
       refresh(EXPORTABLE_ED25519_REFRESH, KEY32), cat({key32, text_bytes("exportable_ed25519_refresh")})},
      {"exportableEd25519Reshare", EXPORTABLE_ED25519_RESHARE, "exportable_ed25519_reshare", NEW,
       name(EXPORTABLE_ED25519_RESHARE), text_bytes("exportable_ed25519_reshare")},
      {"exportableEd25519ExportFullPrivateKey", EXPORTABLE_ED25519_EXPORT, "exportable_ed25519_export", KNOWN,
       extract(EXPORTABLE_ED25519_EXPORT, KEY32), cat({key32, export_id, text_bytes("exportable_ed25519_export")})},
      {"exportableEd25519Import", EXPORTABLE_ED25519_IMPORT, "exportable_ed25519_import", NEW,
       name(EXPORTABLE_ED25519_IMPORT), text_bytes("exportable_ed25519_import")},

      {"sr25519Keygen", SR25519_KEYGEN, "sr25519_keygen", NEW, name(SR25519_KEYGEN), text_bytes("sr25519 KEYGEN")},
      {"sr25519Sign", SR25519_SIGN, "sr25519_sign", KNOWN, sign(SR25519_SIGN),
       cat({key32, text_bytes("pay 5"), text_bytes("sr25519 SIGNING")})},
      {"sr25519Refresh", SR25519_REFRESH, "sr25519_refresh", KNOWN, refresh(SR25519_REFRESH, KEY32),
       cat({key32, text_bytes("sr25519 REFRESH")})},
      {"sr25519Reshare", SR25519_RESHARE, "sr25519_reshare", NEW, name(SR25519_RESHARE), text_bytes("sr25519 RESHARE")},
      {"sr25519ExportFullPrivateKey", SR25519_EXPORT, "sr25519_export", KNOWN, extract(SR25519_EXPORT, KEY32),
       cat({key32, export_id, text_bytes("sr25519 Full private-key extraction")})},
      {"sr25519Import", SR25519_IMPORT, "sr25519_import", NEW, name(SR25519_IMPORT),
       text_bytes("sr25519 Full Private Key Import")},

      {"bip340Keygen", BIP340_KEYGEN, "bip340_keygen", NEW, name(BIP340_KEYGEN), text_bytes("BIP340 KEYGEN")},
      {"bip340Sign (tweak)", BIP340_SIGN, "bip340_sign", KNOWN,
       [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, TWEAK); },
       cat({key32, text_bytes("pay 5"), repeat(0x0B, 32), text_bytes("BIP340 SIGNING")})},
      {"bip340Sign (no tweak)", BIP340_SIGN, "bip340_sign", KNOWN,
       [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, std::nullopt); },
       cat({key32, text_bytes("pay 5"), repeat(0x00, 32), text_bytes("BIP340 SIGNING")})},
      {"bip340Refresh", BIP340_REFRESH, "bip340_refresh", KNOWN, refresh(BIP340_REFRESH, KEY32),
       cat({key32, text_bytes("BIP340 REFRESH")})},
      {"bip340Reshare", BIP340_RESHARE, "bip340_reshare", NEW, name(BIP340_RESHARE), text_bytes("BIP340 RESHARE")},
      {"bip340ExportFullPrivateKey", BIP340_EXTRACT, "bip340_extract", KNOWN, extract(BIP340_EXTRACT, KEY32),
       cat({key32, export_id, text_bytes("BIP340 Full private-key extraction")})},
      {"bip340Import", BIP340_IMPORT, "bip340_import", NEW, name(BIP340_IMPORT),
       text_bytes("BIP340 Full Private Key Import")},
  };
}

TEST(SessionHash, EveryOperationHashesItsInputsAndName) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.operation.op_key, row.op_key);
    EXPECT_EQ(row.operation.procedure, row.procedure);
    const bool known = row.procedure == RoomProcedure::KnownKeys;
    Blake3 hash = known ? known_keys_hash() : new_keys_hash();
    row.feed(hash);
    const Bytes input = cat({known ? known_keys_prefix() : new_keys_prefix(), row.tail});
    EXPECT_EQ(to_hex(hash.finalize()), to_hex(reference_digest(input)));
  }
}

TEST(SessionHash, RowsDifferWhereTheirInputsDo) {
  // Any one changed input changes the digest: n, t, the message, the key, the tweak, the operation.
  auto digest = [](NumberOfParties n, NumberOfParties t, auto feed) {
    auto parties = transport::NewParties::make(KEY_A, {KEY_B, KEY_C});
    transport::PartyKeys keys = transport::assign_party_ids(*parties);
    Blake3 hash = keys.session_hash();
    append_party_counts(hash, n, t);
    feed(hash);
    return to_hex(hash.finalize());
  };
  const NumberOfParties two = *NumberOfParties::try_from(2), three = *NumberOfParties::try_from(3);
  const Bytes other_message = text_bytes("pay 6");
  ByteArray<32> other_key = KEY32;
  other_key[31] ^= 1;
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
  for (std::size_t i = 0; i < digests.size(); ++i) {
    for (std::size_t j = i + 1; j < digests.size(); ++j) EXPECT_NE(digests[i], digests[j]) << i << " vs " << j;
  }
  // No tweak is the all-zero tweak.
  EXPECT_EQ(digest(three, two, [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, std::nullopt); }),
            digest(three, two, [](Blake3& h) { append_bip340_sign(h, KEY32, MESSAGE, ByteArray<32>{}); }));
  // An empty message adds nothing: the key and the name become adjacent.
  Blake3 empty = new_keys_hash();
  append_schnorr_sign(empty, KEY32, {}, operations::ED25519_SIGN);
  EXPECT_EQ(to_hex(empty.finalize()),
            to_hex(reference_digest(cat({new_keys_prefix(), repeat(0x7E, 32), text_bytes("ED25519 SIGNING")}))));
}

}  // namespace
}  // namespace keldo::runner
