/*
 * Checks that stored shares of older layouts become current ones and that child keys derive from
 * them as expected. A legacy share without a chain code gets one computed from its public key, one
 * that carries a chain code keeps it, and a current share comes back equal. Derivation from a
 * share runs the same upgrade first, so a share the upgrade refuses gives the same error text from
 * both calls. Refusals come back as ExecutorError values and are compared by their text or tag;
 * where a Panic would be the likely failure, the test catches it and reports it.
 */
#include "core/share_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/panic.h"
#include "core/random.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::legacy_count;
using ::keldo::test::arr;

std::string message(const ExecutorError& e) { return executor_error_message(e); }

// Chain codes computed with another BLAKE3 implementation (derive-key mode) over the keys below.
constexpr std::string_view ECDSA_CHAIN_CODE_OF_G = "ff293b212fab49e5adb6c1dfa949f334521a9351d3f8b68972d397cf4d773464";
constexpr std::string_view ECDSA_CHAIN_CODE_OF_7G = "e523a667b6f97c79fd560fe1ab0442c61e360f984bde5d2ad9ca01e2900e8650";
constexpr std::string_view ED25519_CHAIN_CODE_OF_B = "0593f8e84099a0b03553f1fa579ae070499adfacd76b480ccb571070e5813d36";

TEST(ShareUpgrade, UncompressedKeyForm) {
  EXPECT_EQ(to_hex(compat_uncompressed_key(Secp256k1Point::generator())),
            "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
            "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
  // The point at infinity has no 65-byte form, so this call has to throw. The line after it is
  // reached only when nothing was thrown, and turns that silence into a failure.
  try {
    (void)compat_uncompressed_key(Secp256k1Point::identity());
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "Uncompressed public key should always be 65 bytes");
  }
}

TEST(ShareUpgrade, VersionOneEcdsaSharesGainTheSameChainCode) {
  const Secp256k1Point key = Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(7));
  // Two parties of one key, each on its own.
  const LegacyEcdsaCore party1{Secp256k1Scalar::from_u64(11), key, PartyId{1}, legacy_count(2), legacy_count(3)};
  const LegacyEcdsaCore party2{Secp256k1Scalar::from_u64(15), key, PartyId{2}, legacy_count(2), legacy_count(3)};
  const auto up1 = upgrade_ecdsa_share(party1).value();
  const auto up2 = upgrade_ecdsa_share(party2).value();
  // Both parties must reach the same value although their ids and secret shares differ, so the
  // chain code may depend on nothing private to one party. Otherwise the parties would derive
  // different child keys from one key.
  EXPECT_EQ(up1.core.chain_code, arr<32>(ECDSA_CHAIN_CODE_OF_7G));
  EXPECT_EQ(up2.core.chain_code, arr<32>(ECDSA_CHAIN_CODE_OF_7G));
  EXPECT_EQ(up1.core.secret_share, Secp256k1Scalar::from_u64(11));
  EXPECT_EQ(up1.core.public_key, key);
  EXPECT_EQ(up1.core.party_id, PartyId{1});
  EXPECT_EQ(up1.core.threshold, legacy_count(2));
  EXPECT_EQ(up1.core.party_count, legacy_count(3));
  // The old layout holds no multiplication set-up, so the upgraded share has none rather than an
  // empty one.
  EXPECT_FALSE(up1.mul_setup.has_value());

  // This calls the chain code step directly instead of the whole upgrade; its result has the chain
  // code as its own field, not under `core`. A second key, G, shows that the value follows the
  // key.
  const LegacyEcdsaCore of_g{Secp256k1Scalar::one(), Secp256k1Point::generator(), PartyId{1}, legacy_count(1), legacy_count(1)};
  EXPECT_EQ(ecdsa_chaincode_v2(of_g).value().chain_code, arr<32>(ECDSA_CHAIN_CODE_OF_G));
}

