#include "executor/src/bindings/nodejs/settle.h"

namespace keldo::bindings::nodejs {
namespace {

constexpr const char* FATAL_LOCATION = "keldo_executor";

// Rejects a promise whose settle side was released unused. Released unrun itself, it asks nothing more:
// its environment is closing.
class DroppedPromise final : public QueueItem {
 public:
  DroppedPromise(napi_deferred deferred, Channel channel) : deferred_(deferred), channel_(std::move(channel)) {}

  void run(Napi::Env env) override {
    settle_with(env, SettleSide(std::exchange(deferred_, nullptr), std::move(channel_)),
                [&]() -> Napi::Value { throw Napi::Error::New(env, PROMISE_DROPPED_TEXT); });
  }

 private:
  napi_deferred deferred_;
  Channel channel_;
};

}  // namespace

SettleSide& SettleSide::operator=(SettleSide&& other) noexcept {
  if (this != &other) {
    release();
    deferred_ = std::exchange(other.deferred_, nullptr);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void SettleSide::release() {
  const napi_deferred deferred = std::exchange(deferred_, nullptr);
  if (deferred == nullptr || !channel_.queue()) {
    channel_.release();
    return;
  }
  // The rejection travels with this side's handle, so the event loop stays alive until it has run. If the
  // queue refuses it the environment is closing and the promise can no longer settle.
  const auto queue = channel_.queue();
  queue->send(std::make_unique<DroppedPromise>(deferred, std::move(channel_)));
}

namespace {

// A worker can be terminated from another thread at any moment, also between the probe and the settling: a
// failure then only means that JavaScript can no longer run, and the promise stays pending. Any other
// failure breaks the promise's contract and ends the process.
void conclude(Napi::Env env, napi_status status, const char* fatal_message) {
  if (status == napi_ok || !can_run_js(env)) return;
  napi_fatal_error(FATAL_LOCATION, NAPI_AUTO_LENGTH, fatal_message, NAPI_AUTO_LENGTH);
}

}  // namespace

void SettleSide::resolve(Napi::Env env, napi_value value) {
  const napi_deferred deferred = std::exchange(deferred_, nullptr);
  conclude(env, deferred == nullptr ? napi_invalid_arg : napi_resolve_deferred(env, deferred, value), "Failed to resolve promise");
  channel_.release();
}

void SettleSide::reject(Napi::Env env, napi_value reason) {
  const napi_deferred deferred = std::exchange(deferred_, nullptr);
  conclude(env, deferred == nullptr ? napi_invalid_arg : napi_reject_deferred(env, deferred, reason), "Failed to reject promise");
  channel_.release();
}

void SettleSide::abandon() {
  deferred_ = nullptr;
  channel_.release();
}

Promise create_promise(Napi::Env env) {
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  const napi_status status = napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) throw Napi::Error::New(env, "Creating a promise failed with Node-API status " + std::to_string(status));
  return Promise{Napi::Value(env, promise), SettleSide(deferred, Channel(EnvironmentQueue::of(env)))};
}

bool can_run_js(Napi::Env env) {
  napi_value object = nullptr;
  napi_value undefined = nullptr;
  if (napi_create_object(env, &object) != napi_ok || napi_get_undefined(env, &undefined) != napi_ok) return false;
  // Setting a property is refused while JavaScript cannot run (the environment is being torn down).
  return napi_set_named_property(env, object, "probe", undefined) == napi_ok;
}

Napi::Value internal_failure_error(Napi::Env env, const std::string& what) {
  return Napi::Error::New(env, "Internal failure: " + what).Value();
}

}  // namespace keldo::bindings::nodejs
