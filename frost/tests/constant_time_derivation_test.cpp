// Share derivations with the secret marked for the constant-time check: the Ed25519 and sr25519 signing
// shares moved along a path, a BIP-340 share's parity negation and tweak, and the exportable key's seed.
// Under memcheck any branch or table index on them is reported; elsewhere the marks do nothing. Each result
// is then checked, with the marks lifted, against libsodium or libsecp256k1.
#include <gtest/gtest.h>
#include <secp256k1_extrakeys.h>
#include <sodium.h>

#include "core/secret_marking.h"
#include "frost/ed25519_derivation.h"
#include "frost/exportable_key.h"
#include "frost/frost_bip340.h"
#include "frost/share_derivation.h"
#include "frost/sr25519_derivation.h"
#include "frost/tests/frost_test_support.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

NumberOfParties one_party() { return *NumberOfParties::try_from(1); }

template <class Scalar>
Scalar lifted_scalar(Scalar s) {
  ct::declassify(s);
  return s;
}

TEST(ConstantTimeDerivation, Ed25519ShareAlongAPath) {
  const Ed25519Scalar x = Ed25519Scalar::random();
  const Ed25519Point key = Ed25519Point::mul_base(x);
  const ByteArray<32> chain_code = test::arr<32>(std::string(64, '7'));
  FrostEd25519KeyShare share{key, chain_code, x, PartyId{1}, one_party(), one_party()};
  ct::secret(share.signing_share);
  const std::uint32_t path[] = {1, 20};
  auto derived = derive_ed25519_from_share(Ed25519ShareVariant(share), path);
  ASSERT_TRUE(derived.has_value());
  const Ed25519Scalar child = lifted_scalar(derived->key_share.signing_share);
  const auto expected = derive_child_ed25519(root_ed25519_extended_public_key(key, chain_code), path).value();
  EXPECT_EQ(child, x + expected.tweak);
  ByteArray<32> child_key{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(child_key.data(), child.to_bytes().data()), 0);
  EXPECT_EQ(child_key, derived->key_share.group_public_key.to_bytes());
}

TEST(ConstantTimeDerivation, Sr25519ShareAlongAPath) {
  const RistrettoScalar x = RistrettoScalar::random();
  const RistrettoPoint key = RistrettoPoint::mul_base(x);
  FrostSr25519KeyShare share{key, x, PartyId{1}, one_party(), one_party()};
  ct::secret(share.signing_share);
  const std::vector<std::string> path = {"wallet", "7"};
  auto derived = derive_sr25519_share(share, path);
  ASSERT_TRUE(derived.has_value());
  const RistrettoScalar child = lifted_scalar(derived->signing_share);
  const auto expected = hdkd_soft_derive(key, path).value();
  EXPECT_EQ(child, x + expected.tweak);
  ByteArray<32> child_key{};
  ASSERT_EQ(crypto_scalarmult_ristretto255_base(child_key.data(), child.to_bytes().data()), 0);
  EXPECT_EQ(child_key, expected.public_key.to_bytes());
}

// An odd key, so that the share is negated before the tweak is added.
TEST(ConstantTimeDerivation, Bip340TweakOfAnOddKey) {
  const KeyShareCore plain = test::deal_secp256k1(1, 1, true).front();
  KeyShareCore share = plain;
  ct::secret(share.secret_share);
  const ByteArray<32> tweak = test::arr<32>(std::string(62, '3') + "01");
  auto tweaked = apply_bip340_tweak(share, tweak);
  ASSERT_TRUE(tweaked.has_value());
  const Secp256k1Scalar secret = lifted_scalar(tweaked->secret_share);
  // libsecp256k1: the x-only key moved by the tweak, and the public key of the new secret.
  const secp256k1_context* ctx = secp256k1_shared_context();
  secp256k1_xonly_pubkey xonly;
  ASSERT_EQ(secp256k1_xonly_pubkey_parse(ctx, &xonly, test::x_only(plain.public_key).data()), 1);
  secp256k1_pubkey moved;
  ASSERT_EQ(secp256k1_xonly_pubkey_tweak_add(ctx, &moved, &xonly, tweak.data()), 1);
  ByteArray<33> expected{};
  std::size_t length = expected.size();
  secp256k1_ec_pubkey_serialize(ctx, expected.data(), &length, &moved, SECP256K1_EC_COMPRESSED);
  EXPECT_EQ(tweaked->public_key.to_compressed_bytes(), expected);
  EXPECT_EQ(test::library_public_key(secret), expected);
}

TEST(ConstantTimeDerivation, ExportableKeyFromItsSeed) {
  SecretArray<32> seed;
  seed.bytes() = test::arr<32>(std::string(64, 'c'));
  ct::secret(seed);
  auto record = keypair_from_preimage(seed);
  ct::declassify(seed);
  ASSERT_TRUE(record.has_value());
  // The Ed25519 key of the seed as libsodium derives it, and the masked seed unmasks to the seed.
  ByteArray<32> pk{};
  ByteArray<64> sk{};
  ASSERT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()), 0);
  EXPECT_EQ(record->key_share.group_public_key.to_bytes(), pk);
  const Secp256k1Scalar masked = lifted_scalar(record->preimage_share.secret_share);
  const SecretArray<32> masked_bytes = masked.to_bytes();
  EXPECT_EQ(mask_preimage_hash(masked_bytes, record->key_share.group_public_key).bytes(), seed.bytes());
  sodium_memzero(sk.data(), sk.size());
}

}  // namespace
}  // namespace keldo
