// The ECDSA operations end to end through the local relay over real TLS, every party a task of one runtime:
// a key's whole life (key generation, signing along a path, refresh, reshare to a larger set with a new
// party, import and both extractions), with every signature checked by libsecp256k1's own verifier and
// public-key recovery.
#include "executor/src/ecdsa/family.h"
#include "executor/src/family_operations.h"

#include <gtest/gtest.h>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/extended_key.h"
#include "core/secp256k1.h"
#include "core/share_upgrade.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "test/support/child_process.h"
#include "test/support/helpers.h"
#include "test/support/room_runs.h"
#include "transport/room_creation.h"
#include "transport/tests/relay_test_support.h"

namespace keldo::runner {
namespace {

namespace asio = boost::asio;
using keldo::test::LocalRelay;

// The executor's result of one party, where a failure holds the ExecutorError whose text the tests
// compare.
template <class T>
using Outcome = Result<T, ExecutorError>;
// One party's part in a run: a callable that gets the id of the room shared by the whole run and
// starts that party's operation in it.
template <class T>
using Operation = test::RoomOperation<Outcome<T>>;

using ::keldo::test::count;

// The fixture owns the relay and turns each step of a key's life into one call to run. The steps
// are linked only by the shares they return, since each run gets a new room.
class EcdsaOperations : public ::testing::Test {
 protected:
  // Every party at once in a room of its own.
  template <class T>
  std::vector<Outcome<T>> run(const std::vector<Operation<T>>& parties) {
    // A failed party shows up as an error in its own outcome, so a test can expect some parties to
    // fail and others to succeed.
    return test::run_in_one_room<Outcome<T>>(host_, parties);
  }

  // Runs one key generation with a party for each keypair: n is the number of keys and t the
  // threshold. With three keys and t = 2 it gives the three shares of a 2-of-3 key.
  std::vector<StorableEcdsaShare> keygen(const std::vector<TransportKeypair>& keys, std::uint16_t t) {
    std::vector<Operation<StorableEcdsaShare>> parties;
    for (const auto& own : keys) {
      PartyKeySet others;
      for (const auto& k : keys) {
        // Key generation takes the keys of the other parties only, unlike reshare below, which is
        // given the whole new set.
        if (k.public_key() != own.public_key()) others.insert(k.public_key());
      }
      // The set of other keys is captured by value because it ends with this loop pass, while the
      // callable runs later, inside run.
      parties.push_back([this, own, others, t, n = keys.size()](RoomId room) {
        return keygen_op<EcdsaFamily>(room, host(), count(static_cast<std::uint16_t>(n)), count(t), own, others);
      });
    }
    return test::successes(run(parties), keys.size());
  }

  // Every signer's result, which must all be the same bytes.
  Bytes sign(const std::vector<const StorableEcdsaShare*>& signers, const ByteArray<32>& hash,
             const std::vector<std::uint32_t>& path) {
    std::vector<Operation<EcdsaSignatureBytes>> parties;
    for (const auto* share : signers) {
      // Only the pointer is captured, so the caller's shares must stay alive until run returns.
      parties.push_back([this, share, hash, path](RoomId room) {
        return sign_op<EcdsaFamily>(room, host(), *share, hash, path);
      });
    }
    auto outcomes = run(parties);
    EXPECT_EQ(outcomes.size(), signers.size());
    // This function returns a value, so it cannot use the ASSERT macros, which return void. It
    // records the failure and gives back empty bytes, which the size check in
    // expect_valid_signature then rejects.
    if (outcomes.empty() || !outcomes[0]) {
      if (!outcomes.empty()) ADD_FAILURE() << executor_error_message(outcomes[0].error());
      return {};
    }
    // The first outcome is known to be a success here; a later failed one stops at the first half
    // of the condition and is not dereferenced.
    for (const auto& o : outcomes) EXPECT_TRUE(o && *o == *outcomes[0]);
    return *outcomes[0];
  }

  transport::HostAddress host() const { return host_; }

