/*
 * Passes values computed during the call to settle_locally and builds error texts. Each closure
 * makes the JavaScript string only at settling. The closures capture nothing, so the value carries
 * all they need.
 */
#include "executor/src/bindings/nodejs/local_exports.h"

#include "executor/src/bindings/nodejs/arguments.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"

namespace keldo::bindings::nodejs {

Napi::Value settle_export_id(Napi::Env env, const TransportKeypair& own) {
  // The id is built during the call, so the later turn needs nothing from own.
  return settle_locally(env, KeygenId{own.public_key()},
                        [](Napi::Env env, KeygenId& id) -> Napi::Value { return Napi::String::New(env, id.text()); });
}

Napi::Value settle_hex32(Napi::Env env, const ByteArray<32>& value) {
  return settle_locally(env, value,
                        [](Napi::Env env, ByteArray<32>& value) -> Napi::Value { return hex32(env, value); });
}

Napi::Value settle_secret_hex32(Napi::Env env, const SecretArray<32>& value) {
  return settle_locally(env, value,
                        [](Napi::Env env, SecretArray<32>& value) -> Napi::Value { return secret_hex32(env, value); });
}

std::string path_list_text(std::span<const std::uint32_t> path) {
  EchoText text;
  // Stops converting once the text is full; {7, 1} gives "[7, 1]", with no separator before the
  // first index.
  for (std::size_t i = 0; i < path.size() && !text.full(); ++i) {
    if (i != 0) text.append(", ");
    text.append(std::to_string(path[i]));
  }
  return "[" + std::move(text).take() + "]";
}

void throw_executor_error(Napi::Env env, const ExecutorError& error) {
  throw_error(env, executor_error_message(error));
}

}  // namespace keldo::bindings::nodejs
