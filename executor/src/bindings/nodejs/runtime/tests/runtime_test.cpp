#include "executor/src/bindings/nodejs/runtime/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/panic.h"
#include "session/parallel.h"
#if defined(__linux__)
#include <sched.h>
#endif

namespace keldo::bindings::nodejs {
namespace {

namespace asio = boost::asio;

TEST(WorkerCount, FromTheVariableOrTheProcessors) {
  EXPECT_EQ(worker_count(std::nullopt, 6), 6u);
  EXPECT_EQ(worker_count(std::nullopt, 0), 1u);
  EXPECT_EQ(worker_count("1", 6), 1u);
  EXPECT_EQ(worker_count("12", 6), 12u);
  EXPECT_EQ(worker_count("007", 6), 7u);

  for (const char* refused : {"0", "00", "", "abc", "4x", "-1", "+4", " 4", "4 ", "1.5", "0x10",
                              "99999999999999999999999"}) {
    const auto count = worker_count(refused, 6);
    ASSERT_FALSE(count.has_value()) << refused;
    EXPECT_EQ(count.error().display(), std::string("KELDO_WORKER_THREADS must be a number of threads of at least 1, found \"") +
                                           refused + "\"");
  }
}

// Past MAX_WORKER_THREADS the variable is refused with a text of its own; unset, a larger machine gets that many.
TEST(WorkerCount, HasAnUpperBound) {
  EXPECT_EQ(MAX_WORKER_THREADS, 256u);
  EXPECT_EQ(worker_count("256", 6), 256u);
  EXPECT_EQ(worker_count(std::nullopt, 384), 256u);
  for (const char* refused : {"257", "1024", "0000257"}) {
    const auto count = worker_count(refused, 6);
    ASSERT_FALSE(count.has_value()) << refused;
    EXPECT_EQ(count.error().display(),
              std::string("KELDO_WORKER_THREADS must be at most 256 threads, found \"") + refused + "\"");
  }
}

TEST(WorkerCount, AvailableProcessorsIsPositive) { EXPECT_GE(available_processors(), 1u); }

#if defined(__linux__)
// A process held to some processors (taskset, a container's CPU set) counts those, not the machine's.
TEST(WorkerCount, AvailableProcessorsFollowTheAffinity) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  std::size_t counted = 0;
  // On a thread of its own, so that the rest of the tests keep their processors.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) counted = available_processors();
  }).join();
  EXPECT_EQ(counted, 1u);
}
#endif

template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Stands for what an operation task owns (its settle side above all): released exactly once.
struct Owned {
  explicit Owned(std::atomic<int>& released) : released(released) {}
  ~Owned() { ++released; }
  std::atomic<int>& released;
};

asio::awaitable<void> failing_task(std::unique_ptr<Owned> owned, int how) {
  // Suspend once so that the failure happens inside the running coroutine, on a worker.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (how == 0) panic("Bug!");
  if (how == 1) throw std::runtime_error("something else");
  throw 42;
}

asio::awaitable<void> finishing_task(std::unique_ptr<Owned> owned, std::atomic<bool>& done) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  done = true;
}

TEST(Runtime, AFailingTaskReleasesWhatItOwnsAndTheRuntimeGoesOn) {
  std::atomic<int> released{0};
  std::atomic<bool> done{false};
  std::string report;
  {
    Runtime runtime(1);  // one worker: the tasks run and end in the order spawned
    testing::internal::CaptureStderr();
    for (int how = 0; how < 3; ++how) spawn_detached(runtime, failing_task(std::make_unique<Owned>(released), how));
    spawn_detached(runtime, finishing_task(std::make_unique<Owned>(released), done));
    ASSERT_TRUE(eventually([&] { return done.load() && released.load() == 4; }));
  }
  report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("internal failure: Bug!"), std::string::npos) << report;
  EXPECT_NE(report.find("internal failure: something else"), std::string::npos) << report;
  EXPECT_NE(report.find("not a std::exception"), std::string::npos) << report;
}

