#include "executor/src/bindings/nodejs/channel.h"

#include <vector>

#include <boost/asio/post.hpp>

#include "core/dit.h"
#include "core/stack_wipe.h"

namespace keldo::bindings::nodejs {
namespace {

// The add-on's per-environment data: the environment's queue.
struct InstanceData {
  std::shared_ptr<EnvironmentQueue> queue;
};

void delete_instance_data(napi_env, void* data, void*) { delete static_cast<InstanceData*>(data); }

[[noreturn]] void throw_status(napi_env env, napi_status status, const char* what) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) throw Napi::Error::New(env);
  throw Napi::Error::New(env, std::string(what) + " failed with Node-API status " + std::to_string(status));
}

}  // namespace

std::shared_ptr<EnvironmentQueue> EnvironmentQueue::of(Napi::Env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) == napi_ok && data != nullptr) return static_cast<InstanceData*>(data)->queue;

  std::shared_ptr<EnvironmentQueue> queue(new EnvironmentQueue(env));
  napi_value name = Napi::String::New(env, "keldo_executor settle queue");
  // The thread-safe function holds the queue until it is finalized, so that its callback's context stays
  // valid for as long as the function can call it with a live environment.
  auto* held = new std::shared_ptr<EnvironmentQueue>(queue);
  napi_threadsafe_function tsfn = nullptr;
  napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, held, &EnvironmentQueue::finalize,
                                                       queue.get(), &EnvironmentQueue::call_js, &tsfn);
  if (status != napi_ok) {
    delete held;
    throw_status(env, status, "Creating the settle queue");
  }
  {
    const std::lock_guard lock(queue->mutex_);
    queue->tsfn_ = tsfn;
  }
  // Unarmed until a call opens a handle.
  status = napi_unref_threadsafe_function(env, tsfn);
  if (status != napi_ok) throw_status(env, status, "Disarming the settle queue");

  // Cancels the environment's operations when it closes; the hook holds the queue until it has run.
  auto* hooked = new std::shared_ptr<EnvironmentQueue>(queue);
  status = napi_add_env_cleanup_hook(env, &EnvironmentQueue::environment_closing, hooked);
  if (status != napi_ok) {
    delete hooked;
    throw_status(env, status, "Watching the environment's end");
  }

  auto* instance = new InstanceData{queue};
  status = napi_set_instance_data(env, instance, &delete_instance_data, nullptr);
  if (status != napi_ok) {
    delete instance;
    throw_status(env, status, "Storing the settle queue");
  }
  return queue;
}

bool EnvironmentQueue::send(std::unique_ptr<QueueItem> item) {
  QueueItem* raw = item.release();
  if (send_raw(raw)) return true;
  // Released here, outside the lock: its destructor may send again (a settle side asking for its rejection).
  delete raw;
  return false;
}

bool EnvironmentQueue::send_raw(QueueItem* item) {
  const std::lock_guard lock(mutex_);
  if (tsfn_ == nullptr || closing_) return false;
  const napi_status status = napi_call_threadsafe_function(tsfn_, item, napi_tsfn_nonblocking);
  if (status == napi_ok) return true;
  if (status == napi_closing) closing_ = true;
  return false;
}

void EnvironmentQueue::open_handle() {
  handles_.fetch_add(1, std::memory_order_acq_rel);
  if (armed_) return;
  const std::lock_guard lock(mutex_);
  if (tsfn_ == nullptr || closing_) return;
  if (napi_ref_threadsafe_function(env_, tsfn_) == napi_ok) armed_ = true;
}

void EnvironmentQueue::release_handle() {
  if (handles_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (std::this_thread::get_id() == js_thread_) {
    disarm_if_idle();
  } else {
    // Still armed, so the event loop lives until the JavaScript thread has looked at the count again.
    send_raw(nullptr);
  }
}

void EnvironmentQueue::disarm_if_idle() {
  if (!armed_ || handles_.load(std::memory_order_acquire) != 0) return;
  const std::lock_guard lock(mutex_);
  if (tsfn_ == nullptr || closing_) return;
  if (napi_unref_threadsafe_function(env_, tsfn_) == napi_ok) armed_ = false;
}

void RunningOperation::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  boost::asio::post(executor_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
}

std::shared_ptr<RunningOperation> EnvironmentQueue::start_operation(boost::asio::any_io_executor executor) {
  auto operation = std::make_shared<RunningOperation>(std::move(executor));
  const std::lock_guard lock(mutex_);
  // The task is spawned after this returns, so the cancellation, posted to its lane, comes after its start.
  if (closing_) {
    operation->cancel();
  } else {
    operations_.emplace(operation.get(), operation);
  }
  return operation;
}

void EnvironmentQueue::end_operation(const RunningOperation& operation) {
  const std::lock_guard lock(mutex_);
  operations_.erase(&operation);
}

void EnvironmentQueue::environment_closing(void* data) {
  const std::unique_ptr<std::shared_ptr<EnvironmentQueue>> held(static_cast<std::shared_ptr<EnvironmentQueue>*>(data));
  (*held)->close_and_cancel();
}

void EnvironmentQueue::environment_exiting(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) return;
  static_cast<InstanceData*>(data)->queue->close_and_cancel();
}

void EnvironmentQueue::close_and_cancel() {
  std::vector<std::shared_ptr<RunningOperation>> running;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    running.reserve(operations_.size());
    for (auto& [key, operation] : operations_) running.push_back(std::move(operation));
    operations_.clear();
  }
  for (const auto& operation : running) operation->cancel();
}

void EnvironmentQueue::call_js(napi_env env, napi_value, void* context, void* data) {
  // While the environment is torn down the items still queued arrive with no environment, after the queue
  // itself may be gone: they are released unrun and the context is not touched.
  if (data == nullptr) {
    if (env != nullptr) static_cast<EnvironmentQueue*>(context)->disarm_if_idle();
    return;
  }
  // The item's work runs with data-independent timing set, as an export's does (entry.h), and so does its
  // release when it cannot run: its destructor wipes the secrets it holds.
  const dit::Scope data_independent_timing;
  std::unique_ptr<QueueItem> item(static_cast<QueueItem*>(data));
  if (env == nullptr) return;
  try {
    item->run(Napi::Env(env));
  } catch (...) {
    // Items settle their own failures (settle_with catches everything); nothing may unwind into Node.js.
  }
  item.reset();
  // A local export computes its result here (key pairs, derived keys), and an operation's result is turned
  // into JavaScript values here: the stack they used is cleared before Node.js gets the thread back.
  wipe_stack_below();
}

void EnvironmentQueue::finalize(napi_env, void* data, void*) {
  auto* held = static_cast<std::shared_ptr<EnvironmentQueue>*>(data);
  {
    const std::lock_guard lock((*held)->mutex_);
    (*held)->tsfn_ = nullptr;
  }
  delete held;
}

}  // namespace keldo::bindings::nodejs
