#pragma once
// The two courses of an export after its arguments are read. The task course (networked and offline exports)
// makes sure the runtime exists, creates the promise and the call's channel, and spawns one detached
// operation task that owns them; the task runs the operation on a worker, boxes its result into a
// SettleClosure and sends it back. The local course creates the promise and queues a closure that computes
// the result later on the JavaScript thread; the runtime is not touched.

#include <concepts>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <napi.h>

#include "core/panic.h"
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

// The operation task: runs the operation, then sends the closure that settles the promise. If the queue
// refuses the closure (the environment is closing), the closure is released unrun and the task stops with an
// internal failure; an exception escaping the operation does the same. Either way the settle side is
// released unused, and the binding layer rejects the promise while the environment can still run JavaScript.
template <class T, class E, class ToJs>
boost::asio::awaitable<void> operation_task(Channel channel, SettleSide settle, boost::asio::awaitable<Result<T, E>> operation,
                                            ToJs to_js) {
  Result<T, E> result = co_await std::move(operation);
  auto closure = make_settle_closure(std::move(settle), std::move(result),
                                     [to_js = std::move(to_js)](Napi::Env env, Result<T, E>& result) -> Napi::Value {
                                       if (!result) throw Napi::Error::New(env, error_text(result.error()));
                                       return to_js(env, *result);
                                     });
  if (!channel.send(std::move(closure))) panic("The JavaScript environment closed before the result could be delivered");
}

// Task course. `operation` has not started yet (coroutines start when awaited); it owns the converted
// arguments. to_js(Napi::Env, T&) -> Napi::Value runs on the JavaScript thread.
template <class T, class E, class ToJs>
Napi::Value start_task(Napi::Env env, boost::asio::awaitable<Result<T, E>> operation, ToJs to_js) {
  Runtime& runtime = require_runtime(env);
  Promise promise = create_promise(env);
  Channel channel(EnvironmentQueue::of(env));
  spawn_detached(runtime, operation_task(std::move(channel), std::move(promise.settle), std::move(operation), std::move(to_js)));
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