  // The relay must be declared before host_, whose initializer asks it for its address: members
  // are initialized in the order of declaration.
  LocalRelay relay_;
  transport::HostAddress host_ = *transport::HostAddress::parse(relay_.host());
};

// The public key that a signature along `path` must verify under, worked out locally from a single
// share. The tests derive it from shares[0] whoever signs, so they also check that all signers
// arrive at that same key.
ByteArray<65> derived_key(const StorableEcdsaShare& share, const std::vector<std::uint32_t>& path) {
  auto derived = derive_ecdsa_from_share(share.key_share, path);
  return derived->key_share.public_key.to_uncompressed_bytes();
}

// libsecp256k1's checks of one signature: the DER form parses to (r, s), (r, s) verifies under the key, and
// recovery with the returned id gives that key.
void expect_valid_signature(const Bytes& signature, const ByteArray<32>& hash, const ByteArray<65>& key) {
  // r, s and the recovery id take 32 + 32 + 1 = 65 bytes and the DER form starts at offset 65.
  // Without this check the subtraction below could wrap around.
  ASSERT_GT(signature.size(), 65u);
  const secp256k1_context* ctx = secp256k1_shared_context();
  secp256k1_pubkey public_key;
  ASSERT_TRUE(secp256k1_ec_pubkey_parse(ctx, &public_key, key.data(), key.size()));
  secp256k1_ecdsa_signature from_der;
  ASSERT_TRUE(secp256k1_ecdsa_signature_parse_der(ctx, &from_der, signature.data() + 65, signature.size() - 65));
  unsigned char compact[64];
  secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &from_der);
  // The compact form is r then s, 32 bytes each, so it must equal the first 64 bytes of the
  // signature.
  EXPECT_TRUE(std::equal(compact, compact + 64, signature.begin())) << "DER differs from r, s";
  // Verification refuses a high s, so this also checks that s is low.
  EXPECT_TRUE(secp256k1_ecdsa_verify(ctx, &from_der, hash.data(), &public_key));
  // Recovery takes no public key as input, so a wrong id shows up as a different key or as a
  // failed recovery, even when plain verification passes.
  secp256k1_ecdsa_recoverable_signature recoverable;
  ASSERT_TRUE(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &recoverable, signature.data(), signature[64]));
  secp256k1_pubkey recovered;
  ASSERT_TRUE(secp256k1_ecdsa_recover(ctx, &recovered, &recoverable, hash.data()));
  unsigned char out[65];
  // The length goes in as the room in `out` and comes back as the number of bytes written, 65 for
  // the uncompressed form.
  std::size_t len = sizeof out;
  secp256k1_ec_pubkey_serialize(ctx, out, &len, &recovered, SECP256K1_EC_UNCOMPRESSED);
  EXPECT_TRUE(std::equal(out, out + 65, key.begin())) << "recovery id " << int(signature[64]);
}

// std::get throws if the share holds another alternative, so each use also checks that the
// operation returned its share as an EcdsaKeyShare.
const KeyShareCore& core_of(const StorableEcdsaShare& share) { return std::get<EcdsaKeyShare>(share.key_share).core; }

