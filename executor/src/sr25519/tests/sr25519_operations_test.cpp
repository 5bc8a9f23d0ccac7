// The sr25519 family's own pieces: the importer's refusal of a key before anything is sent, and the
// refusal of every sr25519 run when a peer's build agrees an older protocol version, end to end through the
// local relay over real TLS. The life cycle itself runs from JavaScript (test/js/family_operations.test.mjs).
#include "executor/src/family_operations.h"
#include "executor/src/sr25519/family.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/compact_encoding.h"
#include "executor/src/version_agreement.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "test/support/child_process.h"
#include "test/support/helpers.h"
#include "transport/encrypted_communicator.h"
#include "transport/room_creation.h"
#include "transport/tests/relay_test_support.h"

namespace keldo {

// One raw version byte, as a build of another version announces it.
struct OtherBuildVersion {
  std::uint8_t byte = 0;
};
template <>
struct Codec<OtherBuildVersion> {
  static void encode(Writer& w, const OtherBuildVersion& body) { w.write(ByteSpan(&body.byte, 1)); }
  static OtherBuildVersion decode(Reader&) { return OtherBuildVersion{}; }
};

namespace runner {
namespace {

namespace asio = boost::asio;
using keldo::test::LocalRelay;
using keldo::test::TestRuntime;

using ::keldo::test::count;

PrivateKeyInput key_input(PrivateKeyInput::Kind kind, const ByteArray<32>& bytes) {
  PrivateKeyInput input;
  input.kind = kind;
  std::copy(bytes.begin(), bytes.end(), input.bytes.data());
  return input;
}

TEST(Sr25519Import, TheImportersKeyIsRefusedWhenZeroOrNotCanonical) {
  // ℓ, little-endian, and ℓ − 1.
  ByteArray<32> order{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14};
  order[31] = 0x10;
  ByteArray<32> below = order;
  below[0] -= 1;
  ByteArray<32> top_bit{};
  top_bit[31] = 0x80;
  for (const auto& refused : {ByteArray<32>{}, order, top_bit}) {
    EXPECT_FALSE(Sr25519Family::import_one_party(key_input(PrivateKeyInput::Kind::Scalar, refused)));
  }
  const auto accepted = Sr25519Family::import_one_party(key_input(PrivateKeyInput::Kind::Scalar, below));
  ASSERT_TRUE(accepted);
  ByteArray<32> key{};
  ASSERT_EQ(crypto_scalarmult_ristretto255_base(key.data(), below.data()), 0);
  EXPECT_EQ(accepted->group_public_key.to_bytes(), key) << "the one-party share opens s·B (libsodium)";
  EXPECT_EQ(accepted->party_id, PartyId{1});
  EXPECT_EQ(accepted->party_count, count(1));
  EXPECT_EQ(accepted->threshold, count(1));
  // A mini secret of zeros expands to a scalar that is never zero.
  EXPECT_TRUE(Sr25519Family::import_one_party(key_input(PrivateKeyInput::Kind::Seed, ByteArray<32>{})));
}

transport::EnvLookup no_proxies() {
  return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

// A peer of another build in an sr25519 key generation: it meets the room with the same inputs, so the
// channels open, then announces `version` in the version sub-session and takes the other announcement.
struct OtherBuild {
  RoomId room;
  transport::HostAddress host;
  TransportKeypair own;
  X25519PublicKey peer;
  PartyId peer_id;
  std::uint8_t version;
};

asio::awaitable<std::string> other_build(OtherBuild b) {
  std::set<X25519PublicKey> peers{b.peer};
  auto session = co_await open_room_session<std::string>(b.room, b.host, b.own, std::move(peers), count(2), count(2),
                                                         std::string(operations::SR25519_KEYGEN.op_key));
  if (!session) co_return executor_error_message(session.error());
  append_name(session->session_hash(), operations::SR25519_KEYGEN);
  auto built = co_await transport::build_ws_executor(std::move(session->connection));
  if (!built) co_return built.error().display();
  auto loop = spawn_task(co_await asio::this_coro::executor, launch(std::move(built->builder)));
  {
    ExecutorHandle root = std::move(built->root);
    ExecutorHandle announcement = derive_version_executor(root);
    if (!announcement.broadcast_message(OtherBuildVersion{b.version})) co_return std::string("send failed");
    announcement.open_round({b.peer_id});
    co_await announcement.next_awaited();
  }
  co_await loop.join();
  co_return std::string("done");
}

class Sr25519Versions : public ::testing::Test {
 protected:
  // The sr25519 party's outcome against a peer that announces `version`.
  std::string against(std::uint8_t version) {
    transport::test::ScopedEnv short_frames("KELDO_TEST_FRAME_TIMEOUT_MS", "2000");
    const std::vector<TransportKeypair> keys = transport::test::keypairs(2, 61);
    const PartyId peer_id{static_cast<std::uint16_t>(keys[1].public_key() < keys[0].public_key() ? 1 : 2)};
    const PartyId own_id{static_cast<std::uint16_t>(3 - peer_id.value)};
    TestRuntime rt;
    auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
      auto room = co_await transport::create_room(host_, count(2), "t", no_proxies());
      if (!room) co_return "no room: " + room.error().display();
      auto mine = spawn_task(rt.executor(), keygen_op<Sr25519Family>(*room, host_, count(2), count(2), keys[0],
                                                                      {keys[1].public_key()}));
      auto theirs =
          spawn_task(rt.executor(), other_build(OtherBuild{*room, host_, keys[1], keys[0].public_key(), own_id, version}));
      auto mine_done = co_await mine.join();
      co_await theirs.join();
      if (!mine_done) co_return "join: " + mine_done.error().display();
      if (*mine_done) co_return std::string("resolved");
      co_return executor_error_message(mine_done->error());
    }(), std::chrono::seconds(60));
    return outcome ? *outcome : "timed out";
  }

  LocalRelay relay_;
  transport::HostAddress host_ = *transport::HostAddress::parse(relay_.host());
};

TEST_F(Sr25519Versions, APeerThatAgreesAnOlderVersionFailsTheRun) {
  // v1.1.0 and v1.2.0 are spoken but have no sr25519 handler; v1.0.3 is refused outright.
  EXPECT_EQ(against(5), "Received an unexpected version: v1.2.0");
  EXPECT_EQ(against(4), "Received an unexpected version: v1.1.0");
  EXPECT_EQ(against(3), "Another party uses a deprecated version: v1.0.3");
}

}  // namespace
}  // namespace runner
}  // namespace keldo
