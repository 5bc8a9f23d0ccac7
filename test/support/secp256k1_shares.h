#pragma once
// Shamir shares over secp256k1 for tests that need a key without running a key generation.

#include <secp256k1.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/key_share.h"
#include "core/secp256k1.h"

namespace keldo::test {

// The compressed public key of `secret`, as libsecp256k1 computes it.
inline ByteArray<33> library_public_key(const Secp256k1Scalar& secret) {
  secp256k1_pubkey pk;
  EXPECT_EQ(secp256k1_ec_pubkey_create(secp256k1_shared_context(), &pk, secret.to_bytes().data()), 1);
  ByteArray<33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_shared_context(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

// Shamir shares of a random key with threshold t for parties 1..n: f of degree t − 1, share_i = f(i).
inline std::map<PartyId, KeyShareCore> deal_key(std::uint16_t t, std::uint16_t n) {
  std::vector<Secp256k1Scalar> coefficients;
  for (std::uint16_t i = 0; i < t; ++i) coefficients.push_back(Secp256k1Scalar::random());
  const Secp256k1Point public_key = Secp256k1Point::mul_base(coefficients[0]);
  std::map<PartyId, KeyShareCore> shares;
  for (std::uint16_t id = 1; id <= n; ++id) {
    const Secp256k1Scalar x = Secp256k1Scalar::from_u64(id);
    Secp256k1Scalar value;
    for (std::size_t k = coefficients.size(); k-- > 0;) value = value * x + coefficients[k];
    KeyShareCore core;
    core.secret_share = value;
    core.public_key = public_key;
    core.party_id = PartyId{id};
    core.threshold = *NumberOfParties::try_from(t);
    core.party_count = *NumberOfParties::try_from(n);
    shares.emplace(PartyId{id}, core);
  }
  return shares;
}

}  // namespace keldo::test
