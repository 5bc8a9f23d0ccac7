// Version agreement between parties of one process, with peers announcing what older or newer builds would,
// and the handler table: which registered handler each agreed version runs.
#include "executor/src/version_agreement.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/compact_encoding.h"
#include "executor/src/protocol_handler.h"
#include "session/tests/test_runtime.h"
#include "test/support/raw_body.h"

namespace keldo {
namespace runner {
namespace {

namespace asio = boost::asio;
using keldo::test::RawBody;
using keldo::test::TestRuntime;

// Party 1 agrees; every other party sends its scripted bodies in the version sub-session.
std::string agree_with(std::uint16_t n, std::map<std::uint16_t, std::vector<Bytes>> script) {
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), n);
  auto outcome = rt.run(test::each_party(
      rt.executor(), session, [&script](PartyId id, ExecutorHandle root) -> asio::awaitable<std::string> {
        if (id == PartyId{1}) {
          auto agreed = co_await agree_protocol_version(derive_version_executor(root));
          if (!agreed) co_return agreed.error().display();
          co_return agreed->text();
        }
        ExecutorHandle version = derive_version_executor(root);
        // A peer with no entry in `script` gets an empty vector from operator[] and announces
        // nothing, which would leave party 1 waiting.
        for (const Bytes& body : script[id.value]) {
          // Wraps the bytes as they are, so a script can send what `send_own_version` would not:
          // an empty body, trailing bytes or an unknown version.
          RawBody raw{body};
          if (!version.broadcast_message(raw)) co_return std::string("send failed");
        }
        co_return std::string("sent");
      }));
  // Ended before the outcome is checked, so a run that timed out closes its session too.
  rt.end(session);
  if (!outcome) return "timed out";
  // Index 0 is party 1, the one running the real agreement; what the scripted peers return is
  // dropped.
  return (*outcome)[0];
}

Bytes one(std::uint8_t byte) { return Bytes(1, byte); }

// Party 1 always starts from its own v1.3.0, byte 6, so each row is the minimum of 6 and two
// scripted bytes. With 5 and 4 the fold goes 6, 5, 4 and gives v1.1.0; with 9 and 6 it stays at 6.
// Byte 4 is the lowest one accepted here: 3 and below are refused, with the smallest version named
// in the error. In the second-message row, reading the extra 0 would turn the result into a NotSet
// refusal.
TEST(VersionAgreement, SmallestAnnouncedVersionWins) {
  struct Case {
    const char* label;
    std::map<std::uint16_t, std::vector<Bytes>> script;
    std::string outcome;
  };
  const std::string deprecated = "Another party uses a deprecated version: ";
  const Case cases[] = {
      {"all v1.3.0", {{2, {one(6)}}, {3, {one(6)}}}, "v1.3.0"},
      {"one v1.1.0", {{2, {one(4)}}, {3, {one(6)}}}, "v1.1.0"},
      {"v1.2.0 and v1.1.0", {{2, {one(5)}}, {3, {one(4)}}}, "v1.1.0"},
      {"v1.2.0", {{2, {one(5)}}, {3, {one(6)}}}, "v1.2.0"},
      {"unknown 9 is above ours", {{2, {one(9)}}, {3, {one(6)}}}, "v1.3.0"},
      {"unknown 255", {{2, {one(255)}}, {3, {one(255)}}}, "v1.3.0"},
      {"only the first byte counts", {{2, {Bytes{4, 0, 0}}}, {3, {Bytes{6, 1}}}}, "v1.1.0"},
      {"a second message stays unread", {{2, {one(6), one(0)}}, {3, {one(6)}}}, "v1.3.0"},
      {"v1.0.3", {{2, {one(3)}}, {3, {one(6)}}}, deprecated + "v1.0.3"},
      {"v1.0.2", {{2, {one(6)}}, {3, {one(2)}}}, deprecated + "v1.0.2"},
      {"unknown 1", {{2, {one(1)}}, {3, {one(6)}}}, deprecated + "UnknownVersion(1)"},
      {"NotSet", {{2, {one(0)}}, {3, {one(5)}}}, deprecated + "NotSet"},
      {"empty message", {{2, {Bytes{}}}, {3, {one(6)}}}, "Executor Failed: `Out of bounds`"},
  };
  for (const auto& c : cases) EXPECT_EQ(agree_with(3, c.script), c.outcome) << c.label;
}

// With no peers the awaited round is empty, so the fold returns its starting value without reading
// anything.
TEST(VersionAgreement, OnePartyAgreesOnItsOwnVersion) { EXPECT_EQ(agree_with(1, {}), "v1.3.0"); }

// ---- the handler table -----------------------------------------------------------------------------------

using Table = HandlerTable<std::string>;

// A handler that says which version it was registered at; `released` counts the captures let go.
auto handler_named(std::string name, std::shared_ptr<int> token) {
  // The coroutine reads `name` from the closure, not from its own frame, so the handler must
  // outlive the future it returns. The captured `token` raises the caller's use_count for as long
  // as the closure exists.
  return [name = std::move(name), token = std::move(token)](ExecutorHandle) -> ProtocolHandlerFuture<std::string> {
    co_return name;
  };
}

std::string chosen(Table& table, ProtocolVersion agreed) {
  // A successful selection moves the handler out of the table into this local, which keeps its
  // captures alive through the run below and drops them on return.
  auto handler = select_handler(table, agreed);
  if (!handler) return handler.error().display();
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), 1);
  ExecutorHandle root = std::move(session.parties[0].root);
  auto out = rt.run(handler->call(std::move(root)));
  rt.end(session);
  // Two layers are checked before the text is read: whether the run finished at all, and whether
  // the handler returned a value.
  return out && *out ? **out : "handler failed";
}