TEST(ShareUpgrade, OlderVersionTwoKeepsItsChainCodeAndCurrentSharesAreUnchanged) {
  // A random chain code cannot be mistaken for the one computed from the key, so an upgrade that
  // recomputed it would fail here.
  const ByteArray<32> stored = random_array<32>();
  const Secp256k1Point key = Secp256k1Point::mul_base(Secp256k1Scalar::random());
  const LegacyEcdsaCoreWithChainCode older{Secp256k1Scalar::from_u64(3), key, stored, PartyId{2}, legacy_count(2), legacy_count(2)};
  const auto up = upgrade_ecdsa_share(older).value();
  EXPECT_EQ(up.core, (KeyShareCore{Secp256k1Scalar::from_u64(3), key, stored, PartyId{2}, legacy_count(2), legacy_count(2)}));
  EXPECT_FALSE(up.mul_setup.has_value());

  // The set-up has an entry, so the equality below also shows that a current share passes through
  // with its set-up and not just with its core.
  PairwiseMulSetup setup;
  setup.map_b.emplace(PartyId{1}, SecretArray<MUL_SETUP_B_SIZE>(random_array<MUL_SETUP_B_SIZE>()));
  const EcdsaKeyShare current{up.core, setup};
  EXPECT_EQ(upgrade_ecdsa_share(current).value(), current);
}

TEST(ShareUpgrade, VersionOneEd25519ShareGainsItsChainCode) {
  // The Ed25519 types take the party count before the threshold, the reverse of the ECDSA types:
  // this is n = 4, t = 2.
  const LegacyEd25519Core v1{Ed25519Point::generator(), Ed25519Scalar::from_u64(5), PartyId{3}, legacy_count(4), legacy_count(2)};
  const auto up = upgrade_ed25519_share(v1).value();
  EXPECT_EQ(up.chain_code, arr<32>(ED25519_CHAIN_CODE_OF_B));
  EXPECT_EQ(up.group_public_key, Ed25519Point::generator());
  EXPECT_EQ(up.signing_share, Ed25519Scalar::from_u64(5));
  EXPECT_EQ(up.party_id, PartyId{3});
  EXPECT_EQ(up.party_count, legacy_count(4));
  EXPECT_EQ(up.threshold, legacy_count(2));

  // Sixty-four digits of '3' decode to 32 bytes of 0x33, which differ from the chain code computed
  // for this key, so keeping and recomputing can be told apart.
  const LegacyEd25519CoreWithChainCode older{Ed25519Point::generator(), arr<32>(std::string(64, '3')),
                                             Ed25519Scalar::from_u64(5), PartyId{3}, legacy_count(4), legacy_count(2)};
  EXPECT_EQ(upgrade_ed25519_share(older).value().chain_code, arr<32>(std::string(64, '3')));
  const FrostEd25519KeyShare current{Ed25519Point::generator(), random_array<32>(), Ed25519Scalar::random(),
                                     PartyId{1}, legacy_count(2), legacy_count(2)};
  EXPECT_EQ(upgrade_ed25519_share(current).value(), current);
}

