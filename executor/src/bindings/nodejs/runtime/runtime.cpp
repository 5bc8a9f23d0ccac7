#include "executor/src/bindings/nodejs/runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <pthread.h>

#include "core/dit.h"
#include "core/stack_wipe.h"
#include "session/parallel.h"
#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

namespace keldo::bindings::nodejs {
namespace {

void report_task_failure(const char* what) {
  std::fprintf(stderr, "keldo: an operation task stopped with an internal failure: %s\n", what);
  std::fflush(stderr);
}

void report_exception(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    report_task_failure(e.what());
  } catch (...) {
    report_task_failure("an exception that is not a std::exception");
  }
}

void wipe_below(std::size_t bytes) {
  if (bytes != 0) wipe_stack_below(bytes);
}

// A worker runs the io_context until it is stopped, one handler at a time: when a handler returns (a step
// of an operation's coroutine, a piece of a batch), the stack it used is cleared, so that what the step
// computed (nonces, shares, keys) is not left below the stack pointer while the worker waits or runs another
// operation. A handler that throws outside any task (which our code never posts) must not end the process
// either: the failure is reported and the worker goes back to work.
void run_worker(boost::asio::io_context& io, std::size_t wipe) {
  for (;;) {
    try {
      while (io.run_one() != 0) wipe_below(wipe);
      return;
    } catch (...) {
      wipe_below(wipe);
      report_exception(std::current_exception());
    }
  }
}

// Thread attributes with a stack of `size` bytes, rounded up to whole pages (macOS refuses anything else)
// and to at least the system's least.
class StackAttributes {
 public:
  explicit StackAttributes(std::size_t size) {
    check(pthread_attr_init(&attributes_), "pthread_attr_init");
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = std::max(size, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    size = (size + page - 1) / page * page;
    const int status = pthread_attr_setstacksize(&attributes_, size);
    if (status != 0) {
      pthread_attr_destroy(&attributes_);
      check(status, "pthread_attr_setstacksize");
    }
  }
  ~StackAttributes() { pthread_attr_destroy(&attributes_); }
  StackAttributes(const StackAttributes&) = delete;
  StackAttributes& operator=(const StackAttributes&) = delete;
  const pthread_attr_t* get() const { return &attributes_; }

  static void check(int status, const char* what) {
    if (status != 0) throw std::system_error(status, std::generic_category(), what);
  }

 private:
  pthread_attr_t attributes_;
};

// Signals belong to the JavaScript host's threads: the workers start with all of them blocked.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~BlockSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

}  // namespace

Result<std::size_t, RuntimeBuildError> worker_count(std::optional<std::string_view> variable,
                                                    std::size_t available) {
  if (!variable) return available == 0 ? 1 : available;
  const std::string_view text = *variable;
  const auto refuse = [&] {
    return fail(RuntimeBuildError{std::string(WORKER_THREADS_VARIABLE) + " must be a number of threads of at least 1, found \"" +
                                  std::string(text) + "\""});
  };
  std::size_t count = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return refuse();
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size() || count == 0) return refuse();
  return count;
}

std::size_t available_processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#elif defined(__APPLE__)
  // macOS binds no process to a set of processors: those online are the ones it runs on.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::size_t>(online);
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

void* Runtime::worker_main(void* lane) {
  auto& l = *static_cast<Lane*>(lane);
  dit::enable_for_thread();  // the workers run nothing but the module's own code
  run_worker(l.io, l.stack_wipe);
  return nullptr;
}

Runtime::Runtime(std::size_t workers, std::size_t stack_size, std::size_t stack_wipe) {
  try {
    const StackAttributes attributes(stack_size);
    const BlockSignals blocked;
    lanes_.reserve(workers);
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      Lane& lane = *lanes_.emplace_back(std::make_unique<Lane>());
      lane.stack_wipe = stack_wipe;
      pthread_t thread;
      StackAttributes::check(pthread_create(&thread, attributes.get(), worker_main, &lane), "pthread_create");
      threads_.push_back(thread);
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
}

Runtime::~Runtime() { stop_and_join(); }

boost::asio::any_io_executor Runtime::executor() {
  const std::size_t lane = next_lane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size();
  return lanes_[lane]->io.get_executor();
}

std::vector<boost::asio::any_io_executor> Runtime::lane_executors() const {
  std::vector<boost::asio::any_io_executor> out;
  for (const auto& lane : lanes_) out.emplace_back(lane->io.get_executor());
  return out;
}

void Runtime::stop_and_join() {
  for (auto& lane : lanes_) {
    lane->work.reset();
    lane->io.stop();
  }
  for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
}

namespace {
std::atomic<Runtime*> built_runtime{nullptr};
std::mutex building_runtime;
}  // namespace

bool global_runtime_built() { return built_runtime.load(std::memory_order_acquire) != nullptr; }

Result<Runtime*, RuntimeBuildError> global_runtime() {
  if (Runtime* runtime = built_runtime.load(std::memory_order_acquire)) return runtime;
  const std::lock_guard lock(building_runtime);
  if (Runtime* runtime = built_runtime.load(std::memory_order_relaxed)) return runtime;

  const char* variable = std::getenv(WORKER_THREADS_VARIABLE);
  const auto workers =
      worker_count(variable ? std::optional<std::string_view>(variable) : std::nullopt, available_processors());
  if (!workers) return fail(workers.error());
  try {
    // Never deleted: tasks may still run while the process exits.
    auto* runtime = new Runtime(*workers);
    set_batch_executors(runtime->lane_executors());
    built_runtime.store(runtime, std::memory_order_release);
    return runtime;
  } catch (const std::exception& e) {
    return fail(RuntimeBuildError{std::string("the worker threads could not be started: ") + e.what()});
  }
}

void spawn_detached(Runtime& runtime, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(runtime.executor(), std::move(task), [](std::exception_ptr failure) {
    if (failure) report_exception(failure);
  });
}

}  // namespace keldo::bindings::nodejs
