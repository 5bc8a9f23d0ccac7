#include <napi.h>

namespace keldo::bindings::nodejs {
namespace {

Napi::Object init_module(Napi::Env env, Napi::Object exports) { return exports; }

}  // namespace
}  // namespace keldo::bindings::nodejs

static Napi::Object keldo_init(Napi::Env env, Napi::Object exports) {
  return keldo::bindings::nodejs::init_module(env, exports);
}

NODE_API_MODULE(libkeldo_executor, keldo_init)