// Values that the legacy readers accept but no current share can hold are refused, not a stopped task.
TEST(ShareUpgrade, UnusableLegacySharesAreRefusedWithoutPanic) {
  // The text quotes the count that failed. The case with t = 9000 and n = 9001 still expects 9000,
  // so the threshold is checked before the party count.
  const std::string too_many = "invalid number of parties: 9000 (must be between 1..=8192)";
  const std::string at_infinity = "Executor Failed: `Invalid Compressed AffinePoint`";
  const Secp256k1Point key = Secp256k1Point::generator();
  const Secp256k1Point infinity = Secp256k1Point::identity();
  const Secp256k1Scalar x = Secp256k1Scalar::from_u64(9);
  // An ordinary, non-hardened step, so that a refusal from the derivation below comes from the
  // share and not from the path.
  const std::uint32_t path[] = {1};

  struct Case {
    const char* what;
    EcdsaShareVariant share;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"v0 t = 9000", LegacyEcdsaCore{x, key, PartyId{1}, legacy_count(9000), legacy_count(9000)}, too_many},
      {"v0 n = 9000", LegacyEcdsaCore{x, key, PartyId{1}, legacy_count(2), legacy_count(9000)}, too_many},
      {"v1 t = 9000", LegacyEcdsaCoreWithChainCode{x, key, {}, PartyId{1}, legacy_count(9000), legacy_count(9001)}, too_many},
      {"v0 at infinity", LegacyEcdsaCore{x, infinity, PartyId{1}, legacy_count(2), legacy_count(3)}, at_infinity},
      {"v1 at infinity", LegacyEcdsaCoreWithChainCode{x, infinity, {}, PartyId{1}, legacy_count(2), legacy_count(3)}, at_infinity},
      {"v2 at infinity", EcdsaKeyShare{KeyShareCore{x, infinity, {}, PartyId{1}, legacy_count(2), legacy_count(3)}, std::nullopt},
       at_infinity},
  };
  // Each share goes through the upgrade and the derivation, and both must give the same text. The
  // try block sits inside the loop so that a panic is reported with the name of its case.
  for (const Case& c : cases) {
    try {
      const auto up = upgrade_ecdsa_share(c.share);
      ASSERT_FALSE(up.has_value()) << c.what;
      EXPECT_EQ(message(up.error()), c.text) << c.what;
      const auto derived = derive_ecdsa_from_share(c.share, path);
      ASSERT_FALSE(derived.has_value()) << c.what;
      EXPECT_EQ(message(derived.error()), c.text) << c.what;
    } catch (const Panic& p) {
      ADD_FAILURE() << c.what << ": " << p.what();
    }
  }

  // Ed25519 legacy counts.
  const LegacyEd25519Core ed{Ed25519Point::generator(), Ed25519Scalar::one(), PartyId{1}, legacy_count(9000), legacy_count(2)};
  // Here n = 9000 is the count above the limit and t = 2 is in range; the text is the same as for
  // ECDSA.
  const auto up = upgrade_ed25519_share(ed);
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(message(up.error()), too_many);
}

TEST(ShareUpgrade, DerivationOfAKeyAtInfinityIsAnInvalidDerivation) {
  // A current record may carry the point at infinity (33 zero bytes); no child of it exists.
  const KeyShareCore core{Secp256k1Scalar::one(), Secp256k1Point::identity(), {}, PartyId{1}, legacy_count(1), legacy_count(1)};
  // The empty path leaves an ordinary key as it is, yet must fail for this one, so the key has to
  // be checked even when there is no step to take. This direct call reports InvalidDerivation,
  // whereas derive_ecdsa_from_share refuses such a key with the point-encoding text.
  for (const std::vector<std::uint32_t>& path : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{0, 5}}) {
    try {
      const auto derived = derive_key_share(core, path);
      ASSERT_FALSE(derived.has_value());
      EXPECT_EQ(derived.error().kind().tag(), ExecutorErrorKind::Tag::InvalidDerivation);
    } catch (const Panic& p) {
      ADD_FAILURE() << p.what();
    }
  }
}

