// The exportable Ed25519 operations through the local relay over real TLS, every party a task of one runtime:
// a sampled 2-of-2 key whose signature libsodium verifies and whose rebuilt seed libsodium maps to the group
// key, and peers of an older build, which no exportable handler serves. The online export's recipient is also
// run in one process against a record of another key.
#include "executor/src/ed25519_exportable/family.h"
#include "executor/src/family_operations.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "executor/src/version_agreement.h"
#include "executor/src/versioned_handler.h"
#include "session/executor.h"
#include "session/tests/support/local_session.h"
#include "session/sub_session.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "test/support/child_process.h"
#include "test/support/helpers.h"
#include "test/support/room_runs.h"
#include "transport/encrypted_communicator.h"
#include "transport/room_creation.h"
#include "transport/tests/relay_test_support.h"

namespace keldo {

// One byte as a peer's version announcement.
struct AnnouncedVersionByte {
  std::uint8_t value = 0;
};
template <>
struct Codec<AnnouncedVersionByte> {
  static void encode(Writer& w, const AnnouncedVersionByte& body) { w.write(ByteArray<1>{body.value}); }
  static AnnouncedVersionByte decode(Reader&) { return {}; }
};

namespace runner {
namespace {

namespace asio = boost::asio;
using keldo::test::LocalRelay;
using keldo::test::TestRuntime;
using Family = ExportableEd25519Family;

template <class T>
using Outcome = Result<T, ExecutorError>;

using ::keldo::test::count;

std::string text_of(const ExecutorError& error) { return executor_error_message(error); }

class ExportableOperations : public ::testing::Test {
 protected:
  // Every party at once in a room of its own.
  template <class T>
  std::vector<T> run(const std::vector<std::function<asio::awaitable<T>(RoomId)>>& parties) {
    return test::run_in_one_room<T>(host_, parties);
  }

  PartyKeySet others_of(const std::vector<TransportKeypair>& keys, std::size_t i) {
    PartyKeySet others;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (j != i) others.insert(keys[j].public_key());
    }
    return others;
  }

  // A peer of a build whose newest handler is v1.1.0: it enters the room as a key-generation party, hashes
  // alike, announces v1.1.0, takes the other party's announcement and leaves.
  asio::awaitable<std::string> older_peer(RoomId room, const TransportKeypair& own, PartyKeySet others, std::uint16_t n,
                                          std::uint16_t t) {
    auto session = co_await open_room_session<std::string>(room, host_, own, std::move(others), count(n), count(t),
                                                           std::string(Family::sample_name.op_key));
    if (!session) co_return text_of(session.error());
    append_exportable_sample(session->session_hash(), count(n), count(t));
    auto built = co_await transport::build_ws_executor(std::move(session->connection));
    if (!built) co_return built.error().display();
    auto loop = spawn_task(co_await asio::this_coro::executor, launch(std::move(built->builder)));
    {
      ExecutorHandle root = std::move(built->root);
      ExecutorHandle version = derive_version_executor(root);
      if (!version.broadcast_message(AnnouncedVersionByte{ProtocolVersion::v1_1_0().byte()})) co_return "send failed";
      auto round = version.receive_from_all<AnnouncedVersionByte>();
      for (;;) {
        auto next = co_await round.next();
        if (!next || !*next) break;
      }
    }
    co_await loop.join();
    co_return "announced";
  }

