// A hostile peer in every ECDSA protocol: party 1 runs the protocol as written, but one of its messages (each
// in turn, over the whole run) is rewritten, dropped, delivered twice or delivered to another party. The
// honest parties must end with an error, within the deadline, or with a result that libsecp256k1 verifies:
// a signature valid under the group key, shares that combine to the group key, an extracted key whose public
// key is the group key. None may resolve with a wrong result.
//
// The deadline stands in for the relay socket's rolling deadline: when it passes, every receive that is still
// waiting fails, as the socket's would. A party that fails cuts the others off, as its closed connection
// would. The table of outcomes is printed with KELDO_HOSTILE_TABLE=1.

#include <gtest/gtest.h>

#include <secp256k1.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/hash.h"
#include "ecdsa/extract.h"
#include "ecdsa/import.h"
#include "ecdsa/keygen.h"
#include "ecdsa/refresh.h"
#include "ecdsa/reshare.h"
#include "ecdsa/tests/keygen_test_support.h"
#include "ecdsa/tests/sign_support.h"

namespace keldo {
namespace {

using Clock = std::chrono::steady_clock;
using test::count;

constexpr PartyId HOSTILE{1};
// The deadline of a run with a fault: a dropped message is waited for this long (the relay socket's is 30 s).
// A run that is merely slow ends with the deadline's error, which is a settled run too. The unharmed run,
// which must resolve, gets far longer.
constexpr std::chrono::milliseconds DEADLINE{2000};
constexpr std::chrono::milliseconds CLEAN_DEADLINE{60000};

enum class Fault { Rewrite, Drop, Replay, Misaddress };
const char* fault_name(Fault f) {
  switch (f) {
    case Fault::Rewrite: return "rewrite";
    case Fault::Drop: return "drop";
    case Fault::Replay: return "replay";
    case Fault::Misaddress: return "misaddress";
  }
  return "";
}

// What the check of one resolved party found. Alone: fewer than t parties resolved, so its share cannot be
// combined; only its group key (where one is expected) and chain code could be checked.
enum class Check { Wrong, Verified, Alone };

// What one honest party ended with: its error's text, or a result and whether the independent check passed.
struct Settled {
  bool ok = false;
  Check check = Check::Wrong;
  std::string text;
  std::chrono::milliseconds after{};
};

// One party's run of the protocol: the text of its error, or a check of its result by libsecp256k1 (run once
// every party has settled, on all results together).
template <class T>
using PartyRun = std::function<asio::awaitable<Result<T, std::string>>(PartyId, ExecutorHandle)>;
template <class T>
using Verify = std::function<Check(const std::map<PartyId, T>& results, PartyId party)>;

// Applies the fault to party 1's message number `index` (counted over every message it sends, in order).
// The plaintext ends with the 32-byte tag that routes it; a rewrite changes a byte of the body before it.
struct HostileLink {
  Fault fault;
  std::size_t index;
  std::vector<PartyId> ids;
  std::mutex mutex;
  std::size_t sent = 0;
  bool applied = false;