TEST(ShareUpgrade, DerivationRefusals) {
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  // With t = n = 1 the secret share is the whole private key, so it matches the public key.
  const KeyShareCore core{x, Secp256k1Point::mul_base(x), random_array<32>(), PartyId{1}, legacy_count(1), legacy_count(1)};
  std::vector<std::uint32_t> too_deep(256, 0);
  // 511 characters: the text shows the first 64 and the mark.
  std::string too_deep_text = "0";
  // "0" and 31 times "/0" make 63 characters; the slash added after the loop is the 64th, and the
  // ellipsis is the mark.
  for (int i = 1; i < 32; ++i) too_deep_text += "/0";
  too_deep_text += "/\u2026";

  struct Case {
    std::vector<std::uint32_t> path;
    std::string path_text;
  };
  // Index 2147483648 is 2^31, the first hardened one. BIP32 computes hardened children from the
  // private key, so such an index is refused wherever it stands, and the text shows the whole path
  // in decimal.
  const std::vector<Case> cases = {
      {{HARDENED_INDEX}, "2147483648"},
      {{1, 0xFFFFFFFF, 2}, "1/4294967295/2"},
      {too_deep, too_deep_text},
  };
  for (const Case& c : cases) {
    const auto derived = derive_key_share(core, c.path);
    ASSERT_FALSE(derived.has_value()) << c.path_text;
    EXPECT_EQ(message(derived.error()), "The derivation path contains an invalid derivation: `" + c.path_text + "`");
    const auto ecdsa = derive_ecdsa_from_share(EcdsaKeyShare{core, std::nullopt}, c.path);
    ASSERT_FALSE(ecdsa.has_value());
    EXPECT_EQ(message(ecdsa.error()), message(derived.error()));
  }
  // 255 steps are allowed.
  EXPECT_TRUE(derive_key_share(core, std::vector<std::uint32_t>(255, 0)).has_value());

  // A derived secret share of zero.
  const std::uint32_t path[] = {4, 2};
  // The tweak depends on the public key, the chain code and the path, not on the secret share.
  // Replacing the share by −tweak therefore leaves the tweak as it is, and share + tweak comes to
  // exactly zero, which is no usable secret.
  const auto tweak = derive_child_public(root_extended_public_key(core.public_key, core.chain_code), path)->tweak;
  KeyShareCore cancelling = core;
  cancelling.secret_share = -tweak;
  const auto zero = derive_key_share(cancelling, path);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(message(zero.error()), "The derivation path contains an invalid derivation: `4/2`");
}

TEST(ShareUpgrade, EmptyPathLeavesTheUpgradedShare) {
  const Secp256k1Point key = Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(7));
  const LegacyEcdsaCore v1{Secp256k1Scalar::from_u64(11), key, PartyId{2}, legacy_count(2), legacy_count(3)};
  const auto derived = derive_ecdsa_from_share(v1, {}).value();
  const DerivedKeyShare& d = derived.key_share;
  EXPECT_EQ(d.secret_share, Secp256k1Scalar::from_u64(11));
  EXPECT_EQ(d.public_key, key);
  EXPECT_EQ(d.chain_code, arr<32>(ECDSA_CHAIN_CODE_OF_7G));
  // With no step taken, the depth, child number and parent fingerprint stay at the zeros BIP32
  // gives a root key.
  EXPECT_EQ(d.depth, 0);
  EXPECT_EQ(d.child_number, 0u);
  EXPECT_EQ(d.parent_fingerprint, (ByteArray<4>{}));
  EXPECT_EQ(d.party_id, PartyId{2});
}

TEST(ShareUpgrade, DerivedEcdsaShareKeepsItsSetUp) {
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  PairwiseMulSetup setup;
  setup.map_a.emplace(PartyId{2}, SecretArray<MUL_SETUP_A_SIZE>(random_array<MUL_SETUP_A_SIZE>()));
  const EcdsaKeyShare share{KeyShareCore{x, Secp256k1Point::mul_base(x), random_array<32>(), PartyId{1}, legacy_count(2),
                                         legacy_count(2)},
                            setup};
  const std::uint32_t path[] = {0, 1};
  const auto derived = derive_ecdsa_from_share(share, path).value();
  ASSERT_TRUE(derived.mul_setup.has_value());
  // Derivation shifts the key but must hand on the set-up unchanged.
  EXPECT_EQ(*derived.mul_setup, setup);
  // Depth counts the steps, two here, and the child number is the last index of the path, 1.
  EXPECT_EQ(derived.key_share.depth, 2);
  EXPECT_EQ(derived.key_share.child_number, 1u);
  EXPECT_EQ(derived.key_share.threshold, legacy_count(2));
}

}  // namespace
}  // namespace keldo
