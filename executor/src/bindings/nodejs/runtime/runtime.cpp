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
#include <condition_variable>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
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

// Which operation a worker's stack below its loop holds the residue of: CLEAR right after a clearing, SHARED
// after a handler that no one operation owns (a batch helper, whose work belongs to whichever operation queued
// it, or something posted to the lane itself), else the operation of the last handler run.
constexpr std::uint64_t CLEAR = 0;
constexpr std::uint64_t SHARED = 1;
std::atomic<std::uint64_t> next_operation{SHARED + 1};

thread_local std::uint64_t stack_holds = CLEAR;
// How much a worker clears (0 on any other thread, and on workers that tests run without the clearing).
thread_local std::size_t thread_wipe = 0;
// Handlers run inside another one's (dispatched in place), and handlers begun: the worker loop tells from the
// latter whether an item of its queue ran any marked handler at all.
thread_local unsigned turn_depth = 0;
thread_local std::uint64_t turns_begun = 0;
// The runtime whose worker this thread is (null on any other thread).
thread_local const void* worker_of = nullptr;

bool other_residue(std::uint64_t held, std::uint64_t operation) {
  return held != CLEAR && (held != operation || operation == SHARED);
}

// One marked handler's run. Before it, what another operation's handlers left below is cleared; after a run
// inside another handler's, what this one left is cleared for the outer one.
class Turn {
 public:
  explicit Turn(std::uint64_t operation) : before_(stack_holds), operation_(operation), nested_(turn_depth != 0) {
    if (other_residue(before_, operation_)) wipe_below(thread_wipe);
    stack_holds = operation_;
    ++turn_depth;
    ++turns_begun;
  }
  ~Turn() {
    --turn_depth;
    if (nested_ && other_residue(operation_, before_)) {
      wipe_below(thread_wipe);
      stack_holds = before_;
    }
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::uint64_t before_;
  std::uint64_t operation_;
  bool nested_;
};

template <class Function>
struct Marked {
  std::uint64_t operation;
  Function function;
  void operator()() {
    const Turn turn(operation);
    function();
  }
};

// A lane's executor whose handlers are marked as one operation's (or as SHARED). Everything an operation
// spawns inherits it with the coroutine's executor: its inner tasks, strands over it, its sockets' and timers'
// completions. Two of them on one lane compare equal, whatever they mark: they run handlers on the same thread,
// and the batches tell a coroutine's own lane by comparing (session/parallel.h).
template <class Inner>
class MarkingExecutor {
 public:
  MarkingExecutor(Inner inner, std::uint64_t operation) noexcept : inner_(std::move(inner)), operation_(operation) {}

  template <class Property>
  auto query(const Property& property) const noexcept
      -> decltype(boost::asio::query(std::declval<const Inner&>(), property)) {
    return boost::asio::query(inner_, property);
  }
  template <class Property>
  auto require(const Property& property) const noexcept
      -> MarkingExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), property))>> {
    return {boost::asio::require(inner_, property), operation_};
  }
  template <class Property>
  auto prefer(const Property& property) const noexcept
      -> MarkingExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), property))>> {
    return {boost::asio::prefer(inner_, property), operation_};
  }
  template <class Function>
  void execute(Function&& function) const {
    inner_.execute(Marked<std::decay_t<Function>>{operation_, std::forward<Function>(function)});
  }
  friend bool operator==(const MarkingExecutor& a, const MarkingExecutor& b) noexcept { return a.inner_ == b.inner_; }
  friend bool operator!=(const MarkingExecutor& a, const MarkingExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  std::uint64_t operation_;
};

boost::asio::any_io_executor marking(boost::asio::io_context& io, std::uint64_t operation) {
  return MarkingExecutor<boost::asio::io_context::executor_type>(io.get_executor(), operation);
}

