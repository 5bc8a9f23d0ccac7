#pragma once
// The way back to the JavaScript thread. Every JavaScript environment has one thread-safe callback queue
// (a Node-API thread-safe function), shared by all its calls; items sent from any thread run on the
// environment's JavaScript thread, in the order sent. Each open Channel is one counted handle on the queue:
// while any handle is open the queue is armed and keeps the event loop alive; the release of the last one
// disarms it, so an idle add-on never holds a process or worker open.
//
// When the environment is torn down the queue closes: every later send fails at once and the items still
// queued are released without running, and the operations the environment started are cancelled. The same
// happens earlier, when the environment's process object emits 'exit' (module.cpp): on the main thread no
// environment is torn down before the process ends by process.exit().

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <napi.h>

namespace keldo::bindings::nodejs {

// One boxed piece of work for the JavaScript thread. It runs at most once; an item that cannot run (the
// environment is gone, or the send failed) is destroyed unrun.
class QueueItem {
 public:
  virtual ~QueueItem() = default;
  virtual void run(Napi::Env env) = 0;
};

// One operation task of an environment, cancelled when the environment closes: what it waits on ends with
// operation_aborted, as any wait of the runtime does when cancelled, and the task unwinds, dropping its relay
// connection, so that its peers end with an error rather than finish a key without this party. Nobody is
// left to tell: the task ends without settling its promise.
class RunningOperation {
 public:
  explicit RunningOperation(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)), signal_(std::make_shared<boost::asio::cancellation_signal>()) {}

  // The lane the task runs on, and the signal whose slot is bound to it.
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const std::shared_ptr<boost::asio::cancellation_signal>& signal() const { return signal_; }

  // Any thread. The signal is emitted on the task's lane, serialised with the task's own steps.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  std::atomic<bool> cancelled_{false};
};

class EnvironmentQueue : public std::enable_shared_from_this<EnvironmentQueue> {
 public:
  // The queue of the calling environment, made on its first use. JavaScript thread only.
  static std::shared_ptr<EnvironmentQueue> of(Napi::Env env);

  // Any thread. False when the queue refused the item (the environment is closing); the item is then
  // released unrun, on the calling thread.
  bool send(std::unique_ptr<QueueItem> item);

  // Counted handles; open on the JavaScript thread only, release on any thread.
  void open_handle();
  void release_handle();

  std::size_t open_handles() const { return handles_.load(std::memory_order_acquire); }

  // JavaScript thread: an operation task about to run on `executor`, cancelled when the environment closes.
  std::shared_ptr<RunningOperation> start_operation(boost::asio::any_io_executor executor);
  // Any thread: the task has ended and is no longer cancelled with the environment.
  void end_operation(const RunningOperation& operation);

  // JavaScript thread: the environment is ending ('exit'): its queue, if it has one, closes and its running
  // operations are cancelled, as at its teardown. Touches nothing when no call of the environment made one.
  static void environment_exiting(napi_env env);

  EnvironmentQueue(const EnvironmentQueue&) = delete;
  EnvironmentQueue& operator=(const EnvironmentQueue&) = delete;
  ~EnvironmentQueue() = default;

 private:
  explicit EnvironmentQueue(napi_env env) : env_(env), js_thread_(std::this_thread::get_id()) {}

  bool send_raw(QueueItem* item);  // nullptr asks the JavaScript thread to disarm an idle queue
  void disarm_if_idle();           // JavaScript thread only
  static void call_js(napi_env env, napi_value, void* context, void* data);
  static void finalize(napi_env env, void* data, void* hint);
  // The environment's cleanup: the queue closes and its running operations are cancelled.
  static void environment_closing(void* data);
  void close_and_cancel();

  napi_env env_;
  std::thread::id js_thread_;
  std::mutex mutex_;                        // guards tsfn_ against the teardown
  napi_threadsafe_function tsfn_ = nullptr;  // null once finalized
  bool closing_ = false;                      // the queue answered that the environment is closing
  std::atomic<std::size_t> handles_{0};
  bool armed_ = false;  // JavaScript thread only
  std::unordered_map<const RunningOperation*, std::shared_ptr<RunningOperation>> operations_;  // under mutex_
};

// A counted handle on an environment's queue. Move-only; releasing it (destruction) may happen on any thread.
class Channel {
 public:
  Channel() = default;
  // JavaScript thread.
  explicit Channel(std::shared_ptr<EnvironmentQueue> queue) : queue_(std::move(queue)) {
    if (queue_) queue_->open_handle();
  }
  Channel(Channel&& other) noexcept = default;
  Channel& operator=(Channel&& other) noexcept {
    if (this != &other) {
      release();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~Channel() { release(); }

  // Any thread; see EnvironmentQueue::send.
  bool send(std::unique_ptr<QueueItem> item) const { return queue_ && queue_->send(std::move(item)); }
  const std::shared_ptr<EnvironmentQueue>& queue() const { return queue_; }

  void release() {
    if (auto queue = std::move(queue_)) queue->release_handle();
  }

 private:
  std::shared_ptr<EnvironmentQueue> queue_;
};

}  // namespace keldo::bindings::nodejs
