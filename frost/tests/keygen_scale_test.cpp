// Key generation with one message held back on one link (what follows it on that link waits behind it):
// the other parties run ahead into the next round or step, and the late party must hold what they send
// until it gets there. CI runs a few parties under exactly the bounds an honest run of that size is given
// (no fixed floor); with KELDO_SCALE_PARTIES set, the same cases run at that many parties under the
// session's own bounds (300 parties take a few minutes).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frost/exportable_key.h"
#include "frost/frost_keygen.h"
#include "frost/tests/frost_test_support.h"

namespace keldo {
namespace {

using namespace std::chrono_literals;
using test::Outcome;
using test::PartyRun;

enum class Keygen { Frost, Exportable };

struct HeldCase {
  const char* name;
  Keygen keygen;
  PartyId from;
  PartyId to;
  std::vector<UcLabel> path;  // from the root tag to the held message's sub-session
  std::size_t index;          // which of the link's messages in that sub-session
};

std::vector<HeldCase> held_cases() {
  return {
      // A round-1 package: the others finish round 1 and send their round-2 shares.
      {"FrostPackage", Keygen::Frost, PartyId{2}, PartyId{1}, {UcLabel::text(FROST_KEYGEN_LABEL)}, 0},
      // A digest of the announcement: the others deal into the secret sharing and the key generation.
      {"ExportableDigest", Keygen::Exportable, PartyId{2}, PartyId{3}, {UcLabel::text("broadcast_pk_chaincode")}, 1},
      // A forwarded copy of dealer 1's commitments: every later dealer's messages wait unread meanwhile.
      {"ExportableEcho",
       Keygen::Exportable,
       PartyId{2},
       PartyId{3},
       {UcLabel::text("preimage share"), UcLabel::text("vss", 1), UcLabel::text("broadcast")},
       0},
  };
}

// Every party's group key, or the first failure.
std::vector<Outcome<ByteArray<32>>> run_keygen(const HeldCase& c, std::uint16_t n, std::uint16_t t,
                                               const test::SessionOptions& options) {
  auto seed = std::make_shared<SecretArray<32>>();
  seed->bytes().fill(0x42);
  PartyRun<ByteArray<32>> party = [&c, t, seed](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<ByteArray<32>>> {
    if (c.keygen == Keygen::Frost) {
      auto r = co_await frost_ed25519_keygen(std::move(root), t);
      if (!r) co_return fail(r.error().display());
      co_return r->group_public_key.to_bytes();
    }
    if (id == PartyId{1}) {
      auto record = keypair_from_preimage(*seed);
      if (!record) co_return fail(std::string("seed refused"));
      std::vector<PartyId> only_own{PartyId{1}};
      auto r = co_await exportable_share_key(std::move(root), std::move(*record), std::move(only_own), t);
      if (!r) co_return fail(r.error().display());
      co_return r->key_share.group_public_key.to_bytes();
    }
    auto r = co_await exportable_receive_key(std::move(root), t);
    if (!r) co_return fail(r.error().display());
    co_return r->key_share.group_public_key.to_bytes();
  };
  return test::run_parties(test::ids_1_to(n), party, options);
}

HeldMessage held(const HeldCase& c, std::chrono::milliseconds delay) {
  UcTag tag = root_uc_tag();
  for (const auto& label : c.path) tag = child_uc_tag(tag, label);
  return HeldMessage{c.from, c.to, tag, c.index, delay};
}

void expect_one_key(const std::vector<Outcome<ByteArray<32>>>& outcomes, std::uint16_t n) {
  ASSERT_EQ(outcomes.size(), n);
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    ASSERT_TRUE(outcomes[k].has_value()) << "party " << k + 1 << ": " << outcomes[k].error();
    EXPECT_EQ(*outcomes[k], *outcomes[0]);
  }
}

class HeldMessageKeygen : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldMessageKeygen, OneLateMessageDoesNotEndTheRun) {
  const std::uint16_t n = 6;
  test::SessionOptions options;
  options.held = held(GetParam(), 300ms);
  options.limits = honest_run_limits(n);
  for (const std::uint16_t t : {2, 3}) expect_one_key(run_keygen(GetParam(), n, t, options), n);
}

TEST_P(HeldMessageKeygen, OneLateMessageDoesNotEndARunAtScale) {
  const auto n = test::scale_parties();
  if (!n) GTEST_SKIP() << "set KELDO_SCALE_PARTIES to run";
  test::SessionOptions options;
  // Long enough for the others to get ahead on a loaded machine.
  options.held = held(GetParam(), 20s);
  options.time_limit = std::chrono::seconds(1800);
  expect_one_key(run_keygen(GetParam(), *n, 2, options), *n);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldMessageKeygen, ::testing::ValuesIn(held_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldo
