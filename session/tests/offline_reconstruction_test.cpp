/*
 * Exercises rebuilding a private key from its shares without a running session. Fresh sharings are
 * dealt by evaluating a random polynomial, then handed to the reconstruction whole, in part,
 * reordered, altered or mixed with those of another key. Successful results are compared with the
 * dealt secret and with a public key computed separately; refusals are compared by their full
 * message, which also fixes which check wins when several apply. The lower-level combination, the
 * distinctness check and the making of a one-party share from raw bytes are tested directly as
 * well.
 */
#include "session/offline_reconstruction.h"

#include <secp256k1.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/panic.h"
#include "core/random.h"
#include "test/support/helpers.h"
#include "test/support/secp256k1_shares.h"

namespace keldo {
namespace {

using ::keldo::test::count;
using ::keldo::test::library_public_key;

// A t-of-n sharing of a random key, made here: f(z) = x + a_1 z + ... + a_(t−1) z^(t−1), share i = f(i).
struct Sharing {
  // Kept beside the shares so that a test can compare the reconstructed key with what was dealt.
  Secp256k1Scalar secret;
  std::vector<KeyShareCore> shares;
};

// With t = 1 no random coefficient is added, so the polynomial is constant and each share equals
// the secret. The public key, chain code, t and n are the same in every share; only the evaluation
// and the party id differ.
Sharing share_key(std::uint16_t t, std::uint16_t n, const Secp256k1Scalar& secret, const ByteArray<32>& chain_code) {
  std::vector<Secp256k1Scalar> coefficients = {secret};
  for (int k = 1; k < t; ++k) coefficients.push_back(Secp256k1Scalar::random());
  Sharing out{secret, {}};
  const Secp256k1Point key = Secp256k1Point::mul_base(secret);
  for (std::uint16_t i = 1; i <= n; ++i) {
    Secp256k1Scalar y;
    // Horner's rule, highest coefficient first; the last step adds the secret, which is the
    // constant term.
    for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) y = y * Secp256k1Scalar::from_u64(i) + *it;
    out.shares.push_back(KeyShareCore{y, key, chain_code, PartyId{i}, count(t), count(n)});
  }
  return out;
}

// The public key of a secret as libsecp256k1 computes it.

std::string error_text(const Result<ExtendedPrivateKey, ExecutorError>& r) {
  // Success gets a text of its own, so a case that should be refused but is not fails with a
  // readable difference.
  return r ? std::string("reconstructed") : executor_error_message(r.error());
}

const std::string TOO_FEW = "Executor Failed: `Invalid amount of secret shares for recovery, must provide at least {} "
                            "secret shares, found: {}`";
// Each replacement takes the first "{}" still left, so the threshold must go in before the count
// found: too_few(3, 2) reads "at least 3 secret shares, found: 2".
std::string too_few(int t, int found) {
  std::string text = TOO_FEW;
  text.replace(text.find("{}"), 2, std::to_string(t));
  text.replace(text.find("{}"), 2, std::to_string(found));
  return text;
}
const std::string INCOMPATIBLE =
    "Executor Failed: `Incompatible secret shares, provided secret shares are not of the same public key, all provided "
    "secret shares must be from the same keygen operation (be shares of the same public key).`";
const std::string INVALID_KEY = "Executor Failed: `The private key is invalid`";
// Unlike the other texts, this one carries no "Executor Failed" prefix.
const std::string DUPLICATE = "Duplicate secret shares, some of the secret shares provided are the same share.";

TEST(OfflineReconstruction, TSharesAndAllSharesGiveTheKey) {
  const ByteArray<32> chain_code = random_array<32>();
  const Sharing s = share_key(3, 5, Secp256k1Scalar::random(), chain_code);
  // Indices into the share list, one below the party ids: {4, 2, 0} means parties 5, 3 and 1. The
  // sets hold three, four and five shares, some out of order.
  const std::vector<std::vector<int>> subsets = {{0, 1, 2}, {4, 2, 0}, {1, 3, 4}, {0, 1, 2, 3, 4}, {3, 0, 4, 1}};
  for (const auto& subset : subsets) {
    std::vector<KeyShareCore> given;
    for (int i : subset) given.push_back(s.shares[i]);
    const auto key = offline_reconstruct_secret(given);
    ASSERT_TRUE(key.has_value()) << error_text(key);
    EXPECT_EQ(key->secret_key, s.secret);
    EXPECT_EQ(library_public_key(key->secret_key), s.shares[0].public_key.to_compressed_bytes());
    EXPECT_EQ(key->chain_code, chain_code);
    // The result is a root extended key, so depth, parent fingerprint and child number are all
    // zero.
    EXPECT_EQ(key->depth, 0);
    EXPECT_EQ(key->parent_fingerprint, (ByteArray<4>{}));
    EXPECT_EQ(key->child_number, 0u);
  }
}

TEST(OfflineReconstruction, OneOfOneIsItsOwnSecret) {
  const Sharing s = share_key(1, 1, Secp256k1Scalar::random(), {});
  EXPECT_EQ(offline_reconstruct_secret(s.shares).value().secret_key, s.secret);
}

TEST(OfflineReconstruction, Refusals) {
  const ByteArray<32> chain_code = random_array<32>();
  const Sharing s = share_key(3, 4, Secp256k1Scalar::random(), chain_code);
  const Sharing other_key = share_key(3, 4, Secp256k1Scalar::random(), chain_code);
  // Shares the secret, and so the public key, with `s`; a mix of the two is to be refused for its
  // chain code alone.
  const Sharing other_chain = share_key(3, 4, s.secret, random_array<32>());
  KeyShareCore altered = s.shares[2];
  // With parties 1, 2 and 3 the third weight is (1·2)/((1 − 3)(2 − 3)) = 1, so this share moves
  // the combined secret by exactly 1 and it no longer matches the public key the shares carry.
  altered.secret_share += Secp256k1Scalar::one();
  // Another share for party 1 of the same key: same key and chain code, another secret.
  KeyShareCore same_id = s.shares[0];
  same_id.secret_share = s.shares[3].secret_share;
  // The secret is zero but the two shares are not: they are a_1 and 2·a_1, which combine to 0, a
  // value no private key may have.
  const Sharing zero_key = share_key(2, 2, Secp256k1Scalar::zero(), chain_code);

  struct Case {
    const char* what;
    std::vector<KeyShareCore> shares;
    std::string text;
  };
  const auto& sh = s.shares;
  // The expected texts fix the order of the checks: an identical share given twice is reported
  // first, then a shortage or a mismatch of keys, and a party id repeated with different secrets
  // last. With no shares there is no threshold to read, and the message asks for at least 1.
  const std::vector<Case> cases = {
      {"no shares", {}, too_few(1, 0)},
      {"t − 1 shares", {sh[0], sh[1]}, too_few(3, 2)},
      {"another key", {sh[0], sh[1], other_key.shares[2]}, INCOMPATIBLE},
      {"another chain code", {sh[0], sh[1], other_chain.shares[2]}, INCOMPATIBLE},
      {"altered secret", {sh[0], sh[1], altered}, INVALID_KEY},
      {"the same share twice", {sh[0], sh[1], sh[2], sh[1]}, DUPLICATE},
      // The duplicate check comes first, even when too few distinct shares remain or keys are mixed.
      {"twice, too few", {sh[0], sh[0]}, DUPLICATE},
      {"twice, mixed keys", {sh[0], other_key.shares[1], sh[0]}, DUPLICATE},
      {"two shares of one party id", {sh[0], sh[1], sh[2], same_id}, DUPLICATE},
      // Shares of different keys are incompatible, even when two of them carry one party id.
      {"another key's share of the same party id", {sh[0], sh[1], other_key.shares[0]}, INCOMPATIBLE},
      {"another chain code's share of the same party id", {sh[0], sh[1], other_chain.shares[1]}, INCOMPATIBLE},
      // Too few distinct shares comes before the repeated party id.
      {"one party id twice, too few", {sh[0], same_id}, too_few(3, 2)},
      {"a key at infinity", zero_key.shares, INVALID_KEY},
  };
  for (const Case& c : cases) {
    try {
      // A panic counts as a failure of this case alone, so the remaining cases still run.
      EXPECT_EQ(error_text(offline_reconstruct_secret(c.shares)), c.text) << c.what;
    } catch (const Panic& p) {
      ADD_FAILURE() << c.what << ": " << p.what();
    }
  }
}

TEST(OfflineReconstruction, ReconstructSecretErrors) {
  const Sharing s = share_key(2, 3, Secp256k1Scalar::random(), {});
  // The threshold of 2 in the error comes from the share itself, as the call passes none.
  const auto too_few = reconstruct_secret(std::span(s.shares).first(1));
  ASSERT_FALSE(too_few.has_value());
  EXPECT_EQ(too_few.error().kind(), ExtractError::Kind::InvalidAmountOfSecretSharesForRecovery);
  EXPECT_EQ(too_few.error().threshold(), 2u);
  EXPECT_EQ(too_few.error().found_shares(), 1u);

  // Handed shares that repeat a party id, the combination fails as an invalid key rather than dividing by zero.
  KeyShareCore same_id = s.shares[1];
  same_id.secret_share = s.shares[2].secret_share;
  // Ids 1, 2 and 2: the weight of either share of party 2 would have the denominator 2 − 2 = 0.
  const std::vector<KeyShareCore> repeated = {s.shares[0], s.shares[1], same_id};
  try {
    const auto r = reconstruct_secret(repeated);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ExtractError::Kind::ReceivedInvalidPrivateKey);
  } catch (const Panic& p) {
    ADD_FAILURE() << p.what();
  }
  // The same list given to the distinctness check is named a duplicate, a more precise answer than
  // the invalid key above.
  EXPECT_EQ(check_distinct_shares(repeated).error().kind().tag(), ExecutorErrorKind::Tag::DuplicateSecretShares);
  EXPECT_TRUE(check_distinct_shares(s.shares).has_value());
}

