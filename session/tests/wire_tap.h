#pragma once
// Protocol runs between the parties of one local session whose messages can be recorded, rewritten or
// dropped on the way, with every party run at once so that the first one to fail cuts the others off.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/errors/ws_error.h"
#include "session/tests/support/local_session.h"
#include "session/tests/test_runtime.h"

namespace keldo::test {

// Rewrites or records bodies (the plaintext without its trailing 32-byte tag) as they cross the network.
struct WireTap {
  struct Key {
    UcTag tag;
    PartyId from{};
    PartyId to{};
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  // Called with the body and its index among the messages of (tag, from, to); may change the body.
  using Mutation = std::function<void(const Key&, std::size_t index, Bytes& body)>;
  // Called the same way; true drops the message (it is counted, not delivered).
  using Drop = std::function<bool(const Key&, std::size_t index)>;

  // Called the same way for a message that is delivered; it reaches its party that much later, and what
  // follows it between the same two parties waits behind it.
  using Delay = std::function<std::chrono::milliseconds(const Key&, std::size_t index)>;

  std::mutex mutex;
  std::map<Key, std::vector<std::size_t>> sizes;
  Mutation mutation;
  Drop drop;
  Delay delay;

  void attach(InMemoryNetwork& network) {
    network.set_interceptor([this](InMemoryNetwork::Delivery delivery) {
      UcTag tag;
      const std::size_t body_size = delivery.plaintext.size() - 32;
      std::copy(delivery.plaintext.begin() + static_cast<std::ptrdiff_t>(body_size), delivery.plaintext.end(),
                tag.bytes.begin());
      Bytes body(delivery.plaintext.begin(), delivery.plaintext.begin() + static_cast<std::ptrdiff_t>(body_size));
      const Key key{tag, delivery.from, delivery.to};
      InMemoryNetwork::Outcome outcome;
      {
        std::lock_guard lock(mutex);
        auto& list = sizes[key];
        const bool dropped = drop && drop(key, list.size());
        if (!dropped && mutation) mutation(key, list.size(), body);
        if (!dropped && delay) delivery.delay = delay(key, list.size());
        list.push_back(body.size());
        if (dropped) return outcome;
      }
      body.insert(body.end(), tag.bytes.begin(), tag.bytes.end());
      delivery.plaintext = std::move(body);
      outcome.deliveries.push_back(std::move(delivery));
      return outcome;
    });
  }

  std::vector<std::size_t> sizes_of(const UcTag& tag, PartyId from, PartyId to) {
    std::lock_guard lock(mutex);
    auto it = sizes.find(Key{tag, from, to});
    return it == sizes.end() ? std::vector<std::size_t>{} : it->second;
  }
};

// How a tapped run goes besides its parties: the tap, the outcomes that count as failures, a deadline and
// where the time each party ended goes.
struct TappedRun {
  WireTap* tap = nullptr;
  // A party whose outcome this calls a failure cuts the others off (their next receive fails), so that a
  // tampered run ends instead of leaving the honest parties waiting.
  std::function<bool(const std::string&)> failed;
  // Stands in for the relay socket's rolling deadline: when it passes, every receive still waiting fails.
  std::optional<std::chrono::milliseconds> deadline;
  // Receives the time at which each party ended, from the start of the run.
  std::map<PartyId, std::chrono::milliseconds>* settled = nullptr;
};

// Runs party(id, root) at every party of a fresh session over `ids` and returns their outcomes in party order.
inline std::vector<std::string> run_tapped(TestRuntime& rt, const std::vector<PartyId>& ids, PartyOutcome party,
                                           const TappedRun& how) {
  using Clock = std::chrono::steady_clock;
  LocalSession session = start_local_session(rt.executor(), ids);
  if (how.tap != nullptr) how.tap->attach(*session.network);
  auto network = session.network;
  const Clock::time_point start = Clock::now();
  auto times = std::make_shared<std::pair<std::mutex, std::map<PartyId, std::chrono::milliseconds>>>();
  PartyOutcome timed = [party, failed = how.failed, network, ids, start, times](
                           PartyId id, ExecutorHandle root) -> asio::awaitable<std::string> {
    std::string outcome = co_await party(id, std::move(root));
    {
      std::lock_guard lock(times->first);
      times->second[id] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    if (failed && failed(outcome)) {
      for (PartyId other : ids) {
        if (other != id) network->inject_receive_error(other, CommunicatorError::unknown_party(id));
      }
    }
    co_return outcome;
  };
  asio::steady_timer timer(rt.executor());
  if (how.deadline) {
    timer.expires_after(*how.deadline);
    timer.async_wait([network, ids, limit = *how.deadline](boost::system::error_code ec) {
      if (ec) return;
      for (PartyId p : ids) network->inject_receive_error(p, CommunicatorError::relay_receive_failed(WsError::timeout(limit)));
    });
  }
  auto outcomes = rt.run(each_party(rt.executor(), session, timed), std::chrono::seconds(120));
  timer.cancel();
  rt.end(session);
  if (how.settled != nullptr) {
    std::lock_guard lock(times->first);
    *how.settled = times->second;
  }
  return outcomes ? *outcomes : std::vector<std::string>{};
}

}  // namespace keldo::test