  InMemoryNetwork::Outcome operator()(InMemoryNetwork::Delivery d) {
    InMemoryNetwork::Outcome out;
    std::lock_guard lock(mutex);
    if (d.from != HOSTILE || sent++ != index) {
      out.deliveries.push_back(std::move(d));
      return out;
    }
    applied = true;
    switch (fault) {
      case Fault::Rewrite: {
        const std::size_t body = d.plaintext.size() - 32;
        if (body == 0) {
          d.plaintext.insert(d.plaintext.begin(), 0x01);
        } else {
          d.plaintext[body / 2] ^= 0x5a;
        }
        out.deliveries.push_back(std::move(d));
        break;
      }
      case Fault::Drop:
        break;
      case Fault::Replay:
        out.deliveries.push_back(d);
        out.deliveries.push_back(std::move(d));
        break;
      case Fault::Misaddress: {
        // To the next honest party after the intended one (with two parties, to the sender itself).
        PartyId other = d.to;
        for (PartyId p : ids) {
          if (p != d.to && p != HOSTILE) {
            other = p;
            break;
          }
        }
        if (other == d.to) other = HOSTILE;
        d.to = other;
        out.deliveries.push_back(std::move(d));
        break;
      }
    }
    return out;
  }
};

struct RunReport {
  std::size_t messages = 0;  // party 1's messages in the run
  std::map<PartyId, Settled> honest;
  bool applied = false;
};

// What the parties of one run share: where they put their outcomes, and how they cut each other off.
template <class T>
struct RunState {
  std::chrono::milliseconds deadline{};
  std::shared_ptr<InMemoryNetwork> network;
  std::vector<PartyId> ids;
  Clock::time_point start;
  std::mutex mutex;
  std::map<PartyId, Result<T, std::string>> outcomes;
  std::map<PartyId, std::chrono::milliseconds> times;
};

template <class T>
asio::awaitable<bool> party_task(const PartyRun<T>* run, RunState<T>* state, PartyId id, ExecutorHandle root) {
  auto outcome = co_await (*run)(id, std::move(root));
  if (!outcome) {
    for (PartyId other : state->ids) {
      if (other != id) state->network->inject_receive_error(other, CommunicatorError::unknown_party(id));
    }
  }
  std::lock_guard lock(state->mutex);
  state->times[id] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state->start);
  state->outcomes.emplace(id, std::move(outcome));
  co_return true;
}

template <class T>
asio::awaitable<bool> all_parties(const PartyRun<T>* run, RunState<T>* state, LocalSession* session) {
  auto ex = co_await asio::this_coro::executor;
  // The deadline: every receive still waiting then fails.
  asio::steady_timer deadline(ex, state->deadline);
  deadline.async_wait([network = state->network, ids = state->ids, limit = state->deadline](boost::system::error_code ec) {
    if (ec) return;
    for (PartyId p : ids) {
      network->inject_receive_error(p, CommunicatorError::relay_receive_failed(WsError::timeout(limit)));
    }
  });
  std::vector<JoinHandle<bool>> tasks;
  for (auto& p : session->parties) tasks.push_back(spawn_task(ex, party_task<T>(run, state, p.id, std::move(p.root))));
  for (auto& t : tasks) (void)co_await t.join();
  deadline.cancel();
  co_return true;
}

template <class T>
RunReport run_hostile(const std::vector<PartyId>& ids, const PartyRun<T>& run, const Verify<T>& verify,
                      std::optional<std::pair<Fault, std::size_t>> plan) {
  test::TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), ids);
  auto link = std::make_shared<HostileLink>();
  auto counter = std::make_shared<std::pair<std::mutex, std::size_t>>();
  if (plan) {
    link->fault = plan->first;
    link->index = plan->second;
    link->ids = ids;
    session.network->set_interceptor([link](InMemoryNetwork::Delivery d) { return (*link)(std::move(d)); });
  } else {
    session.network->set_interceptor([counter](InMemoryNetwork::Delivery d) {
      if (d.from == HOSTILE) {
        std::lock_guard lock(counter->first);
        ++counter->second;
      }
      InMemoryNetwork::Outcome out;
      out.deliveries.push_back(std::move(d));
      return out;
    });
  }
  RunState<T> state;
  state.deadline = plan ? DEADLINE : CLEAN_DEADLINE;
  state.network = session.network;
  state.ids = ids;
  state.start = Clock::now();
  auto& outcomes = state.outcomes;
  auto& times = state.times;
  const bool finished = rt.run(all_parties<T>(&run, &state, &session), state.deadline + std::chrono::seconds(60)).has_value();
  rt.end(session);
  RunReport report;
  report.messages = counter->second;
  report.applied = link->applied;
  if (!finished) return report;
  std::map<PartyId, T> results;
  for (auto& [id, o] : outcomes) {
    if (o) results.emplace(id, *o);
  }
  for (auto& [id, o] : outcomes) {
    if (id == HOSTILE) continue;
    Settled s;
    s.after = times[id];
    s.ok = o.has_value();
    if (s.ok) {
      s.check = verify(results, id);
      s.text = "resolved";
    } else {
      s.text = o.error();
    }
    report.honest.emplace(id, std::move(s));
  }
  return report;
}

