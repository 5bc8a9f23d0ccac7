#pragma once
// The key-share cores that stored share records hold: a party's secret share of a threshold key with the
// group key, its own party id and the key's counts.
//
// Each core is a record in the compact encoding, written field by field in declaration order. Reading checks
// every field (scalars canonical, points valid, the own id non-zero, t and n in 1..=MAX_PARTIES); nothing ties
// the fields to one another. Every core holds a secret and wipes it on destruction.

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/ed25519.h"
#include "core/party.h"
#include "core/ristretto.h"
#include "core/secp256k1.h"

namespace keldo {

// The secp256k1 share of an ECDSA or BIP-340 key, 103 bytes: t stands before n.
struct KeyShareCore {
  Secp256k1Scalar secret_share;
  Secp256k1Point public_key;  // the group key; the reader lets the point at infinity through
  ByteArray<32> chain_code{};
  PartyId party_id{1};
  NumberOfParties threshold;
  NumberOfParties party_count;

  KELDO_FIELDS(secret_share, public_key, chain_code, party_id, threshold, party_count)
  friend bool operator==(const KeyShareCore&, const KeyShareCore&) = default;
};

inline constexpr std::size_t KEY_SHARE_CORE_SIZE = 103;

// A party's secp256k1 share of the preimage of an exportable Ed25519 key, 71 bytes: the share, the own id, t,
// n, then the preimage's public point, which every party's record holds alike.
struct PreimageShare {
  Secp256k1Scalar secret_share;
  PartyId party_id{1};
  NumberOfParties threshold;
  NumberOfParties party_count;
  Secp256k1Point public_point;

  KELDO_FIELDS(secret_share, party_id, threshold, party_count, public_point)
  friend bool operator==(const PreimageShare&, const PreimageShare&) = default;
};

inline constexpr std::size_t PREIMAGE_SHARE_SIZE = 71;

// The FROST share of an Ed25519 key, 102 bytes. Unlike KeyShareCore, n stands before t.
struct FrostEd25519KeyShare {
  Ed25519Point group_public_key;
  ByteArray<32> chain_code{};
  Ed25519Scalar signing_share;
  PartyId party_id{1};
  NumberOfParties party_count;
  NumberOfParties threshold;

  KELDO_FIELDS(group_public_key, chain_code, signing_share, party_id, party_count, threshold)
  friend bool operator==(const FrostEd25519KeyShare&, const FrostEd25519KeyShare&) = default;
};

inline constexpr std::size_t FROST_ED25519_KEY_SHARE_SIZE = 102;

// The FROST share of an sr25519 (Ristretto255) key, 70 bytes; it has no chain code. n stands before t.
struct FrostSr25519KeyShare {
  RistrettoPoint group_public_key;
  RistrettoScalar signing_share;
  PartyId party_id{1};
  NumberOfParties party_count;
  NumberOfParties threshold;

  KELDO_FIELDS(group_public_key, signing_share, party_id, party_count, threshold)
  friend bool operator==(const FrostSr25519KeyShare&, const FrostSr25519KeyShare&) = default;
};

inline constexpr std::size_t FROST_SR25519_KEY_SHARE_SIZE = 70;

// An exportable Ed25519 key: the secp256k1 share of the key's preimage beside the FROST Ed25519 share. Reading
// does not check that the two belong together.
struct ExportableEd25519KeyShare {
  PreimageShare preimage_share;
  FrostEd25519KeyShare key_share;

  KELDO_FIELDS(preimage_share, key_share)
  friend bool operator==(const ExportableEd25519KeyShare&, const ExportableEd25519KeyShare&) = default;
};

}  // namespace keldo