asio::awaitable<void> note_thread(std::mutex& m, std::set<std::thread::id>& ids, std::atomic<int>& finished) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    const std::lock_guard lock(m);
    ids.insert(std::this_thread::get_id());
  }
  ++finished;
}

TEST(Runtime, RunsTasksOnItsWorkers) {
  Runtime runtime(3);
  EXPECT_EQ(runtime.worker_count(), 3u);
  std::mutex m;
  std::set<std::thread::id> ids;
  std::atomic<int> finished{0};
  for (int i = 0; i < 12; ++i) spawn_detached(runtime, note_thread(m, ids, finished));
  ASSERT_TRUE(eventually([&] { return finished.load() == 12; }));
  const std::lock_guard lock(m);
  EXPECT_GT(ids.size(), 1u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

// quiesce() waits for the handler a worker runs to end, and after it nothing more runs on any lane; a second
// call finds the workers parked. The destructor still joins them.
TEST(Runtime, QuiesceWaitsForTheRunningHandlerAndNothingRunsAfterIt) {
  Runtime runtime(3);
  const auto lanes = runtime.lane_executors();
  std::atomic<bool> began{false};
  std::atomic<bool> ended{false};
  std::atomic<int> later{0};
  asio::post(lanes[1], [&] {
    began = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ended = true;
    // Queued from inside a handler: the lane is stopped before this could run.
    asio::post(lanes[1], [&] { ++later; });
  });
  ASSERT_TRUE(eventually([&] { return began.load(); }));
  EXPECT_TRUE(runtime.quiesce());
  EXPECT_TRUE(ended.load());
  for (const auto& lane : lanes) asio::post(lane, [&] { ++later; });
  std::atomic<bool> task_ran{false};
  spawn_detached(runtime, finishing_task(nullptr, task_ran));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(later.load(), 0);
  EXPECT_FALSE(task_ran.load());
  EXPECT_TRUE(runtime.quiesce(std::chrono::milliseconds(0)));
}

// A handler longer than the bound: quiesce() gives up waiting and says so; the worker parks once it is done.
TEST(Runtime, QuiesceWaitsNoLongerThanItsBound) {
  Runtime runtime(2);
  std::atomic<bool> began{false};
  asio::post(runtime.lane_executors()[0], [&] {
    began = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  ASSERT_TRUE(eventually([&] { return began.load(); }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime.quiesce(std::chrono::milliseconds(50)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  EXPECT_TRUE(runtime.quiesce());
}

// The bound counts from the first call: a second (the atexit() net after the 'exit' listener) waits only for
// what is left of it, so that one exit with a worker held in a handler waits once, not once per call.
TEST(Runtime, QuiesceBoundCountsFromTheFirstCall) {
  Runtime runtime(2);
  std::atomic<bool> began{false};
  std::atomic<bool> release{false};
  asio::post(runtime.lane_executors()[0], [&] {
    began = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(eventually([&] { return began.load(); }));
  constexpr std::chrono::milliseconds bound(1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runtime.quiesce(bound));
  EXPECT_FALSE(runtime.quiesce(bound));
  // Two calls that each waited their whole bound take twice it; half a bound is the margin for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound + bound / 2);
  release = true;
  EXPECT_TRUE(runtime.quiesce(std::chrono::minutes(1)));
}

// A worker cannot wait for itself: its call stops the lanes and returns at once.
TEST(Runtime, QuiesceFromAWorkerReturnsAtOnce) {
  Runtime runtime(2);
  std::atomic<int> answer{-1};
  asio::post(runtime.lane_executors()[0], [&] { answer = runtime.quiesce() ? 1 : 0; });
  ASSERT_TRUE(eventually([&] { return answer.load() != -1; }));
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(runtime.quiesce());
}

#if defined(__GLIBC__)
// While it lives, a thread started without attributes asks for more stack than any machine has: the resolver
// threads (Asio starts them so) cannot start, the workers (started with their own size) can.
class DefaultThreadsCannotStart {
 public:
  DefaultThreadsCannotStart() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    applied_ = pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~DefaultThreadsCannotStart() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  DefaultThreadsCannotStart(const DefaultThreadsCannotStart&) = delete;
  DefaultThreadsCannotStart& operator=(const DefaultThreadsCannotStart&) = delete;
  bool applied() const { return applied_; }

 private:
  pthread_attr_t saved_;
  bool applied_ = false;
};
#endif

// The only test that touches the process-wide runtime.
TEST(GlobalRuntime, AFailedBuildIsRetriedAndOneRuntimeIsBuilt) {
  EXPECT_FALSE(global_runtime_built());

#if defined(__GLIBC__)
  // The runtime exists with all its threads or not at all. Not under qemu-user, which maps a thread's stack for
  // the guest page by page: the refused 64 TiB stack would take it minutes. The same code runs on x86-64, and
  // under the sanitizers.
  const char* emulator = std::getenv("KELDO_TEST_EMULATOR");
  ::setenv(WORKER_THREADS_VARIABLE, "2", 1);
  if (emulator == nullptr || *emulator == '\0') {
    const DefaultThreadsCannotStart refused;
    ASSERT_TRUE(refused.applied());
    const auto without_resolvers = global_runtime();
    ASSERT_FALSE(without_resolvers.has_value());
    const std::string& text = without_resolvers.error().display();
    EXPECT_EQ(text.rfind("the runtime's threads could not be started: a resolver thread: ", 0), 0u) << text;
  }
  EXPECT_FALSE(global_runtime_built());
#endif

  ::setenv(WORKER_THREADS_VARIABLE, "0", 1);
  auto first = global_runtime();
  ASSERT_FALSE(first.has_value());
  EXPECT_NE(first.error().display().find("found \"0\""), std::string::npos);
  ::setenv(WORKER_THREADS_VARIABLE, "many", 1);
  EXPECT_FALSE(global_runtime().has_value());
  EXPECT_FALSE(global_runtime_built());

  ::setenv(WORKER_THREADS_VARIABLE, "2", 1);
  std::vector<std::thread> callers;
  std::mutex m;
  std::set<Runtime*> seen;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      auto runtime = global_runtime();
      ASSERT_TRUE(runtime.has_value());
      const std::lock_guard lock(m);
      seen.insert(*runtime);
    });
  }
  for (auto& t : callers) t.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ((*seen.begin())->worker_count(), 2u);
  EXPECT_TRUE(global_runtime_built());

  // Built once: the variable is not read again.
  ::setenv(WORKER_THREADS_VARIABLE, "0", 1);
  EXPECT_EQ(global_runtime().value(), *seen.begin());
  ::unsetenv(WORKER_THREADS_VARIABLE);
}

// An operation stays on its lane's one thread from wake-up to wake-up, while its batches spread over the
// other lanes of the process-wide runtime. (Runs after the test above when the whole file runs at once.)
asio::awaitable<void> batch_task(std::thread::id& before, std::thread::id& after, std::set<std::thread::id>& pieces,
                                 std::atomic<bool>& done) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  before = std::this_thread::get_id();
  std::mutex m;
  co_await parallel_for(64, std::chrono::milliseconds(1), [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::lock_guard lock(m);
    pieces.insert(std::this_thread::get_id());
  });
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  after = std::this_thread::get_id();
  done = true;
}

TEST(GlobalRuntime, AnOperationKeepsItsLaneAndSpreadsItsBatches) {
  ::setenv(WORKER_THREADS_VARIABLE, "4", 1);
  auto runtime = global_runtime();
  ::unsetenv(WORKER_THREADS_VARIABLE);
  ASSERT_TRUE(runtime.has_value());
  std::thread::id before, after;
  std::set<std::thread::id> pieces;
  std::atomic<bool> done{false};
  spawn_detached(**runtime, batch_task(before, after, pieces, done));
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(before, after);
  EXPECT_GT(pieces.size(), 1u);
}

}  // namespace
}  // namespace keldo::bindings::nodejs
