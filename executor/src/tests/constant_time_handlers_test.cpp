// The executor's own handlers with their secrets marked for the constant-time check: the import of a marked
// private key by every family (the importer's and the recipient's handler) and the offline export of the
// shares it made, the FROST families' online extraction of marked shares, and the exportable family's online
// export of marked records. Each runs on the in-memory network, which marks every private body where it is
// received, as the transport marks a decrypted one. Under memcheck any branch or table index on a secret is
// reported; elsewhere the marks do nothing. Results are checked, with the marks lifted, against libsecp256k1
// and libsodium.
#include <gtest/gtest.h>

#include <secp256k1.h>
#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include "core/secret_marking.h"
#include "executor/src/bip340/family.h"
#include "executor/src/ecdsa/family.h"
#include "executor/src/ed25519/family.h"
#include "executor/src/ed25519_exportable/family.h"
#include "executor/src/family_operations.h"
#include "executor/src/frost_extraction.h"
#include "executor/src/sr25519/family.h"
#include "frost/tests/exportable_dealing.h"
#include "frost/tests/frost_test_support.h"
#include "session/lagrange.h"
#include "test/support/constant_time.h"
#include "test/support/helpers.h"

// A namespace of its own: the unity build compiles this file with the runner's other tests.
namespace keldo::runner::constant_time_handlers {
namespace {

namespace asio = boost::asio;
using test::Outcome;
using test::PartyRun;

KELDO_BRANCH_ON_SECRET_CONTROL()

template <class T>
Outcome<T> outcome_of(Result<T, ExecutorError> result) {
  if (!result) return fail(executor_error_message(result.error()));
  return std::move(*result);
}

std::vector<PartyId> ids_of(const auto& shares, auto party_id) {
  std::vector<PartyId> ids;
  for (const auto& s : shares) ids.push_back(party_id(s));
  return ids;
}

// ---- outside libraries' public keys ------------------------------------------------------------------------

Bytes secp256k1_public_key(const ByteArray<32>& big_endian) {
  secp256k1_pubkey pk;
  EXPECT_EQ(secp256k1_ec_pubkey_create(secp256k1_shared_context(), &pk, big_endian.data()), 1);
  Bytes out(33);
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_shared_context(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

Bytes ed25519_seed_public_key(const SecretArray<32>& seed) {
  Bytes pk(crypto_sign_PUBLICKEYBYTES);
  ByteArray<crypto_sign_SECRETKEYBYTES> sk{};
  EXPECT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()), 0);
  sodium_memzero(sk.data(), sk.size());
  return pk;
}

Bytes ed25519_public_key(const Ed25519Scalar& x) {
  Bytes out(32);
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(out.data(), x.to_bytes().data()), 0);
  return out;
}

Bytes ristretto_public_key(const Ed25519Scalar& x) {
  Bytes out(32);
  EXPECT_EQ(crypto_scalarmult_ristretto255_base(out.data(), x.to_bytes().data()), 0);
  return out;
}

// Σ λ_i·x_i over the FROST shares given, in the open.
template <class Share>
Ed25519Scalar opened_frost_secret(const std::vector<Share>& shares, auto signing_share) {
  const std::vector<PartyId> ids = ids_of(shares, [&](const Share& s) { return signing_share(s).party_id; });
  Ed25519Scalar x = Ed25519Scalar::zero();
  for (const Share& s : shares) {
    const auto& frost = signing_share(s);
    x += lagrange_coefficient_ed25519(frost.party_id, ids) * frost.signing_share;
  }
  return x;
}

// ---- the families, as a row each ------------------------------------------------------------------------------
// A row names its family, a private key to import with the key an outside library gives it, and how a share
// is marked, lifted out of the marks and opened, by an outside library, to a public key.

// ECDSA and BIP-340 keep the key as shared (BIP-340 does not negate an odd key) in a KeyShareCore.
template <class Family>
struct Secp256k1Row {
  using F = Family;
  static typename F::PrivateKey private_key() {
    return SecretArray<32>(test::arr<32>("3b1f0c5e9a7d2c48e6f1a3b5c7d9e0f2a4b6c8d0e2f4a6b8c0d2e4f6a8b0c2d4"));
  }
  static const SecretArray<32>& secret_bytes(const typename F::PrivateKey& key) { return key; }
  static Bytes public_key_of(const typename F::PrivateKey& key) { return secp256k1_public_key(key.bytes()); }
  static void mark(const KeyShareCore& share) { ct::secret(share.secret_share); }
  static void lift(KeyShareCore& share) { ct::declassify(share.secret_share); }
  static Bytes group_key(const KeyShareCore& share) { return test::copy_of(share.public_key.to_compressed_bytes()); }
  static Bytes exported_public_key(ExtendedPrivateKey key) {
    ct::declassify(key.secret_key);
    return secp256k1_public_key(key.secret_key.to_bytes().bytes());
  }
  static Bytes opened(const std::vector<KeyShareCore>& shares) {
    const std::vector<PartyId> ids = ids_of(shares, [](const KeyShareCore& s) { return s.party_id; });
    Secp256k1Scalar x;
    for (const KeyShareCore& s : shares) x = x + lagrange_weighted_share(s.secret_share, s.party_id, ids);
    ct::declassify(x);
    return secp256k1_public_key(x.to_bytes().bytes());
  }
};

// What the two FROST rows do alike with a key given as bytes and with their shares; `Row::public_key` is the
// family's own outside check of a scalar's key.
template <class Share, class Row>
struct FrostShareRow {
  static const SecretArray<32>& secret_bytes(const PrivateKeyInput& key) { return key.bytes; }
  static void mark(const Share& share) { ct::secret(share.signing_share); }
  static void lift(Share& share) { ct::declassify(share.signing_share); }
  static Bytes group_key(const Share& share) { return test::copy_of(share.group_public_key.to_bytes()); }
  static Bytes opened(const std::vector<Share>& shares) {
    return Row::public_key(opened_frost_secret(shares, [](const auto& s) -> const auto& { return s; }));
  }
};

struct Ed25519Row : FrostShareRow<FrostEd25519KeyShare, Ed25519Row> {
  using F = Ed25519Family;
  static PrivateKeyInput private_key() {
    PrivateKeyInput input;
    input.kind = PrivateKeyInput::Kind::Seed;
    input.bytes = SecretArray<32>(test::arr<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    return input;
  }
  static Bytes public_key_of(const PrivateKeyInput& key) { return ed25519_seed_public_key(key.bytes); }
  static Bytes public_key(const Ed25519Scalar& x) { return ed25519_public_key(x); }
  // The public key of an extracted key, lifted out of the marks.
  static Bytes exported_public_key(Ed25519ExtendedPrivateKey key) {
    ct::declassify(key.secret_key);
    return public_key(key.secret_key);
  }
  static FrostEd25519KeyShare share(const Ed25519Scalar& secret, const Ed25519Scalar& value, PartyId id,
                                    NumberOfParties n, NumberOfParties t) {
    return {Ed25519Point::mul_base(secret), test::arr<32>(std::string(64, '5')), value, id, n, t};
  }
};

// A scalar given as such: libsodium's Ristretto255 base multiplication is the outside check of its key.
struct Sr25519Row : FrostShareRow<FrostSr25519KeyShare, Sr25519Row> {
  using F = Sr25519Family;
  static PrivateKeyInput private_key() {
    PrivateKeyInput input;
    input.kind = PrivateKeyInput::Kind::Scalar;
    input.bytes = SecretArray<32>(test::arr<32>("0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeef0a"));
    return input;
  }
  static Bytes public_key_of(const PrivateKeyInput& key) {
    Bytes out(32);
    EXPECT_EQ(crypto_scalarmult_ristretto255_base(out.data(), key.bytes.data()), 0);
    return out;
  }
  static Bytes public_key(const Ed25519Scalar& x) { return ristretto_public_key(x); }
  static Bytes exported_public_key(Sr25519SecretKey key) {
    ct::declassify(key.scalar);
    return public_key(key.scalar);
  }
  static FrostSr25519KeyShare share(const Ed25519Scalar& secret, const Ed25519Scalar& value, PartyId id,
                                    NumberOfParties n, NumberOfParties t) {
    return {RistrettoPoint::mul_base(secret), value, id, n, t};
  }
};

// The seed is the private key; the record's FROST part opens to the seed's Ed25519 key.
struct ExportableRow {
  using F = ExportableEd25519Family;
  static SecretArray<32> private_key() {
    return SecretArray<32>(test::arr<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  }
  static const SecretArray<32>& secret_bytes(const SecretArray<32>& seed) { return seed; }
  static Bytes public_key_of(const SecretArray<32>& seed) { return ed25519_seed_public_key(seed); }
  static void mark(const ExportableEd25519KeyShare& record) {
    ct::secret(record.preimage_share.secret_share);
    ct::secret(record.key_share.signing_share);
  }
  static void lift(ExportableEd25519KeyShare& record) {
    ct::declassify(record.preimage_share.secret_share);
    ct::declassify(record.key_share.signing_share);
  }
  static Bytes group_key(const ExportableEd25519KeyShare& record) {
    return test::copy_of(record.key_share.group_public_key.to_bytes());
  }
  static Bytes opened(const std::vector<ExportableEd25519KeyShare>& records) {
    return ed25519_public_key(
        opened_frost_secret(records, [](const ExportableEd25519KeyShare& r) -> const auto& { return r.key_share; }));
  }
  // The seed's key, as libsodium derives it from the seed.
  static Bytes exported_public_key(ExportedEd25519Key key) {
    ct::declassify(key.preimage);
    return ed25519_seed_public_key(key.preimage);
  }
};

// ---- import ----------------------------------------------------------------------------------------------------

template <class Row>
class ConstantTimeImport : public ::testing::Test {};
using ImportRows = ::testing::Types<Secp256k1Row<EcdsaFamily>, Secp256k1Row<Bip340Family>, Ed25519Row, Sr25519Row,
                                    ExportableRow>;
TYPED_TEST_SUITE(ConstantTimeImport, ImportRows);

// Party 1 imports a marked private key and shares it with party 2, both needed; each keeps a share of the
// key that the outside library gives the private key. The two new shares, marked, then give the key back
// through the family's offline export.
TYPED_TEST(ConstantTimeImport, OneKeyToTwoPartiesAndBackOffline) {
  using Row = TypeParam;
  using F = typename Row::F;
  const typename F::PrivateKey key = Row::private_key();
  const Bytes expected = Row::public_key_of(key);
  ct::secret(Row::secret_bytes(key));
  const NumberOfParties t = test::count(2);
  PartyRun<StoredShare<F>> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<StoredShare<F>>> {
    if (id.value == 1) co_return outcome_of(co_await family_detail::import_importer_handler<F>(std::move(root), t, key));
    co_return outcome_of(co_await family_detail::import_recipient_handler<F>(std::move(root), t));
  };
  std::vector<StoredShare<F>> stored;
  for (auto& o : test::run_parties(test::ids_1_to(2), party)) {
    ASSERT_TRUE(o.has_value()) << o.error();
    stored.push_back(std::move(*o));
  }
  ASSERT_EQ(stored.size(), 2u);
  std::vector<typename F::KeyShare> shares;
  for (StoredShare<F>& s : stored) {
    auto share = F::current(s.key_share);
    ASSERT_TRUE(share.has_value()) << executor_error_message(share.error());
    Row::mark(*share);
    s.key_share = F::stored_key_share(*share);
    Row::lift(*share);
    shares.push_back(std::move(*share));
  }
  for (const auto& share : shares) EXPECT_EQ(Row::group_key(share), expected);
  EXPECT_EQ(Row::opened(shares), expected);

  auto exported = F::offline_extract({stored[1], stored[0]});
  ASSERT_TRUE(exported.has_value()) << executor_error_message(exported.error());
  EXPECT_EQ(Row::exported_public_key(std::move(*exported)), expected);
}

// ---- the FROST families' extraction ------------------------------------------------------------------------------

template <class Row>
class ConstantTimeFrostExtraction : public ::testing::Test {
 protected:
  using KeyShare = typename Row::F::KeyShare;

