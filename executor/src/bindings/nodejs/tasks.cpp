/*
 * Turns a failed runtime build into a JavaScript exception.
 */
#include "executor/src/bindings/nodejs/tasks.h"

namespace keldo::bindings::nodejs {

Runtime& require_runtime(Napi::Env env) {
  auto runtime = global_runtime();
  if (!runtime) throw Napi::Error::New(env, "Internal failure: the asynchronous runtime could not be built: " + runtime.error().display());
  // One dereference opens the result, the other the handle inside.
  return **runtime;
}

}  // namespace keldo::bindings::nodejs