// Each stage works on the shares of the one before, and the public key of the first generation is
// the reference to the end. The ASSERTs on sizes guard the indexing that follows them.
TEST_F(EcdsaOperations, AKeysWholeLife) {
  const std::vector<TransportKeypair> keys = transport::test::keypairs(5, 21);
  ByteArray<32> hash{};
  // The bytes run from 0xa0 to 0xbf, so no two are equal and a reordered hash would not verify.
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0xa0 + i);

  // 2-of-3 key generation: one key and chain code, ids by key order.
  const std::vector<TransportKeypair> first(keys.begin(), keys.begin() + 3);
  std::vector<StorableEcdsaShare> shares = keygen(first, 2);
  ASSERT_EQ(shares.size(), 3u);
  for (const auto& s : shares) {
    EXPECT_EQ(core_of(s).public_key, core_of(shares[0]).public_key);
    EXPECT_EQ(core_of(s).chain_code, core_of(shares[0]).chain_code);
    EXPECT_EQ(s.partyid_pubkey_map, shares[0].partyid_pubkey_map);
    // A party's own id must lead to its own transport key, which ties the id in the key share to
    // the map.
    EXPECT_EQ(s.partyid_pubkey_map.at(core_of(s).party_id), s.transport_keypair.public_key());
  }
  ASSERT_EQ(shares[0].partyid_pubkey_map.size(), 3u);
  // The map iterates in order of party id, so sorted values mean that a higher id has a higher
  // transport key.
  EXPECT_TRUE(std::is_sorted(shares[0].partyid_pubkey_map.begin(), shares[0].partyid_pubkey_map.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));

  // Two of the three sign along a path.
  const std::vector<std::uint32_t> path = {0, 7};
  // The signers are not neighbours in id order, and the expected key comes from a share with no
  // path applied yet.
  expect_valid_signature(sign({&shares[0], &shares[2]}, hash, path), hash, derived_key(shares[0], path));

  // Refresh: the same key, new transport keys, still signs.
  std::vector<Operation<StorableEcdsaShare>> refreshers;
  for (const auto& s : shares) {
    // The reference is to the element of `shares`, not to the loop variable, so it stays valid
    // after the loop.
    refreshers.push_back([this, &s](RoomId room) { return refresh_op<EcdsaFamily>(room, host(), s); });
  }
  std::vector<StorableEcdsaShare> refreshed = test::successes(run(refreshers), 3);
  ASSERT_EQ(refreshed.size(), 3u);
  // Results are compared index by index, which relies on run returning them in the order the
  // parties were pushed.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(core_of(refreshed[i]).public_key, core_of(shares[i]).public_key);
    EXPECT_EQ(core_of(refreshed[i]).party_id, core_of(shares[i]).party_id);
    // A changed secret share under an unchanged public key is what tells a refresh from a mere
    // copy.
    EXPECT_NE(core_of(refreshed[i]).secret_share, core_of(shares[i]).secret_share);
    EXPECT_NE(refreshed[i].transport_keypair.public_key(), shares[i].transport_keypair.public_key());
  }
  expect_valid_signature(sign({&refreshed[1], &refreshed[2]}, hash, {}), hash, derived_key(refreshed[0], {}));

  // Reshare 2-of-3 → 3-of-4: the three holders and one new party.
  PartyKeySet new_set;
  // The set is built from the refreshed shares, not from `keys`: the refresh replaced the holders'
  // transport keys, so the first ones no longer name them.
  for (const auto& s : refreshed) new_set.insert(s.transport_keypair.public_key());
  new_set.insert(keys[3].public_key());
  std::vector<Operation<StorableEcdsaShare>> resharers;
  for (const auto& s : refreshed) {
    resharers.push_back([this, &s, new_set](RoomId room) {
      return reshare_remaining_party_op<EcdsaFamily>(room, host(), count(3), s, new_set);
    });
  }
  // The joining party brings only its keypair, and must name the same threshold and key set as the
  // holders.
  resharers.push_back([this, &keys, new_set](RoomId room) {
    return reshare_new_party_op<EcdsaFamily>(room, host(), count(3), keys[3], new_set);
  });
  std::vector<StorableEcdsaShare> reshared = test::successes(run(resharers), 4);
  ASSERT_EQ(reshared.size(), 4u);
  for (const auto& s : reshared) {
    EXPECT_EQ(core_of(s).public_key, core_of(shares[0]).public_key);
    EXPECT_EQ(core_of(s).chain_code, core_of(shares[0]).chain_code);
    EXPECT_EQ(core_of(s).threshold.value(), 3);
    EXPECT_EQ(core_of(s).party_count.value(), 4);
  }
  // Three signers meet the new threshold of 3, and the last is the party that joined. The expected
  // key still comes from the very first share, so derivation must have survived both the refresh
  // and the reshare.
  expect_valid_signature(sign({&reshared[0], &reshared[2], &reshared[3]}, hash, path), hash,
                         derived_key(shares[0], path));
}

