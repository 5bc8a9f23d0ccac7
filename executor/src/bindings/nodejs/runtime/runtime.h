#pragma once
// The one asynchronous runtime of the process, shared by every JavaScript environment that loads the add-on:
// a set of lanes, each an Asio io_context driven by one worker thread, with the resolver thread Asio keeps for
// the lane's name lookups. Operation tasks are coroutines spawned
// on the lanes in turn and detached: each operation runs on its lane's one thread (one thread of control, so
// its coroutines never hop between threads at a wake-up), and its CPU-heavy batches are spread over all the
// lanes on purpose (session/parallel.h). It is built on the first task-backed call (never at load, never by a local export) under a guard
// that leaves it unbuilt when the build fails, so that a later call tries again; once built it lives as long
// as the process. Nothing here knows Node-API.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/result.h"
#include "core/stack_wipe.h"

namespace keldo::bindings::nodejs {

// Sets the number of worker threads; unset, there is one per processor available to the process, at most
// MAX_WORKER_THREADS.
inline constexpr const char* WORKER_THREADS_VARIABLE = "KELDO_WORKER_THREADS";

// The most workers the runtime starts (each brings a resolver thread: twice as many threads). A larger value
// of the variable is refused; a machine with more processors gets this many. Past the cores, more workers add
// threads and the time the first call waits for them to start (1,024 took 1-2 s), not speed.
inline constexpr std::size_t MAX_WORKER_THREADS = 256;

// How long quiesce() waits for the workers to leave the handlers they run, counted from its first call: the
// whole of an exit, whichever of its paths call it. The longest handler of a lane is one step of an operation
// between two waits, or one call of a batch: milliseconds, on a loaded 2-core machine or under the sanitizers
// tens of them.
inline constexpr std::chrono::milliseconds QUIESCE_BOUND{2000};

// The stack of each worker thread, the same on every platform, where a thread's default differs (8 MiB from
// glibc under the usual limit, 512 KiB on macOS, which has no stack probes: a frame larger than the guard
// page writes past it). Operations reach less than 64 KiB deep (tests/worker_stack_test.cpp measures key
// generation and signing on the workers and fails past a quarter of this).
inline constexpr std::size_t WORKER_STACK_SIZE = std::size_t{1} << 20;

struct RuntimeBuildError {
  std::string reason;
  const std::string& display() const { return reason; }
};

// The worker count for the variable's value (nullopt when it is unset): a decimal number of at least 1,
// digits only; anything else (0, empty, signs, spaces, a value beyond the machine's size) is refused, and so is
// a number above MAX_WORKER_THREADS, with a text of its own. Unset, the processors, from 1 to MAX_WORKER_THREADS.
Result<std::size_t, RuntimeBuildError> worker_count(std::optional<std::string_view> variable,
                                                    std::size_t available_processors);

// Processors this process may run on, at least 1: its CPU affinity on Linux, the processors online on macOS.
std::size_t available_processors();

class Runtime {
 public:
  // Starts the workers, each with a stack of `stack_size` bytes (rounded up to whole pages), and each lane's
  // resolver thread; throws (std::system_error for a worker, std::runtime_error for a resolver thread) when a
  // thread cannot be started, after stopping and joining those already started. A worker clears `stack_wipe`
  // bytes of its stack (core/stack_wipe.h) and its vector registers before it runs a handler of another
  // operation than the last one it ran (a handler of a lane's executor belongs to none: it is always another),
  // and each time it is about to wait for more work; only tests that measure the depth that operations reach,
  // or show what is left without the clearing, pass 0.
  explicit Runtime(std::size_t workers, std::size_t stack_size = WORKER_STACK_SIZE,
                   std::size_t stack_wipe = STACK_WIPE_BYTES);
  // Stops and joins the workers (parked ones too). The process-wide runtime is never destroyed; tests make
  // their own.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // An executor of the next lane in turn, for one operation: what runs through it (and through everything
  // that takes its executor from a coroutine spawned on it) counts as that operation's for the clearing.
  boost::asio::any_io_executor executor();
  std::size_t worker_count() const { return threads_.size(); }
  // Every lane's executor, in order, for work that is no one operation's (the batches' helpers). It compares
  // equal to every operation's executor on the same lane.
  std::vector<boost::asio::any_io_executor> lane_executors() const;

  // Brings the runtime to rest for the process's end: every lane stops, and each worker, once out of the
  // handler it runs, parks for good (it never returns into code that runs thread-exit destructors while the
  // process exits). Waits for every worker to park until `bound` after the first call, the one that stopped
  // the lanes: a later call (the atexit() net after the 'exit' listener) waits only for what is left of it, so
  // that one exit never waits twice. True when all parked. After it no handler runs: no operation progresses
  // and no frame is sent, and the peers end with an error when the connection drops at the process's end.
  // Idempotent; any thread but a worker's (a worker's call stops the lanes and returns at once: it cannot
  // wait for itself).
  bool quiesce(std::chrono::milliseconds bound = QUIESCE_BOUND);

 private:
  struct Lane {
    Runtime* runtime = nullptr;
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::size_t stack_wipe = 0;
  };
  static void* worker_main(void* lane);
  void park();
  void stop_and_join();

  // The parking: set once by quiesce(); the parked workers wait on `parked_changed_` until the destructor lets them
  // go (the process-wide runtime's never do).
  std::atomic<bool> quiescing_{false};
  std::mutex parking_;
  std::chrono::steady_clock::time_point quiesce_began_;  // under parking_, set with quiescing_
  std::condition_variable parked_changed_;
  std::size_t parked_ = 0;  // under parking_
  bool released_ = false;   // under parking_

  std::vector<std::unique_ptr<Lane>> lanes_;
  // POSIX threads rather than std::thread, which cannot be given a stack size.
  std::vector<pthread_t> threads_;
  std::atomic<std::size_t> next_lane_{0};
};

// The process-wide runtime, built on first use with the worker count of WORKER_THREADS_VARIABLE. Exactly
// one caller builds it; callers arriving meanwhile (other environments' threads) wait for the outcome.
Result<Runtime*, RuntimeBuildError> global_runtime();

// Whether the process-wide runtime exists (module load and local exports build none).
bool global_runtime_built();

// Quiesces the process-wide runtime, if it is built (Runtime::quiesce), for the process's end. The first time
// the runtime is built it also registers this with atexit(), a safety net for the exits that run no 'exit'
// listener of the process object (process.reallyExit, a listener removed); the module's own listener calls it
// first (module.cpp says which exits go which way).
void quiesce_global_runtime();

// Spawns a task on the next lane (one thread of control per operation) and drops its join handle:
// nobody awaits it and nothing cancels it. An exception escaping the task (a Panic or anything else) ends
// that task alone: its frame, and everything the task owns, is released, and the failure is reported on the
// standard error stream. The process goes on.
void spawn_detached(Runtime& runtime, boost::asio::awaitable<void> task);
// The same on a lane chosen by the caller, with `cancel`'s slot bound to the task: emitting it on that lane
// cancels what the task waits on.
void spawn_detached(boost::asio::any_io_executor lane, boost::asio::awaitable<void> task,
                    std::shared_ptr<boost::asio::cancellation_signal> cancel);

}  // namespace keldo::bindings::nodejs