  // A 2-of-3 sharing of a fresh key, made in the open: f(i) = x + a·i.
  static std::vector<KeyShare> dealt() {
    const Ed25519Scalar x = Ed25519Scalar::random();
    const Ed25519Scalar a = Ed25519Scalar::random();
    std::vector<KeyShare> shares;
    for (std::uint16_t id = 1; id <= 3; ++id) {
      shares.push_back(Row::share(x, x + a * Ed25519Scalar::from_u64(id), PartyId{id}, test::count(3), test::count(2)));
    }
    return shares;
  }
};
using FrostRows = ::testing::Types<Ed25519Row, Sr25519Row>;
TYPED_TEST_SUITE(ConstantTimeFrostExtraction, FrostRows);

// Holders 1 and 3 of a 2-of-3 key, their shares marked, extract it to party 3 through the family's handler
// (tag agreement, count, weighted parts sent to the recipient alone, their sum checked against the key).
TYPED_TEST(ConstantTimeFrostExtraction, OnlineToOneHolder) {
  using Row = TypeParam;
  using F = typename Row::F;
  const auto shares = TestFixture::dealt();
  const X25519PublicKey export_id{};
  using Extracted = std::optional<typename F::ExportedKey>;
  PartyRun<Extracted> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Extracted>> {
    typename F::KeyShare share = shares[id.value - 1];
    ct::secret(share.signing_share);
    co_return outcome_of(
        co_await family_detail::extraction_handler_of<F>(std::move(root), std::move(share), PartyId{3}, export_id));
  };
  auto outcomes = test::run_parties({PartyId{1}, PartyId{3}}, party);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_FALSE(outcomes[0]->has_value());
  ASSERT_TRUE(outcomes[1]->has_value());
  EXPECT_EQ(Row::exported_public_key(std::move(**outcomes[1])), Row::group_key(shares[0]));
}

// ---- the exportable family's online export -------------------------------------------------------------------------

// Party 1 deals a marked seed to parties 1 and 2, both needed; each record, marked, goes into the family's
// export handler, which sends party 1's whole record to party 2 alone and rebuilds the seed there.
TEST(ConstantTimeExportableExport, OnlineToOneHolder) {
  using Family = ExportableEd25519Family;
  using Record = ExportableEd25519KeyShare;
  SecretArray<32> seed = ExportableRow::private_key();
  const SecretArray<32> plain_seed = seed;
  const Bytes expected = ExportableRow::public_key_of(seed);
  ct::secret(seed);
  auto one_holder = keypair_from_preimage(seed);
  ASSERT_TRUE(one_holder.has_value());
  const std::vector<Record> records = test::deal_exportable(*one_holder, 2, 2);
  ASSERT_EQ(records.size(), 2u);

  const X25519PublicKey export_id{};
  using Extracted = std::optional<ExportedEd25519Key>;
  PartyRun<Extracted> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Extracted>> {
    Record record = records[id.value - 1];
    ct::secret(record.preimage_share.secret_share);
    ct::secret(record.key_share.signing_share);
    co_return outcome_of(co_await Family::extract_handler(std::move(root), std::move(record), PartyId{2}, export_id));
  };
  auto outcomes = test::run_parties(test::ids_1_to(2), party);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_FALSE(outcomes[0]->has_value());
  ASSERT_TRUE(outcomes[1]->has_value());
  ExportedEd25519Key key = std::move(**outcomes[1]);
  ct::declassify(key.preimage);
  ct::declassify(key.signing_scalar);
  EXPECT_EQ(key.preimage.bytes(), plain_seed.bytes());
  EXPECT_EQ(test::copy_of(key.public_key.to_bytes()), expected);
  EXPECT_EQ(ed25519_public_key(key.signing_scalar), expected);
}

}  // namespace
}  // namespace keldo::runner::constant_time_handlers