// A worker runs the io_context until it is stopped. Its stack below the loop never carries one operation's
// residue into another's handler: a handler of another operation than the last one (or of none) clears it
// first (Turn), so that a busy lane, which runs several operations' handlers back to back, hands none of them
// what another computed (nonces, shares, keys). A run of one operation's handlers clears nothing between them:
// clearing 128 KiB (1.4 us) after each of a signing's steps, a few hundred nanoseconds each, cost it 8%.
// Each time it is about to wait for more work (nothing left to run), the worker also clears the stack and its
// vector registers, so that nothing is left there or in a register while it waits: a parked thread's
// registers are saved where a core dump or a debugger reads them. The whole 128 KiB is cleared: finding the
// depth the handlers reached by reading the region for written pages took 6 us, four times the clearing.
// A handler that throws outside any task (which our code never posts) must not end the process either: the
// failure is reported and the worker goes back to work.
void run_worker(boost::asio::io_context& io, std::size_t wipe) {
  thread_wipe = wipe;
  const auto run = [&](auto step) {
    const std::uint64_t begun = turns_begun;
    const std::size_t ran = step();
    // An item that ran no marked handler ran code that no operation claims.
    if (ran != 0 && turns_begun == begun) stack_holds = SHARED;
    return ran;
  };
  for (;;) {
    try {
      for (;;) {
        wipe_below(wipe);
        stack_holds = CLEAR;
        if (run([&] { return io.run_one(); }) == 0) return;
        while (run([&] { return io.poll_one(); }) != 0) {
        }
      }
    } catch (...) {
      report_exception(std::current_exception());
    }
  }
}

// The new thread starts with a copy of its creator's registers, and keeps those its own code does not
// overwrite (the vector registers, mostly) for as long as it lives. The workers are started by the JavaScript
// thread right after it read the first call's arguments (a share, a key pair): the vector registers and the
// general ones a callee keeps are cleared first. Those are saved here on the creator's own stack.
[[gnu::noinline]] int create_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                                    void* argument) {
  clear_vector_registers();
#if defined(__x86_64__)
  __asm__ __volatile__("xor %%ebx, %%ebx\n\txor %%r12d, %%r12d\n\txor %%r13d, %%r13d\n\t"
                       "xor %%r14d, %%r14d\n\txor %%r15d, %%r15d" ::
                           : "rbx", "r12", "r13", "r14", "r15");
#elif defined(__aarch64__)
  __asm__ __volatile__("mov x19, xzr\n\tmov x20, xzr\n\tmov x21, xzr\n\tmov x22, xzr\n\tmov x23, xzr\n\t"
                       "mov x24, xzr\n\tmov x25, xzr\n\tmov x26, xzr\n\tmov x27, xzr\n\tmov x28, xzr\n\t"
                       "movi d8, #0\n\tmovi d9, #0\n\tmovi d10, #0\n\tmovi d11, #0\n\t"
                       "movi d12, #0\n\tmovi d13, #0\n\tmovi d14, #0\n\tmovi d15, #0" ::
                           : "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "d8", "d9",
                             "d10", "d11", "d12", "d13", "d14", "d15");
#endif
  return pthread_create(thread, attributes, start, argument);
}

// Asio starts a lane's resolver thread (which runs the system's resolver) at the lane's first name lookup,
// from the thread that asks: a worker, in the middle of an operation that has just derived its share. Asked
// here, as the lane's first handler, the resolver thread is born from the worker's first state, before any
// operation has run on it. The address is a literal, so nothing is asked of the system.
void start_resolver_thread(boost::asio::io_context& io) {
  using tcp = boost::asio::ip::tcp;
  tcp::resolver resolver(io);
  resolver.async_resolve("127.0.0.1", "0", tcp::resolver::numeric_host | tcp::resolver::numeric_service,
                         [](const boost::system::error_code&, const tcp::resolver::results_type&) {});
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
  if (!variable) return std::clamp<std::size_t>(available, 1, MAX_WORKER_THREADS);
  const std::string_view text = *variable;
  const auto refuse = [&] {
    return fail(RuntimeBuildError{std::string(WORKER_THREADS_VARIABLE) + " must be a number of threads of at least 1, found \"" +
                                  std::string(text) + "\""});
  };
  std::size_t count = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return refuse();
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size() || count == 0) return refuse();
  if (count > MAX_WORKER_THREADS) {
    return fail(RuntimeBuildError{std::string(WORKER_THREADS_VARIABLE) + " must be at most " +
                                  std::to_string(MAX_WORKER_THREADS) + " threads, found \"" + std::string(text) +
                                  "\""});
  }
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
  worker_of = l.runtime;
  run_worker(l.io, l.stack_wipe);
  if (l.runtime->quiescing_.load(std::memory_order_acquire)) l.runtime->park();
  return nullptr;
}

void Runtime::park() {
  std::unique_lock lock(parking_);
  ++parked_;
  parked_changed_.notify_all();
  parked_changed_.wait(lock, [&] { return released_; });
}

