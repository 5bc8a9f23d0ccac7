#pragma once
// The native callback of every exported function: it runs the export and turns what escapes it into a
// thrown JavaScript exception. A Napi::Error is thrown as the JavaScript value it carries; any other C++
// exception (an internal failure) as an Error that names it. Nothing unwinds into Node.js.

#include <exception>
#include <string>

#include <napi.h>

#include "core/dit.h"
#include "core/stack_wipe.h"

namespace keldo::bindings::nodejs {

// An export reads its secret arguments (shares, key pairs, private keys) on the JavaScript thread: the stack
// below is cleared before Node.js gets the thread back, whether the export returned or threw. The export runs
// with data-independent timing set (core/dit.h), and Node.js gets the thread back with the bit it had.
template <Napi::Value (*Export)(const Napi::CallbackInfo&)>
napi_value entry(napi_env env, napi_callback_info info) {
  const dit::Scope data_independent_timing;
  napi_value result = nullptr;
  try {
    const Napi::CallbackInfo callback_info(env, info);
    result = Export(callback_info);
  } catch (const Napi::Error& e) {
    napi_throw(env, e.Value());
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, (std::string("Internal failure: ") + e.what()).c_str());
  } catch (...) {
    napi_throw_error(env, nullptr, "Internal failure: an exception that is not a std::exception");
  }
  wipe_stack_below();
  return result;
}

}  // namespace keldo::bindings::nodejs