  LocalRelay relay_;
  transport::HostAddress host_ = *transport::HostAddress::parse(relay_.host());
};

TEST_F(ExportableOperations, SampledKeySignsAndItsSeedIsTheStandardKey) {
  ASSERT_GE(sodium_init(), 0);
  const std::vector<TransportKeypair> keys = transport::test::keypairs(2, 41);
  using ShareOutcome = Outcome<StorableExportableEd25519Share>;
  auto shares = run<ShareOutcome>({
      [&](RoomId room) { return exportable_sample_key_op(room, host_, count(2), count(2), keys[0], others_of(keys, 0)); },
      [&](RoomId room) { return exportable_receive_key_op(room, host_, count(2), count(2), keys[1], others_of(keys, 1)); },
  });
  ASSERT_EQ(shares.size(), 2u);
  for (const auto& s : shares) ASSERT_TRUE(s) << text_of(s.error());
  const auto& first = *shares[0];
  const auto& second = *shares[1];
  const ByteArray<32> group_key = first.key_share.key_share.group_public_key.to_bytes();
  EXPECT_EQ(second.key_share.key_share.group_public_key.to_bytes(), group_key);
  EXPECT_EQ(first.key_share.key_share.chain_code, ByteArray<32>{});

  // Both sign one message; libsodium verifies the signature under the group key.
  const Bytes message = {'e', 'x', 'p'};
  auto signatures = run<Outcome<ByteArray<64>>>({
      [&](RoomId room) { return sign_op<Family>(room, host_, first, message, {}); },
      [&](RoomId room) { return sign_op<Family>(room, host_, second, message, {}); },
  });
  ASSERT_EQ(signatures.size(), 2u);
  ASSERT_TRUE(signatures[0]) << text_of(signatures[0].error());
  ASSERT_TRUE(signatures[1]) << text_of(signatures[1].error());
  EXPECT_EQ(*signatures[1], *signatures[0]);
  EXPECT_EQ(crypto_sign_verify_detached(signatures[0]->data(), message.data(), message.size(), group_key.data()), 0);

  // The rebuilt seed is a standard Ed25519 private key of the group key.
  auto exported = Family::offline_extract({second, first});
  ASSERT_TRUE(exported) << text_of(exported.error());
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_seed_keypair(pk, sk, exported->preimage.bytes().data()), 0);
  sodium_memzero(sk, sizeof sk);
  EXPECT_TRUE(std::equal(pk, pk + 32, group_key.begin()));
}

TEST_F(ExportableOperations, APeerOfAnOlderBuildEndsEveryRun) {
  const std::vector<TransportKeypair> keys = transport::test::keypairs(2, 43);
  for (bool sampling : {true, false}) {
    auto op = sampling ? exportable_sample_key_op : exportable_receive_key_op;
    auto outcomes = run<std::string>({
        [&](RoomId room) -> asio::awaitable<std::string> {
          auto mine = co_await op(room, host_, count(2), count(2), keys[0], others_of(keys, 0));
          co_return mine ? std::string("resolved") : text_of(mine.error());
        },
        [&](RoomId room) { return older_peer(room, keys[1], others_of(keys, 1), 2, 2); },
    });
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], "Received an unexpected version: v1.1.0") << (sampling ? "sampling" : "receiving");
    EXPECT_EQ(outcomes[1], "announced");
  }
}

// The recipient's side of the online export, in one process: a holder of a 2-of-2 key sends its record, or a
// record of another 1-of-1 key that claims its id. The first record to arrive sets t and the key for the
// combination; the seed must still open the recipient's own key.
TEST(ExportableExtractHandler, TheSeedMustOpenTheRecipientsOwnKey) {
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), 2);
  SecretArray<32> seed;
  seed.bytes()[0] = 7;
  SecretArray<32> other_seed;
  other_seed.bytes()[0] = 9;
  const X25519PublicKey export_id{};
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto executor = co_await asio::this_coro::executor;
    ExecutorHandle& one = session.parties[0].root;
    ExecutorHandle& two = session.parties[1].root;
    auto dealt = spawn_task(executor, exportable_share_key(derive_sub_executor(one, UcLabel::text("deal")),
                                                           *keypair_from_preimage(seed), {PartyId{1}}, 2));
    auto received = co_await exportable_receive_key(derive_sub_executor(two, UcLabel::text("deal")), 2);
    auto first = co_await dealt.join();
    if (!received || !first || !*first) co_return std::vector<std::string>{"dealing failed"};
    ExportableEd25519KeyShare forged = *keypair_from_preimage(other_seed);
    forged.preimage_share.party_id = PartyId{2};
    forged.key_share.party_id = PartyId{2};
    std::vector<std::string> out;
    for (const auto* sent : {&*received, &forged}) {
      const std::string label = sent == &forged ? "forged" : "held";
      auto recipient = spawn_task(executor, Family::extract_handler(derive_sub_executor(one, UcLabel::text(label)),
                                                                    **first, PartyId{1}, export_id));
      if (!derive_sub_executor(two, UcLabel::text(label)).send_message(PartyId{1}, *sent)) co_return out;
      auto key = co_await recipient.join();
      if (!key) co_return out;
      if (!*key) {
        out.push_back(executor_error_message(key->error()));
      } else {
        out.push_back(**key && (**key)->preimage == seed ? "the seed" : "another seed");
      }
    }
    co_return out;
  }());
  rt.end(session);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (std::vector<std::string>{"the seed",
                                                "Executor Failed: `Reconstruction failed - shares mismatch to the "
                                                "public key.`"}));
}

}  // namespace
}  // namespace runner
}  // namespace keldo