// Runs the protocol once unharmed (every honest party must resolve verified), then once per message of party
// 1 and fault. Checks every run and prints the table when asked.
template <class T>
void sweep(const char* operation, const std::vector<PartyId>& ids, const PartyRun<T>& run, const Verify<T>& verify) {
  const RunReport clean = run_hostile<T>(ids, run, verify, std::nullopt);
  ASSERT_GT(clean.messages, 0u) << operation;
  ASSERT_EQ(clean.honest.size(), ids.size() - 1) << operation << ": the clean run did not finish";
  for (const auto& [id, s] : clean.honest) {
    ASSERT_TRUE(s.ok && s.check == Check::Verified) << operation << " party " << id.value << ": " << s.text;
  }
  const bool table = std::getenv("KELDO_HOSTILE_TABLE") != nullptr;
  // Outcome texts counted per fault: "text (slowest settle)".
  std::map<std::pair<Fault, std::string>, std::pair<int, std::chrono::milliseconds>> summary;
  for (Fault fault : {Fault::Rewrite, Fault::Drop, Fault::Replay, Fault::Misaddress}) {
    for (std::size_t index = 0; index < clean.messages; ++index) {
      SCOPED_TRACE(std::string(operation) + " " + fault_name(fault) + " of message " + std::to_string(index));
      const RunReport r = run_hostile<T>(ids, run, verify, std::make_pair(fault, index));
      ASSERT_EQ(r.honest.size(), ids.size() - 1) << "the run did not settle: a party crashed or hung";
      for (const auto& [id, s] : r.honest) {
        // A resolved result must verify; errors must come by the deadline (plus the time to unwind).
        if (s.ok) {
          EXPECT_NE(s.check, Check::Wrong) << "party " << id.value << " resolved with a wrong result";
        }
        EXPECT_LT(s.after, DEADLINE + std::chrono::seconds(5)) << "party " << id.value << ": " << s.text;
        const char* resolved = s.check == Check::Verified ? "resolved, verified"
                                                          : "resolved alone (the others failed): share not combinable";
        auto& entry = summary[{fault, s.ok ? resolved : s.text}];
        entry.first += 1;
        entry.second = std::max(entry.second, s.after);
      }
    }
  }
  if (table) {
    std::cout << "| " << operation << " (" << clean.messages << " messages of party 1) | fault | outcome of the honest parties | count | slowest |\n";
    for (const auto& [key, value] : summary) {
      std::cout << "| " << operation << " | " << fault_name(key.first) << " | " << key.second << " | "
                << value.first << " | " << value.second.count() << " ms |\n";
    }
  }
}

// ---- the independent checks ------------------------------------------------------------------------------------

// The shares of `results` (those of the honest parties and any the hostile party produced) combine, t at a
// time, to a secret whose public key, by libsecp256k1, is the key every party reports.
Check shares_open_to_key(const std::map<PartyId, KeyShareCore>& results, PartyId party,
                         std::optional<Secp256k1Point> expected = std::nullopt) {
  const KeyShareCore& mine = results.at(party);
  if (expected && !(mine.public_key == *expected)) {
    std::cerr << "party " << party.value << ": group key moved\n";
    return Check::Wrong;
  }
  std::vector<const KeyShareCore*> set;
  for (const auto& [id, s] : results) {
    if (!(s.public_key == mine.public_key) || s.chain_code != mine.chain_code) {
      std::cerr << "party " << party.value << " and party " << id.value << " disagree on the key\n";
      return Check::Wrong;
    }
    if (id != HOSTILE) set.push_back(&s);
  }
  // The honest parties' shares alone, when they are enough; else with the hostile party's.
  if (set.size() < mine.threshold.value() && results.contains(HOSTILE)) set.push_back(&results.at(HOSTILE));
  if (set.size() < mine.threshold.value()) return Check::Alone;
  set.resize(mine.threshold.value());
  const bool opens = test::opens_to(test::combine(set), mine.public_key);
  if (!opens) std::cerr << "party " << party.value << ": the shares do not combine to the group key\n";
  return opens ? Check::Verified : Check::Wrong;
}

bool signature_verifies(const std::string& outcome, const ByteArray<32>& hash, const Secp256k1Point& key) {
  if (outcome.size() != 64 + 1 + 64 + 1 + 1) return false;
  auto r = from_hex(outcome.substr(0, 64));
  auto s = from_hex(outcome.substr(65, 64));
  if (!r || !s) return false;
  ByteArray<64> compact{};
  std::copy(r->begin(), r->end(), compact.begin());
  std::copy(s->begin(), s->end(), compact.begin() + 32);
  const secp256k1_context* ctx = secp256k1_shared_context();
  secp256k1_ecdsa_signature signature;
  secp256k1_pubkey public_key;
  const auto y = key.to_compressed_bytes();
  return secp256k1_ecdsa_signature_parse_compact(ctx, &signature, compact.data()) == 1 &&
         secp256k1_ec_pubkey_parse(ctx, &public_key, y.data(), y.size()) == 1 &&
         secp256k1_ecdsa_verify(ctx, &signature, hash.data(), &public_key) == 1;
}

template <class T, class E>
Result<T, std::string> texted(Result<T, E> r) {
  if (!r) return fail(r.error().display());
  return std::move(*r);
}

// ---- the operations ---------------------------------------------------------------------------------------------

