// One key generation of n in-process parties on a 4-thread runtime, optionally with one message held back
// on one link: ECDSA, FROST Ed25519, or an exportable Ed25519 key sampled by party 1 and received by the
// others. Prints that every party got its share, with the wall time and the process CPU time divided by n,
// or the first failure's text, which ends the run. Peak memory: run it under /usr/bin/time -v.
//
//   keygen_scale_bench <ecdsa|frost|exportable> <n> <t> [hold [ms]]
//
// hold: none, link (the first message from 2 to 1, any sub-session), commit (2's commitment to 1 in the ECDSA
// key generation's proof round), package (2's round-1 package to 1 in
// the FROST key generation), digest (2's digest to 3 in the exportable key's announcement), echo (2's copy
// of dealer 1's commitments to 3 in the exportable key's secret sharing).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ecdsa/keygen.h"
#include "frost/exportable_key.h"
#include "frost/frost_keygen.h"
#include "session/tests/support/local_session.h"
#include "session/task.h"
#include "session/vss.h"

namespace asio = boost::asio;
using namespace keldo;

namespace {

enum class Family { Ecdsa, Frost, Exportable };

// The first failure ends the run at once: the other parties would wait for the failed one without end, as
// nothing in process gives up on a peer.
struct Outcome {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string name;
  void record(const std::string& text) {
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: failed after %.2f s: %s\n", name.c_str(), after, text.c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
};

using Loop = JoinHandle<Result<void, CommunicatorError>>;

asio::awaitable<bool> party(Family family, ExecutorHandle root, std::uint16_t t, Loop& loop, Outcome& outcome) {
  const PartyId id = root.my_party_id();
  std::string failure;
  if (family == Family::Ecdsa) {
    auto share = co_await run_keygen_with_chaincode(std::move(root), *NumberOfParties::try_from(t));
    if (!share) failure = share.error().display();
  } else if (family == Family::Frost) {
    auto share = co_await frost_ed25519_keygen(std::move(root), t);
    if (!share) failure = share.error().display();
  } else if (id == PartyId{1}) {
    std::optional<ExportableEd25519KeyShare> record;
    while (!record) {
      SecretArray<32> seed;
      root.rng().fill_bytes(seed.bytes());
      record = keypair_from_preimage(seed);
    }
    std::vector<PartyId> only_own{PartyId{1}};
    auto share = co_await exportable_share_key(std::move(root), std::move(*record), std::move(only_own), t);
    if (!share) failure = share.error().display();
  } else {
    auto share = co_await exportable_receive_key(std::move(root), t);
    if (!share) failure = share.error().display();
  }
  if (!failure.empty()) {
    // A party whose routing loop ended reports the closed channel; the loop's own error says why. The loop
    // may still be closing down when the party sees its channel closed.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int tries = 0; tries < 20 && !loop.finished(); ++tries) {
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::use_awaitable);
    }
    if (loop.finished()) {
      auto ended = co_await loop.join();
      if (ended && !*ended) failure += " (its routing loop: " + ended->error().display() + ")";
    }
    outcome.record("party " + std::to_string(id.value) + ": " + failure);
  }
  co_return failure.empty();
}

std::optional<HeldMessage> held_message(const std::string& which, std::chrono::milliseconds delay) {
  const UcTag root = root_uc_tag();
  if (which == "link") return HeldMessage{PartyId{2}, PartyId{1}, std::nullopt, 0, delay};
  if (which == "commit") {
    const UcTag proof = child_uc_tag(root, UcLabel::text(KEYGEN_PROOF_LABEL));
    return HeldMessage{PartyId{2}, PartyId{1}, child_uc_tag(proof, UcLabel::text(KEYGEN_COMMIT_LABEL)), 0, delay};
  }
  if (which == "package") {
    return HeldMessage{PartyId{2}, PartyId{1}, child_uc_tag(root, UcLabel::text(FROST_KEYGEN_LABEL)), 0, delay};
  }
  if (which == "digest") {
    const UcTag announcement = child_uc_tag(root, UcLabel::text(EXPORTABLE_ANNOUNCEMENT_LABEL));
    return HeldMessage{PartyId{2}, PartyId{3}, announcement, 1, delay};
  }
  if (which == "echo") {
    const UcTag preimage = child_uc_tag(root, UcLabel::text(EXPORTABLE_PREIMAGE_LABEL));
    const UcTag dealer = child_uc_tag(preimage, UcLabel::text(VSS_DEALER_LABEL, 1));
    return HeldMessage{PartyId{2}, PartyId{3}, child_uc_tag(dealer, UcLabel::text(VSS_BROADCAST_LABEL)), 0, delay};
  }
  return std::nullopt;
}

asio::awaitable<void> one_run(asio::any_io_executor ex, Family family, std::uint16_t n, std::uint16_t t,
                              std::optional<HeldMessage> held, Outcome& outcome) {
  LocalSession session = start_local_session(ex, n);
  if (held) session.network->set_interceptor(hold_message(*held));
  std::vector<JoinHandle<bool>> tasks;
  for (auto& p : session.parties) tasks.push_back(spawn_task(ex, party(family, std::move(p.root), t, p.loop, outcome)));
  for (auto& task : tasks) {
    if (auto joined = co_await task.join(); !joined) outcome.record(joined.error().display());
  }
  co_await end_local_session(session);
  for (auto& p : session.parties) {
    auto loop = co_await p.loop.join();
    if (!loop) outcome.record("loop of " + std::to_string(p.id.value) + ": " + loop.error().display());
    else if (!*loop) outcome.record("loop of " + std::to_string(p.id.value) + ": " + loop->error().display());
  }
}

// The process's CPU time, every thread's.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <ecdsa|frost|exportable> <n> <t> [none|link|commit|package|digest|echo [ms]]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const Family family = name == "ecdsa" ? Family::Ecdsa : name == "frost" ? Family::Frost : Family::Exportable;
  const auto n = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const auto t = static_cast<std::uint16_t>(std::atoi(argv[3]));
  const std::string which = argc > 4 ? argv[4] : "none";
  const std::chrono::milliseconds delay(argc > 5 ? std::atoi(argv[5]) : 2000);

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });

  Outcome outcome;
  outcome.name = name + " n=" + std::to_string(n) + " t=" + std::to_string(t) + " hold=" + which;
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  std::promise<void> done;
  asio::co_spawn(io, one_run(io.get_executor(), family, n, t, held_message(which, delay), outcome),
                 [&done](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = cpu_seconds() - cpu0;
  guard.reset();
  io.stop();
  for (auto& thread : pool) thread.join();

  std::printf("%s: ok; wall %.2f s, cpu per party %.1f ms\n", outcome.name.c_str(), wall, cpu * 1000.0 / n);
  return 0;
}
