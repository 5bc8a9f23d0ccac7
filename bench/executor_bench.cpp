// Throughput and latency of the message executor between parties of one process: every message goes from a
// handle through its party's routing loop, the in-memory network, the receiving party's routing loop and
// into the receiving handle.
//
// Throughput: every party sends a stream of messages to every other party at once and receives all of the
// others' streams. Latency: one party sends a timestamped message to all others and waits for every reply
// before the next; each receiver records the one-way time (same process, same clock).
//
// Usage: executor_bench [threads]   (default 4 runtime threads)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "session/tests/support/local_session.h"
#include "session/sub_session.h"

namespace asio = boost::asio;
using namespace keldo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int STREAM_MESSAGES = 20480;  // per sending party in the throughput run
constexpr int LATENCY_ROUNDS = 2000;

struct Payload {
  std::uint64_t sequence = 0;
  std::uint64_t sent_at_ns = 0;
  ByteArray<32> filler{};  // a body of 48 bytes, about the size of a scalar or a point message
  KELDO_FIELDS(sequence, sent_at_ns, filler)
};

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Sends STREAM_MESSAGES to all others, in windows small enough that no handle holds more than its 256 early
// messages (a window from each of the other senders may arrive before the slowest one's), and receives
// everyone else's stream. Returns the number of messages received.
asio::awaitable<std::uint64_t> stream_party(ExecutorHandle root) {
  ExecutorHandle h = derive_sub_executor(root, UcLabel::text("stream"));
  const std::size_t others = h.parties().size() - 1;
  constexpr int WINDOW = 32;
  std::uint64_t received = 0;
  for (int sent = 0; sent < STREAM_MESSAGES; sent += WINDOW) {
    for (int i = 0; i < WINDOW; ++i) {
      if (!h.broadcast_message(Payload{static_cast<std::uint64_t>(sent + i), 0, {}})) co_return received;
    }
    for (int i = 0; i < WINDOW; ++i) {
      auto round = h.receive_from_all<Payload>();
      for (std::size_t k = 0; k < others; ++k) {
        auto next = co_await round.next();
        if (!next) std::fprintf(stderr, "receive failed: %s\n", next.error().display().c_str());
        if (!next || !*next) co_return received;
        ++received;
      }
    }
  }
  co_return received;
}

// Party 1 pings all others; each replies. Receivers collect one-way times in nanoseconds.
asio::awaitable<std::vector<std::int64_t>> latency_party(ExecutorHandle root) {
  ExecutorHandle h = derive_sub_executor(root, UcLabel::text("latency"));
  std::vector<std::int64_t> samples;
  const bool leader = h.my_party_id() == PartyId{1};
  for (int r = 0; r < LATENCY_ROUNDS; ++r) {
    if (leader) {
      if (!h.broadcast_message(Payload{static_cast<std::uint64_t>(r), now_ns(), {}})) break;
      auto replies = h.receive_from_all<Payload>();
      for (;;) {
        auto next = co_await replies.next();
        if (!next || !*next) break;
        samples.push_back(static_cast<std::int64_t>(now_ns() - (*next)->value.sent_at_ns));
      }
    } else {
      auto ping = co_await h.receive_one<Payload>();
      if (!ping) break;
      samples.push_back(static_cast<std::int64_t>(now_ns() - ping->value.sent_at_ns));
      if (!h.send_message(PartyId{1}, Payload{ping->value.sequence, now_ns(), {}})) break;
    }
  }
  co_return samples;
}

template <class T>
std::vector<T> run_all(asio::io_context& io, LocalSession& session, asio::awaitable<T> (*party)(ExecutorHandle)) {
  std::vector<std::future<T>> futures;
  for (auto& p : session.parties) {
    auto promise = std::make_shared<std::promise<T>>();
    futures.push_back(promise->get_future());
    asio::co_spawn(io, party(std::move(p.root)), [promise](std::exception_ptr e, T value) {
      if (e) {
        promise->set_exception(e);
      } else {
        promise->set_value(std::move(value));
      }
    });
  }
  std::vector<T> out;
  for (auto& f : futures) out.push_back(f.get());
  return out;
}

asio::awaitable<bool> end_session(LocalSession& session) {
  co_await end_local_session(session);
  co_return true;
}

void bench(asio::io_context& io, std::uint16_t n) {
  {
    LocalSession session = start_local_session(io.get_executor(), n);
    const auto start = Clock::now();
    auto received = run_all(io, session, stream_party);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t total = 0;
    for (auto r : received) total += r;
    const std::uint64_t expected = std::uint64_t(n) * (n - 1) * STREAM_MESSAGES;
    std::printf("%u parties: %llu messages in %.3f s: %.0f messages/s%s\n", n, static_cast<unsigned long long>(total),
                seconds, static_cast<double>(total) / seconds, total == expected ? "" : " (INCOMPLETE)");
    asio::co_spawn(io, end_session(session), asio::use_future).get();
  }
  {
    LocalSession session = start_local_session(io.get_executor(), n);
    auto per_party = run_all(io, session, latency_party);
    std::vector<std::int64_t> one_way;
    for (std::size_t i = 1; i < per_party.size(); ++i) {
      one_way.insert(one_way.end(), per_party[i].begin(), per_party[i].end());
    }
    std::sort(one_way.begin(), one_way.end());
    auto pct = [&](double p) { return one_way.empty() ? 0.0 : one_way[std::size_t(p * (one_way.size() - 1))] / 1000.0; };
    std::printf("%u parties: one-way latency over %zu samples: median %.1f us, p90 %.1f us, p99 %.1f us\n", n,
                one_way.size(), pct(0.5), pct(0.9), pct(0.99));
    asio::co_spawn(io, end_session(session), asio::use_future).get();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  std::printf("executor_bench: %d runtime threads, %d messages per sender, %d latency rounds\n", threads,
              STREAM_MESSAGES, LATENCY_ROUNDS);
  bench(io, 2);
  bench(io, 8);
  guard.reset();
  for (auto& t : pool) t.join();
  return 0;
}