// Accepted scalars run from 1 to n − 1, with n the group order; the test tries 0, n and n − 1,
// then 1.
TEST(OfflineReconstruction, PublicFromScalarBytes) {
  ByteArray<32> bytes{};
  EXPECT_FALSE(public_from_scalar_bytes(bytes, {}).has_value());
  const Bytes order = *from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  std::copy(order.begin(), order.end(), bytes.begin());
  EXPECT_FALSE(public_from_scalar_bytes(bytes, {}).has_value());
  bytes[31] = 0x40;  // n − 1
  EXPECT_TRUE(public_from_scalar_bytes(bytes, {}).has_value());

  ByteArray<32> one{};
  // The bytes are big-endian, so the last one is the least significant and the array encodes 1.
  one[31] = 1;
  const ByteArray<32> chain_code = random_array<32>();
  const KeyShareCore share = public_from_scalar_bytes(one, chain_code).value();
  // Secret 1 gives 1·G, the generator itself, held as a 1-of-1 share of party 1.
  EXPECT_EQ(share, (KeyShareCore{Secp256k1Scalar::one(), Secp256k1Point::generator(), chain_code, PartyId{1},
                                 count(1), count(1)}));
  // The one-party share reconstructs its own key.
  const std::vector<KeyShareCore> alone = {share};
  EXPECT_EQ(offline_reconstruct_secret(alone).value().secret_key, Secp256k1Scalar::one());
}

}  // namespace
}  // namespace keldo