TEST(HandlerTable, FamiliesRunOrRefuseByAgreedVersion) {
  // ECDSA, Ed25519 and BIP-340 register at v1.1.0, exportable Ed25519 at v1.2.0, sr25519 at v1.3.0.
  const ProtocolVersion registered[] = {ProtocolVersion::v1_1_0(), ProtocolVersion::v1_2_0(), ProtocolVersion::v1_3_0()};
  const ProtocolVersion agreed[] = {ProtocolVersion::v1_1_0(), ProtocolVersion::v1_2_0(), ProtocolVersion::v1_3_0()};
  for (ProtocolVersion family : registered) {
    for (ProtocolVersion version : agreed) {
      auto token = std::make_shared<int>(0);
      Table table;
      register_handler<std::string>(table, family, handler_named("ran " + family.text(), token));
      // A family runs when its version is at or below the agreed one: v1.2.0 runs under v1.3.0 but
      // is refused under v1.1.0. Of the nine pairs six run and three are refused, and the refusal
      // names the agreed version, not the registered one.
      const std::string expected =
          family <= version ? "ran " + family.text() : "Received an unexpected version: " + version.text();
      EXPECT_EQ(chosen(table, version), expected) << family.text() << " agreed " << version.text();
      // After a refusal the handler is still in the table, so it has to be cleared before the
      // count can fall back to the test's own reference.
      table.clear();
      EXPECT_EQ(token.use_count(), 1) << "the handler's captures were not released";
    }
  }
}

// Agreed v1.2.0 lies between the two registrations, so v1.1.0 is picked and v1.3.0 passed over.
TEST(HandlerTable, TakesTheGreatestVersionNotAboveTheAgreedOne) {
  auto token = std::make_shared<int>(0);
  Table table;
  register_handler<std::string>(table, ProtocolVersion::v1_1_0(), handler_named("v1.1.0", token));
  register_handler<std::string>(table, ProtocolVersion::v1_3_0(), handler_named("v1.3.0", token));
  EXPECT_EQ(chosen(table, ProtocolVersion::v1_2_0()), "v1.1.0");
  // Selection removed only the handler it chose. The size is asserted first because the next line
  // dereferences begin().
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->first, ProtocolVersion::v1_3_0());
  Table empty;
  EXPECT_EQ(chosen(empty, ProtocolVersion::v1_3_0()), "Received an unexpected version: v1.3.0");
}

TEST(HandlerTable, SecondRegistrationAtOneVersionStopsOnlyItsOperation) {
  TestRuntime rt;
  auto operation = [](bool twice) -> asio::awaitable<std::string> {
    // Token and table belong to the operation's own frame, so the two operations share no
    // registration.
    auto token = std::make_shared<int>(0);
    Table table;
    register_handler<std::string>(table, ProtocolVersion::v1_1_0(), handler_named("first", token));
    if (twice) register_handler<std::string>(table, ProtocolVersion::v1_1_0(), handler_named("second", token));
    co_return "registered " + std::to_string(table.size());
  };
  // The lambda captures by reference and is called at once; its closure is a temporary that lasts
  // until the full expression ends, and so outlives the coroutine that `rt.run` drives.
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto broken = spawn_task(rt.executor(), operation(true));
    auto sound = spawn_task(rt.executor(), operation(false));
    std::vector<std::string> out;
    // Both tasks are spawned before either is joined. The broken one's failure arrives as a join
    // error rather than an exception here, so the loop goes on to the sound one.
    for (auto* task : {&broken, &sound}) {
      auto r = co_await task->join();
      out.push_back(r ? *r : r.error().display());
    }
    co_return out;
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)[0], "task panicked with message \"assertion failed: a handler is already registered for v1.1.0\"");
  EXPECT_EQ((*outcome)[1], "registered 1");
}

}  // namespace
}  // namespace runner
}  // namespace keldo
