// The session's own steps with their secrets marked for the constant-time check: the generator keyed by a
// marked key, a VSS round with marked dealt scalars, and the offline reconstruction and one-party import of
// marked shares. Under memcheck any branch or table index on them is reported; elsewhere the marks do
// nothing. Results are checked, with the marks lifted, against libsecp256k1 and an unmarked run.
//
// The controls here show that the product marks what it must on its own: the generator's output, and a
// body received from one party alone. checks/ct_memcheck/ct_memcheck.sh runs each alone and requires memcheck's report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/secret_marking.h"
#include "session/executor_rng.h"
#include "session/lagrange.h"
#include "session/tests/support/local_session.h"
#include "session/offline_reconstruction.h"
#include "session/tests/test_runtime.h"
#include "session/vss.h"
#include "test/support/constant_time.h"
#include "test/support/helpers.h"
#include "test/support/secp256k1_shares.h"

namespace keldo {
namespace {

KELDO_BRANCH_ON_SECRET_CONTROL()

// Keyed with a key that is not marked: only ExecutorRng's own mark makes what it draws secret.
TEST(ConstantTimeControl, GeneratorOutputIsSecret) {
  ExecutorRng rng{SecretArray<32>(test::arr<32>(std::string(64, '6')))};
  const ByteArray<32> drawn = rng.array<32>();
  test::expect_secret(drawn.data(), drawn.size());
}

// Party 1 sends a constant to party 2 alone; only the receiving side's mark makes party 2's copy secret.
TEST(ConstantTimeControl, ReceivedPrivateBodyIsSecret) {
  const ByteArray<32> sent = test::arr<32>(std::string(64, 'a'));
  test::TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), 2);
  auto outcomes = rt.run(test::each_party(
      rt.executor(), session, [&sent](PartyId id, ExecutorHandle h) -> asio::awaitable<std::string> {
        if (id.value == 1) {
          auto ok = h.send_message(PartyId{2}, sent);
          co_return ok ? "sent" : ok.error().display();
        }
        auto received = co_await h.receive_one<ByteArray<32>>();
        if (!received) co_return received.error().display();
        test::expect_secret(received->value.data(), received->value.size());
        co_return received->value == sent ? "received" : "received another value";
      }));
  rt.end(session);
  ASSERT_TRUE(outcomes.has_value());
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"sent", "received"}));
}

TEST(ConstantTimeSession, GeneratorKeyedByAMarkedKey) {
  const SecretArray<32> key(test::arr<32>(std::string(64, '3')));
  SecretArray<32> marked = key;
  ct::secret(marked);
  ExecutorRng secret_rng(marked, root_uc_tag());
  ExecutorRng plain_rng(key, root_uc_tag());
  ByteArray<88> drawn = secret_rng.array<88>();
  ByteArray<88> expected = plain_rng.array<88>();  // marked by the generator as well
  ct::declassify(drawn);
  ct::declassify(expected);
  EXPECT_EQ(drawn, expected);
}

// Parties 1 and 2 hold 2-of-2 parts of x (marked) and deal them to parties 1..3, 2 of 3 needed.
TEST(ConstantTimeSession, VssRoundOfMarkedParts) {
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  const Secp256k1Point public_point = Secp256k1Point::mul_base(x);
  const NumberOfParties t = *NumberOfParties::try_from(2);
  std::vector<PreimageShare> shares(3);
  test::TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), 3);
  auto outcomes = rt.run(test::each_party(
      rt.executor(), session, [&](PartyId id, ExecutorHandle root) -> asio::awaitable<std::string> {
        std::optional<Secp256k1Point> metadata;
        Secp256k1Scalar dealt;
        if (id.value != 3) {
          // f(i) = x + 5·i, weighted for the holders 1 and 2.
          const Secp256k1Scalar part = x + Secp256k1Scalar::from_u64(5) * Secp256k1Scalar::from_u64(id.value);
          const std::vector<PartyId> holders = {PartyId{1}, PartyId{2}};
          dealt = lagrange_weighted_share(part, id, holders);
          ct::secret(dealt);
          metadata = public_point;
        }
        auto r = co_await vss_share_round(std::move(root), metadata, dealt, t);
        if (!r) co_return r.error().display();
        shares[id.value - 1] = *r;
        co_return "ok";
      }));
  rt.end(session);
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(*outcomes, (std::vector<std::string>(3, "ok")));
  for (PreimageShare& s : shares) {
    ct::declassify(s.secret_share);
    EXPECT_EQ(s.public_point, public_point);
  }
  for (auto pair : {std::pair{0, 1}, std::pair{1, 2}, std::pair{0, 2}}) {
    const std::vector<PartyId> ids = {shares[pair.first].party_id, shares[pair.second].party_id};
    const Secp256k1Scalar opened = lagrange_weighted_share(shares[pair.first].secret_share, ids[0], ids) +
                                   lagrange_weighted_share(shares[pair.second].secret_share, ids[1], ids);
    ct::declassify(opened);  // the weighted shares are marked where they are made; the check works in the open
    EXPECT_EQ(test::library_public_key(opened), public_point.to_compressed_bytes());
  }
}

TEST(ConstantTimeSession, OfflineReconstructionAndOnePartyImport) {
  auto dealt = test::deal_key(2, 3);
  std::vector<KeyShareCore> shares = {dealt.at(PartyId{3}), dealt.at(PartyId{1})};
  for (KeyShareCore& s : shares) ct::secret(s.secret_share);
  auto key = offline_reconstruct_secret(shares);
  ASSERT_TRUE(key.has_value()) << key.error().display();
  ct::declassify(key->secret_key);
  EXPECT_EQ(test::library_public_key(key->secret_key), shares[0].public_key.to_compressed_bytes());

  ByteArray<32> secret = Secp256k1Scalar::random().to_bytes().bytes();
  const ByteArray<32> plain = secret;
  ct::secret(secret);
  auto imported = public_from_scalar_bytes(secret, test::arr<32>(std::string(64, '2')));
  ASSERT_TRUE(imported.has_value());
  ct::declassify(imported->secret_share);
  ct::declassify(imported->public_key);
  EXPECT_EQ(imported->secret_share.to_bytes().bytes(), plain);
  EXPECT_EQ(test::library_public_key(imported->secret_share), imported->public_key.to_compressed_bytes());
  secure_wipe(secret.data(), secret.size());
}

}  // namespace
}  // namespace keldo