TEST(HostilePeer, KeyGeneration) {
  const NumberOfParties t = count(2);
  sweep<KeyShareCore>(
      "keygen 2-of-3", test::ids_1_to(3),
      [t](PartyId, ExecutorHandle h) -> asio::awaitable<Result<KeyShareCore, std::string>> {
        co_return texted(co_await run_keygen_with_chaincode(std::move(h), t));
      },
      [](const auto& results, PartyId party) { return shares_open_to_key(results, party); });
}

TEST(HostilePeer, Signing) {
  const auto shares = test::deal_key(2, 3);
  const ByteArray<32> hash = blake3(as_bytes("hostile peer"));
  const Secp256k1Point key = shares.at(PartyId{1}).public_key;
  sweep<std::string>(
      "sign 2-of-3 by parties 1 and 2", test::ids_1_to(2),
      [&shares, hash](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<std::string, std::string>> {
        const KeyShareCore& core = shares.at(id);
        std::string outcome = co_await test::sign_as_party(std::move(h), {core.secret_share, core.public_key}, hash);
        if (test::is_failure(outcome)) co_return fail(outcome);
        co_return outcome;
      },
      [hash, key](const auto& results, PartyId party) {
        return signature_verifies(results.at(party), hash, key) ? Check::Verified : Check::Wrong;
      });
}

TEST(HostilePeer, Refresh) {
  const auto old = test::deal_key(2, 3);
  const Secp256k1Point key = old.at(PartyId{1}).public_key;
  sweep<KeyShareCore>(
      "refresh 2-of-3", test::ids_1_to(3),
      [&old](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<KeyShareCore, std::string>> {
        co_return texted(co_await refresh_share(std::move(h), old.at(id)));
      },
      [key](const auto& results, PartyId party) { return shares_open_to_key(results, party, key); });
}

TEST(HostilePeer, ReshareToANewParty) {
  // Holders 1 and 2 of a 2-of-3 key reshare to parties 1, 2 and a new party 4.
  const auto old = test::deal_key(2, 3);
  const Secp256k1Point key = old.at(PartyId{1}).public_key;
  const std::vector<PartyId> holders = {PartyId{1}, PartyId{2}};
  const std::vector<PartyId> ids = {PartyId{1}, PartyId{2}, PartyId{4}};
  sweep<KeyShareCore>(
      "reshare 2-of-3 to a new party", ids,
      [&old, holders, key](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<KeyShareCore, std::string>> {
        if (id == PartyId{4}) {
          co_return texted(co_await reshare_new_party(std::move(h), old.at(PartyId{1}).chain_code,
                                                      key.to_compressed_bytes(), count(2)));
        }
        co_return texted(co_await reshare_with_share(std::move(h), old.at(id), holders, count(2)));
      },
      [key](const auto& results, PartyId party) { return shares_open_to_key(results, party, key); });
}

TEST(HostilePeer, Import) {
  // Party 1 imports a key into a 2-of-3 set with parties 2 and 3.
  const Secp256k1Scalar secret = Secp256k1Scalar::random();
  const Secp256k1Point key = Secp256k1Point::mul_base(secret);
  ByteArray<32> chain_code{};
  chain_code.fill(0x17);
  sweep<KeyShareCore>(
      "import 2-of-3 (party 1 imports)", test::ids_1_to(3),
      [secret, chain_code, key](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<KeyShareCore, std::string>> {
        if (id == HOSTILE) co_return texted(co_await import_private_key(std::move(h), secret, chain_code, count(2)));
        co_return texted(co_await reshare_new_party(std::move(h), chain_code, key.to_compressed_bytes(), count(2)));
      },
      [key](const auto& results, PartyId party) { return shares_open_to_key(results, party, key); });
}

TEST(HostilePeer, ExtractionToAnHonestParty) {
  const auto shares = test::deal_key(2, 3);
  const Secp256k1Point key = shares.at(PartyId{1}).public_key;
  const PartyId recipient{2};
  using Extracted = std::optional<ExtendedPrivateKey>;
  sweep<Extracted>(
      "extract 2-of-3 to party 2", {PartyId{1}, PartyId{2}},
      [&shares, recipient](PartyId id, ExecutorHandle h) -> asio::awaitable<Result<Extracted, std::string>> {
        co_return texted(co_await ecdsa_extract_protocol(std::move(h), shares.at(id), recipient));
      },
      [key, recipient](const auto& results, PartyId party) {
        const Extracted& got = results.at(party);
        const bool right = party != recipient ? !got.has_value() : got.has_value() && test::opens_to(got->secret_key, key);
        return right ? Check::Verified : Check::Wrong;
      });
}

}  // namespace
}  // namespace keldo
