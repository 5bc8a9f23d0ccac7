#pragma once
// The two courses of an export after its arguments are read. The task course (networked and offline exports)
// makes sure the runtime exists, creates the promise and the call's channel, and spawns one detached
// operation task that owns them; the task runs the operation on a worker, boxes its result into a
// SettleClosure and sends it back. The local course creates the promise and queues a closure that computes
// the result later on the JavaScript thread; the runtime is not touched.

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <napi.h>

#include "core/result.h"
#include "executor/src/bindings/nodejs/channel.h"
#include "executor/src/bindings/nodejs/runtime/runtime.h"
#include "executor/src/bindings/nodejs/settle.h"

namespace keldo::bindings::nodejs {

// The rejection message of an operation error: its display text.
template <class E>
std::string error_text(const E& error) {
  if constexpr (std::convertible_to<const E&, std::string>) {
    return std::string(error);
  } else {
    return std::string(error.display());
  }
}

// The runtime guard: builds the process-wide runtime on first use. A failed build throws a JavaScript Error
// naming its cause, before any promise exists; the next call tries again.
Runtime& require_runtime(Napi::Env env);

// Ends the operation's registration with its environment on every path out of the task.
class OperationRegistration {
 public:
  OperationRegistration(std::shared_ptr<EnvironmentQueue> queue, std::shared_ptr<RunningOperation> operation)
      : queue_(std::move(queue)), operation_(std::move(operation)) {}
  ~OperationRegistration() { queue_->end_operation(*operation_); }
  OperationRegistration(const OperationRegistration&) = delete;
  OperationRegistration& operator=(const OperationRegistration&) = delete;

 private:
  std::shared_ptr<EnvironmentQueue> queue_;
  std::shared_ptr<RunningOperation> operation_;
};

// The operation task: runs the operation, then sends the closure that settles the promise. When the
// environment closes first, the operation is cancelled (channel.h) and the task ends without a word: there
// is nobody left to tell, and the promise stays pending as every other promise of that environment does.
// The same holds when the operation ends just as the environment closes and the queue refuses the closure:
// it is released unrun. An exception escaping the operation otherwise is an internal failure of the task;
// either way the settle side is released unused, and the binding layer rejects the promise while the
// environment can still run JavaScript.
template <class T, class E, class ToJs>
boost::asio::awaitable<void> operation_task(Channel channel, SettleSide settle, boost::asio::awaitable<Result<T, E>> operation,
                                            ToJs to_js, std::shared_ptr<RunningOperation> running) {
  const OperationRegistration registration(channel.queue(), running);
  std::optional<Result<T, E>> result;
  std::exception_ptr failure;
  try {
    result.emplace(co_await std::move(operation));
  } catch (...) {
    failure = std::current_exception();
  }
  if (running->cancelled()) co_return;
  if (failure) std::rethrow_exception(failure);
  auto closure = make_settle_closure(std::move(settle), std::move(*result),
                                     [to_js = std::move(to_js)](Napi::Env env, Result<T, E>& result) -> Napi::Value {
                                       if (!result) throw Napi::Error::New(env, error_text(result.error()));
                                       return to_js(env, *result);
                                     });
  channel.send(std::move(closure));
}

// Task course. `operation` has not started yet (coroutines start when awaited); it owns the converted
// arguments. to_js(Napi::Env, T&) -> Napi::Value runs on the JavaScript thread.
template <class T, class E, class ToJs>
Napi::Value start_task(Napi::Env env, boost::asio::awaitable<Result<T, E>> operation, ToJs to_js) {
  Runtime& runtime = require_runtime(env);
  Promise promise = create_promise(env);
  Channel channel(EnvironmentQueue::of(env));
  auto running = channel.queue()->start_operation(runtime.executor());
  auto executor = running->executor();
  auto signal = running->signal();
  spawn_detached(std::move(executor),
                 operation_task(std::move(channel), std::move(promise.settle), std::move(operation), std::move(to_js),
                                std::move(running)),
                 std::move(signal));
  return promise.value;
}

// Local course. build(Napi::Env, Payload&) -> Napi::Value runs on a later turn of the event loop.
template <class Payload, class Build>
Napi::Value settle_locally(Napi::Env env, Payload payload, Build build) {
  Promise promise = create_promise(env);
  Channel channel(EnvironmentQueue::of(env));
  // A refused send releases the closure unrun; the environment is closing and the promise stays pending.
  channel.send(make_settle_closure(std::move(promise.settle), std::move(payload), std::move(build)));
  return promise.value;
}

}  // namespace keldo::bindings::nodejs
