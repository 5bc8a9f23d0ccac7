#pragma once
// Promises and the closures that settle them. A promise is made on the JavaScript thread together with its
// settle side; the settle side may travel to a runtime worker inside an operation task, but settles only on
// the JavaScript thread, inside a SettleClosure that the environment's queue runs there.

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <napi.h>

#include "executor/src/bindings/nodejs/channel.h"

namespace keldo::bindings::nodejs {

// Rejection text of a promise whose settle side was released without being used.
inline constexpr const char* PROMISE_DROPPED_TEXT = "The promise was dropped without being settled";

// The settle side of one promise. Used once, on the JavaScript thread. It holds a counted handle on its
// environment's queue, so the event loop stays alive while the promise is in flight. Released unused (an
// operation task that failed, a closure that never ran), it asks the queue to reject the promise with
// PROMISE_DROPPED_TEXT; that takes effect only while the environment can still run JavaScript.
class SettleSide {
 public:
  SettleSide() = default;
  SettleSide(napi_deferred deferred, Channel channel) : deferred_(deferred), channel_(std::move(channel)) {}
  SettleSide(SettleSide&& other) noexcept
      : deferred_(std::exchange(other.deferred_, nullptr)), channel_(std::move(other.channel_)) {}
  SettleSide& operator=(SettleSide&& other) noexcept;
  ~SettleSide() { release(); }

  // JavaScript thread. A Node-API failure here ends the process ("Failed to resolve promise",
  // "Failed to reject promise"), unless the environment can no longer run JavaScript (a worker being
  // terminated): then the promise stays pending, as every other promise of that environment does.
  void resolve(Napi::Env env, napi_value value);
  void reject(Napi::Env env, napi_value reason);
  // The environment can no longer run JavaScript: the promise stays pending and nothing more is asked.
  void abandon();

 private:
  void release();

  napi_deferred deferred_ = nullptr;
  Channel channel_;
};

struct Promise {
  Napi::Value value;
  SettleSide settle;
};

// A new promise of the calling environment with its settle side. JavaScript thread.
Promise create_promise(Napi::Env env);

// Whether the environment can still run JavaScript: a Node-API call that succeeds only then.
bool can_run_js(Napi::Env env);

// The Error with which a promise is rejected when its closure stopped with an internal failure.
Napi::Value internal_failure_error(Napi::Env env, const std::string& what);

// The steps of running a closure, on the JavaScript thread: probe the environment, build the outcome, then
// resolve with the built value, or reject with the very Error that building threw (a JavaScript exception,
// never wrapped), or with an internal-failure Error when building stopped with a C++ exception. An
// environment that cannot run JavaScript leaves the promise pending.
template <class Build>
void settle_with(Napi::Env env, SettleSide side, Build&& build) {
  const bool alive = can_run_js(env);
  napi_value value = nullptr;
  napi_value thrown = nullptr;
  std::string internal;
  bool failed_internally = false;
  try {
    value = build();
  } catch (const Napi::Error& e) {
    thrown = e.Value();
  } catch (const std::exception& e) {
    failed_internally = true;
    internal = e.what();
  } catch (...) {
    failed_internally = true;
    internal = "an exception that is not a std::exception";
  }
  if (!alive) {
    side.abandon();
    return;
  }
  if (failed_internally) {
    side.reject(env, internal_failure_error(env, internal));
  } else if (thrown != nullptr) {
    side.reject(env, thrown);
  } else {
    side.resolve(env, value);
  }
}

// A boxed one-shot closure that settles one promise: it owns the settle side and its payload (an operation's
// result, or a local export's converted arguments or computed value).
class SettleClosure : public QueueItem {};

template <class Payload, class Build>
class SettleClosureOf final : public SettleClosure {
 public:
  SettleClosureOf(SettleSide side, Payload payload, Build build)
      : side_(std::move(side)), payload_(std::move(payload)), build_(std::move(build)) {}

  void run(Napi::Env env) override {
    settle_with(env, std::move(side_), [&]() -> Napi::Value { return build_(env, payload_); });
  }

 private:
  SettleSide side_;
  Payload payload_;
  Build build_;
};

// build(Napi::Env, Payload&) -> Napi::Value; it throws a Napi::Error to reject.
template <class Payload, class Build>
std::unique_ptr<SettleClosure> make_settle_closure(SettleSide side, Payload payload, Build build) {
  return std::make_unique<SettleClosureOf<Payload, Build>>(std::move(side), std::move(payload), std::move(build));
}

}  // namespace keldo::bindings::nodejs