TEST_F(EcdsaOperations, ImportThenExtractOnlineAndOffline) {
  const std::vector<TransportKeypair> keys = transport::test::keypairs(3, 41);
  SecretArray<32> private_key;
  ByteArray<32> key_bytes{};
  // 32 bytes of 0x11 are below the curve order, so reducing them changes nothing and the extracted
  // key can be compared byte for byte.
  key_bytes.fill(0x11);
  std::copy(key_bytes.begin(), key_bytes.end(), private_key.bytes().begin());
  PartyKeySet party_keys;  // the importer's own key is left out: it joins by itself
  party_keys.insert(keys[1].public_key());
  party_keys.insert(keys[2].public_key());
  std::vector<Operation<StorableEcdsaShare>> parties;
  parties.push_back([this, &keys, &private_key, party_keys](RoomId room) {
    return import_importer_op<EcdsaFamily>(room, host(), count(2), private_key, keys[0], party_keys);
  });
  // The recipients get the full set, with the importer in it.
  PartyKeySet all_keys = party_keys;
  all_keys.insert(keys[0].public_key());
  for (std::size_t i = 1; i < 3; ++i) {
    parties.push_back([this, &keys, i, all_keys](RoomId room) {
      return import_recipient_op<EcdsaFamily>(room, host(), count(2), keys[i], all_keys);
    });
  }
  std::vector<StorableEcdsaShare> shares = test::successes(run(parties), 3);
  ASSERT_EQ(shares.size(), 3u);
  // The expected public key is computed straight from the private key, independently of the import
  // protocol.
  const Secp256k1Point expected_key = Secp256k1Point::mul_base(Secp256k1Scalar::from_bytes_mod_order(key_bytes));
  for (const auto& s : shares) {
    EXPECT_EQ(core_of(s).public_key, expected_key);
    EXPECT_EQ(core_of(s).chain_code, ByteArray<32>{});
  }

  // Party 1 extracts to party 2: only the recipient gets the key.
  const X25519PublicKey export_id = shares[2].transport_keypair.public_key();
  std::vector<Operation<std::optional<ExtendedPrivateKey>>> extractors;
  // Two holders are enough for a threshold of 2. The recipient is pushed second, so its result is
  // extracted[1] and the sender's is extracted[0].
  for (std::size_t i : {0u, 2u}) {
    extractors.push_back([this, &shares, i, export_id](RoomId room) {
      return extract_op<EcdsaFamily>(room, host(), shares[i], export_id);
    });
  }
  auto extracted = run(extractors);
  ASSERT_EQ(extracted.size(), 2u);
  ASSERT_TRUE(extracted[0] && extracted[1]) << executor_error_message(extracted[0] ? extracted[1].error() : extracted[0].error());
  // The sender succeeds with an empty value, which is not the same as a failure.
  EXPECT_FALSE(*extracted[0]);
  ASSERT_TRUE(*extracted[1]);
  EXPECT_EQ((*extracted[1])->secret_key.to_bytes().bytes(), key_bytes);

  // The offline path gets the same two shares in the opposite order and must still give the same
  // encoded key.
  auto offline = EcdsaFamily::offline_extract({shares[2], shares[0]});
  ASSERT_TRUE(offline);
  EXPECT_EQ(encode_extended_private_key(*offline), encode_extended_private_key(**extracted[1]));
  // Two entries would meet the threshold by count, but one share given twice must be refused.
  EXPECT_EQ(executor_error_message(EcdsaFamily::offline_extract({shares[1], shares[1]}).error()),
            "Duplicate secret shares, some of the secret shares provided are the same share.");
}

TEST_F(EcdsaOperations, ImporterWithAnInvalidKeyFailsBeforeSendingAnything) {
  // The recipients wait for the key until the frame time limit.
  transport::test::ScopedEnv short_frames("KELDO_TEST_FRAME_TIMEOUT_MS", "2000");
  const std::vector<TransportKeypair> keys = transport::test::keypairs(2, 51);
  // Here the importer's own key is in the set, which both sides share, unlike in the import test
  // above.
  const PartyKeySet party_keys = {keys[0].public_key(), keys[1].public_key()};
  std::vector<Operation<StorableEcdsaShare>> parties;
  parties.push_back([this, &keys, party_keys](RoomId room) {
    return import_importer_op<EcdsaFamily>(room, host(), count(2), SecretArray<32>{}, keys[0], party_keys);
  });
  parties.push_back([this, &keys, party_keys](RoomId room) {
    return import_recipient_op<EcdsaFamily>(room, host(), count(2), keys[1], party_keys);
  });
  auto outcomes = run(parties);
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(executor_error_message(outcomes[0].error()), "Received an error from new_full_private_key");
  // The recipient only has to fail; the text of its error is not compared.
  EXPECT_FALSE(outcomes[1]);
}

// The first case has 3 bytes for r (02 01 01) and 34 for s (02 20 and 32 bytes), so the sequence
// length is 37, or 0x25.
TEST(EcdsaDerSignature, MinimalIntegersWithSignPadding) {
  ByteArray<32> r{};
  ByteArray<32> s{};
  r[31] = 0x01;
  s[0] = 0x7f;
  s[31] = 0x02;
  // r = 1: one byte; s with a clear top bit: 32 bytes, no padding.
  EXPECT_EQ(to_hex(ecdsa_der_signature(r, s)), "30250201010220" + to_hex(s));
  // With the extra zero byte r takes 33 bytes (0x21), so the sequence holds 35 + 34 = 69 bytes, or
  // 0x45.
  r[0] = 0x80;
  // A set top bit takes a zero byte in front.
  EXPECT_EQ(to_hex(ecdsa_der_signature(r, s)), "3045022100" + to_hex(r) + "0220" + to_hex(s));
}

}  // namespace
}  // namespace keldo::runner