bool Runtime::quiesce(std::chrono::milliseconds bound) {
  std::unique_lock lock(parking_);
  // The start is taken with the flag, under the lock, so that a call racing the first waits from the same one.
  if (!quiescing_.load(std::memory_order_relaxed)) {
    quiesce_began_ = std::chrono::steady_clock::now();
    quiescing_.store(true, std::memory_order_release);
    for (auto& lane : lanes_) lane->io.stop();
  }
  if (worker_of == this) return false;
  return parked_changed_.wait_until(lock, quiesce_began_ + bound, [&] { return parked_ == threads_.size(); });
}

Runtime::Runtime(std::size_t workers, std::size_t stack_size, std::size_t stack_wipe) {
  try {
    const StackAttributes attributes(stack_size);
    const BlockSignals blocked;
    lanes_.reserve(workers);
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      Lane& lane = *lanes_.emplace_back(std::make_unique<Lane>());
      lane.runtime = this;
      lane.stack_wipe = stack_wipe;
      pthread_t thread;
      StackAttributes::check(create_thread(&thread, attributes.get(), worker_main, &lane), "pthread_create");
      threads_.push_back(thread);
    }
    // Every thread exists once the runtime does: the constructor waits for each lane's resolver thread, and
    // fails when one cannot be started (Asio would start it at the lane's first lookup instead, in the middle
    // of an operation).
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    std::string failure;
    for (auto& lane : lanes_) {
      boost::asio::post(lane->io, [&, &io = lane->io] {
        std::string failed;
        try {
          start_resolver_thread(io);
        } catch (const std::exception& e) {
          failed = e.what();
        } catch (...) {
          failed = "an exception that is not a std::exception";
        }
        const std::lock_guard lock(mutex);
        if (!failed.empty() && failure.empty()) failure = "a resolver thread: " + failed;
        ++started;
        changed.notify_one();
      });
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started == lanes_.size(); });
    if (!failure.empty()) throw std::runtime_error(failure);
  } catch (...) {
    stop_and_join();
    throw;
  }
}

Runtime::~Runtime() {
  {
    const std::lock_guard lock(parking_);
    released_ = true;
  }
  parked_changed_.notify_all();
  stop_and_join();
}

boost::asio::any_io_executor Runtime::executor() {
  const std::size_t lane = next_lane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size();
  return marking(lanes_[lane]->io, next_operation.fetch_add(1, std::memory_order_relaxed));
}

std::vector<boost::asio::any_io_executor> Runtime::lane_executors() const {
  std::vector<boost::asio::any_io_executor> out;
  for (const auto& lane : lanes_) out.push_back(marking(lane->io, SHARED));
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

void quiesce_global_runtime() {
  if (Runtime* runtime = built_runtime.load(std::memory_order_acquire)) runtime->quiesce();
}

Result<Runtime*, RuntimeBuildError> global_runtime() {
  if (Runtime* runtime = built_runtime.load(std::memory_order_acquire)) return runtime;
  const std::lock_guard lock(building_runtime);
  if (Runtime* runtime = built_runtime.load(std::memory_order_relaxed)) return runtime;

  const char* variable = std::getenv(WORKER_THREADS_VARIABLE);
  const auto workers =
      worker_count(variable ? std::optional<std::string_view>(variable) : std::nullopt, available_processors());
  if (!workers) return fail(workers.error());
  try {
    // Never deleted: its threads are parked, not joined, at the process's end.
    auto* runtime = new Runtime(*workers);
    set_batch_executors(runtime->lane_executors());
    built_runtime.store(runtime, std::memory_order_release);
    // The safety net for the exits that call no 'exit' listener. Registered after the module's static objects
    // were built, so it runs before their destructors; a failure to register leaves the listeners alone.
    static_cast<void>(std::atexit(&quiesce_global_runtime));
    return runtime;
  } catch (const std::exception& e) {
    return fail(RuntimeBuildError{std::string("the runtime's threads could not be started: ") + e.what()});
  }
}

void spawn_detached(Runtime& runtime, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(runtime.executor(), std::move(task), [](std::exception_ptr failure) {
    if (failure) report_exception(failure);
  });
}

void spawn_detached(boost::asio::any_io_executor lane, boost::asio::awaitable<void> task,
                    std::shared_ptr<boost::asio::cancellation_signal> cancel) {
  const boost::asio::cancellation_slot slot = cancel->slot();
  // The handler holds the signal until the task has ended.
  boost::asio::co_spawn(std::move(lane), std::move(task),
                        boost::asio::bind_cancellation_slot(slot, [cancel = std::move(cancel)](std::exception_ptr failure) {
                          if (failure) report_exception(failure);
                        }));
}

}  // namespace keldo::bindings::nodejs
