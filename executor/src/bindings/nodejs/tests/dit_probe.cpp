// The probe add-on's view of data-independent timing on the JavaScript thread: whether the bit is set inside
// an export run through entry<>, inside a settle closure run by the environment's queue, and where a queued
// item is released unrun while its environment is torn down; and what the thread has between our calls.
#include "executor/src/bindings/nodejs/tests/dit_probe.h"

#include <atomic>
#include <memory>

#include "core/dit.h"
#include "executor/src/bindings/nodejs/channel.h"
#include "executor/src/bindings/nodejs/entry.h"
#include "executor/src/bindings/nodejs/tasks.h"

namespace keldo::bindings::nodejs {
namespace {

// What the last released witness saw: 0 none released yet, 1 released unrun with the bit set, 2 released
// unrun with the bit clear, 3 run (so not the path a teardown takes).
std::atomic<int> witnessed{0};

// Queued, it records the bit where it is destroyed, and whether it ran.
class DitWitness final : public QueueItem {
 public:
  ~DitWitness() override { witnessed.store(ran_ ? 3 : dit::enabled() ? 1 : 2, std::memory_order_release); }
  void run(Napi::Env) override { ran_ = true; }

 private:
  bool ran_ = false;
};

// ditInExport(): the bit inside an export.
Napi::Value dit_in_export(const Napi::CallbackInfo& info) { return Napi::Boolean::New(info.Env(), dit::enabled()); }

// ditInClosure(): a promise of the bit inside a settle closure.
Napi::Value dit_in_closure(const Napi::CallbackInfo& info) {
  return settle_locally(info.Env(), 0, [](Napi::Env env, int&) -> Napi::Value { return Napi::Boolean::New(env, dit::enabled()); });
}

// The environment's cleanup hooks run last registered first: this one, added after the queue's own, queues
// the witness while the queue is still open, and the queue's hooks then close it with the witness in it, so
// that Node.js hands it back with no environment.
void queue_witness(void* data) {
  const std::unique_ptr<std::shared_ptr<EnvironmentQueue>> queue(static_cast<std::shared_ptr<EnvironmentQueue>*>(data));
  (*queue)->send(std::make_unique<DitWitness>());
}

// queueDitWitnessAtTeardown(): queues a witness on the environment's queue as the environment is torn down.
Napi::Value queue_dit_witness_at_teardown(const Napi::CallbackInfo& info) {
  witnessed.store(0, std::memory_order_release);
  auto* queue = new std::shared_ptr<EnvironmentQueue>(EnvironmentQueue::of(info.Env()));
  if (napi_add_env_cleanup_hook(info.Env(), &queue_witness, queue) != napi_ok) {
    delete queue;
    throw Napi::Error::New(info.Env(), "the witness's cleanup hook could not be added");
  }
  return info.Env().Undefined();
}

// The three below are plain Node-API callbacks, not exports: they see the thread as our exports leave it.
napi_value boolean(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}
napi_value dit_available(napi_env env, napi_callback_info) { return boolean(env, dit::available()); }
napi_value dit_between_calls(napi_env env, napi_callback_info) { return boolean(env, dit::enabled()); }
napi_value dit_witnessed(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_create_int32(env, witnessed.load(std::memory_order_acquire), &result);
  return result;
}

void set(Napi::Env env, Napi::Object exports, const char* name, napi_callback callback) {
  napi_value function = nullptr;
  NAPI_THROW_IF_FAILED_VOID(env, napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function));
  exports.Set(name, Napi::Value(env, function));
}

}  // namespace

void add_dit_probes(Napi::Env env, Napi::Object exports) {
  set(env, exports, "ditInExport", &entry<&dit_in_export>);
  set(env, exports, "ditInClosure", &entry<&dit_in_closure>);
  set(env, exports, "queueDitWitnessAtTeardown", &entry<&queue_dit_witness_at_teardown>);
  set(env, exports, "ditAvailable", &dit_available);
  set(env, exports, "ditBetweenCalls", &dit_between_calls);
  set(env, exports, "ditWitnessed", &dit_witnessed);
}

}  // namespace keldo::bindings::nodejs
