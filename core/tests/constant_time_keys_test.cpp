// Keys and shares moved along a path, and extended private keys read and written, with the secrets marked for
// the constant-time check (core/secret_marking.h): a share's secret, a key, the text of an xprv or sprv.
// Under memcheck any branch or table index on them is reported; elsewhere the marks do nothing. Each result is
// checked, with the marks lifted, against libsecp256k1 or libsodium.
#include <secp256k1.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/extended_key.h"
#include "core/secret_marking.h"
#include "core/share_upgrade.h"
#include "test/support/helpers.h"
#include "test/support/secp256k1_shares.h"

namespace keldo {
namespace {

// An ECDSA share and a BIP-340 one (an odd key: BIP-340 negates such shares later, the derivation does not)
// along a path of two steps, each party's secret marked.
TEST(ConstantTimeKeys, Bip32DerivationOfAShare) {
  struct Case {
    const char* name;
    bool odd_key;
  };
  const std::uint32_t path[] = {0, 7};
  for (const Case c : {Case{"ecdsa", false}, Case{"bip340", true}}) {
    SCOPED_TRACE(c.name);
    KeyShareCore share;
    do {
      share = test::deal_key(1, 1).at(PartyId{1});
    } while ((share.public_key.to_compressed_bytes()[0] == 0x03) != c.odd_key);
    share.chain_code = test::arr<32>(std::string(64, '9'));
    const Secp256k1Scalar plain = share.secret_share;
    ct::secret(share.secret_share);
    auto derived = derive_key_share(share, path);
    ASSERT_TRUE(derived.has_value()) << derived.error().display();
    ct::declassify(derived->secret_share);
    // The public derivation of the same path, and the child secret's key as libsecp256k1 computes it.
    const auto expected = derive_child_public(root_extended_public_key(share.public_key, share.chain_code), path);
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(derived->secret_share == plain + expected->tweak);
    EXPECT_EQ(test::library_public_key(derived->secret_share), expected->key.public_key.to_compressed_bytes());
    EXPECT_EQ(derived->chain_code, expected->key.chain_code);
  }
}

// An xprv and an sprv written from a marked key and read back from marked text.
TEST(ConstantTimeKeys, ExtendedPrivateKeysReadAndWritten) {
  ExtendedPrivateKey xprv{Secp256k1Scalar::random(), test::arr<32>(std::string(64, '4')), 2, {1, 2, 3, 4}, 9};
  const ExtendedPrivateKey xprv_plain = xprv;
  Ed25519ExtendedPrivateKey sprv{Ed25519Scalar::random(), test::arr<32>(std::string(64, '5')), 1, {5, 6, 7, 8}, 3};
  const Ed25519ExtendedPrivateKey sprv_plain = sprv;
  ct::secret(xprv.secret_key);
  ct::secret(sprv.secret_key);
  std::string xprv_text = encode_extended_private_key(xprv);
  std::string sprv_text = encode_ed25519_extended_private_key(sprv);
  ct::declassify(xprv_text);
  ct::declassify(sprv_text);
  EXPECT_EQ(xprv_text.substr(0, 4), "xprv");
  EXPECT_EQ(sprv_text.substr(0, 4), "sprv");

  ct::secret(xprv_text);
  ct::secret(sprv_text);
  auto xprv_read = parse_xprv(xprv_text);
  auto sprv_read = parse_sprv(sprv_text);
  ASSERT_TRUE(xprv_read.has_value()) << xprv_read.error().display();
  ASSERT_TRUE(sprv_read.has_value()) << sprv_read.error().display();
  ct::declassify(*xprv_read);
  ct::declassify(*sprv_read);
  EXPECT_EQ(*xprv_read, xprv_plain);
  EXPECT_EQ(*sprv_read, sprv_plain);
  // The key read is the key written, as libsecp256k1 and libsodium see it.
  EXPECT_EQ(test::library_public_key(xprv_read->secret_key),
            Secp256k1Point::mul_base(xprv_plain.secret_key).to_compressed_bytes());
  ByteArray<32> ed_key{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(ed_key.data(), sprv_read->secret_key.to_bytes().data()), 0);
  EXPECT_EQ(ed_key, Ed25519Point::mul_base(sprv_plain.secret_key).to_bytes());
}

}  // namespace
}  // namespace keldo
