// A test-only add-on that reaches the bindings' machinery directly, for what no export can show yet: tasks
// that fail with an exception, slow tasks, closures whose building fails, and the result forms. It is built
// only in a test build and never shipped.

#include <alloca.h>
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <napi.h>

#include "core/panic.h"
#include "core/random.h"
#include "core/secret_marking.h"
#include "executor/src/bindings/nodejs/arguments.h"
#include "executor/src/bindings/nodejs/entry.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/bindings/nodejs/tests/dit_probe.h"
#include "transport/preloaded_watcher.h"

namespace keldo::bindings::nodejs {
namespace {

namespace asio = boost::asio;

asio::awaitable<Result<std::monostate, std::string>> failing_operation(std::string how) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (how == "panic") panic("Bug!");
  if (how == "runtime_error") throw std::runtime_error("not a panic");
  if (how == "int") throw 7;
  co_return std::monostate{};
}

// failingTask(how): the operation throws on a worker.
Napi::Value failing_task(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task(args.env(), failing_operation(args.string()),
                    [](Napi::Env env, std::monostate&) -> Napi::Value { return env.Undefined(); });
}

asio::awaitable<Result<double, std::string>> sleeping_operation(double ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(static_cast<long>(ms)));
  co_await timer.async_wait(asio::use_awaitable);
  co_return ms;
}

// slowTask(ms): resolves with ms after that many milliseconds on a worker.
Napi::Value slow_task(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task(args.env(), sleeping_operation(args.number()),
                    [](Napi::Env env, double& ms) -> Napi::Value { return Napi::Number::New(env, ms); });
}

asio::awaitable<Result<int, std::string>> succeeding_operation() { co_return 1; }

// failingBuilder(how): the operation succeeds and building its JavaScript value fails, with a C++ exception
// ("internal") or with a JavaScript exception ("type_error", "setter": a property set that throws).
Napi::Value failing_builder(const Napi::CallbackInfo& info) {
  Arguments args(info);
  std::string how = args.string();
  return start_task(args.env(), succeeding_operation(), [how](Napi::Env env, int&) -> Napi::Value {
    if (how == "internal") throw std::runtime_error("the value could not be built");
    if (how == "type_error") throw Napi::TypeError::New(env, "thrown while building");
    Napi::Object object = Napi::Object::New(env);
    env.Global().Get("Object").As<Napi::Object>().Get("defineProperty").As<Napi::Function>().Call(
        {object, Napi::String::New(env, "pubkey"),
         env.Global().Get("throwingSetter").As<Napi::Object>()});
    object.Set("pubkey", "x");
    return object;
  });
}

// shareResult(pubkeyHex, shareHex): the ShareResult of the two byte strings, settled locally.
Napi::Value share_result_of(const Napi::CallbackInfo& info) {
  Arguments args(info);
  Bytes pubkey = read_hex_bytes(args);
  SecretBytes share(read_hex_bytes(args));
  return settle_locally(args.env(), std::make_pair(std::move(pubkey), std::move(share)),
                        [](Napi::Env env, std::pair<Bytes, SecretBytes>& values) -> Napi::Value {
                          return share_result(env, values.first, values.second);
                        });
}

// ecdsaSignatureText(hex): synchronous.
Napi::Value ecdsa_signature_text_of(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return Napi::String::New(args.env(), ecdsa_signature_text(read_hex_bytes(args)));
}

// readHexBytes(text): the reader, synchronous; resolves nothing, returns the hex back.
Napi::Value read_hex_bytes_of(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return Napi::String::New(args.env(), to_hex(read_hex_bytes(args)));
}

// readOptionalFixedHex(text): the reader, synchronous; null for absent.
Napi::Value read_optional_fixed_hex_of(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto value = parse_optional_fixed_hex(args);
  if (!value) return args.env().Null();
  return Napi::String::New(args.env(), to_hex(value->bytes()));
}

// readPubkey(text): the KeygenId reader, synchronous.
Napi::Value read_pubkey_of(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return Napi::String::New(args.env(), to_hex(read_pubkey(args)));
}

// ---- the free watcher (checks/instruments/freed_watch.c), when it is preloaded into this process ----------------

using WatchAdd = int (*)(const char*, const void*, std::size_t);
using WatchReport = std::size_t (*)(char*, std::size_t);

template <class F>
F watcher_function(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// freedWatchAdd(label, bytes): registers a secret with the watcher; false when no watcher is preloaded. The
// bytes are read where they are (a Uint8Array): no copy of the secret is made here.
Napi::Value freed_watch_add(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const std::string label = args.string();
  if (info.Length() < 2 || !info[1].IsTypedArray()) throw_type_error(args.env(), "failed to downcast any to Uint8Array");
  const auto bytes = info[1].As<Napi::Uint8Array>();
  const auto add = watcher_function<WatchAdd>("keldo_freed_watch_add");
  return Napi::Boolean::New(args.env(), add != nullptr && add(label.c_str(), bytes.Data(), bytes.ByteLength()) != 0);
}

// freedWatchReport(): the watcher's report of its finds, or null when no watcher is preloaded.
Napi::Value freed_watch_report(const Napi::CallbackInfo& info) {
  const auto report = watcher_function<WatchReport>("keldo_freed_watch_report");
  if (report == nullptr) return info.Env().Null();
  std::string text(1 << 20, '\0');
  text.resize(report(text.data(), text.size()));
  return Napi::String::New(info.Env(), text);
}

// dropText(text): reads the string the way an export reads a public argument, then drops that copy unwiped:
// the watcher must find it (its control).
Napi::Value drop_text(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const std::string text = args.string();
  return Napi::Number::New(args.env(), static_cast<double>(text.size()));
}

// textBuffer(text): a Buffer that Node-API allocates for this add-on and fills with the text, which JavaScript
// then drops: V8 frees it, with none of this add-on's frames on the freeing stack. The watcher must still find
// it, by the stack that allocated it (the control of that rule).
Napi::Value text_buffer(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const SecretText text = args.secret_string();
  return Napi::Buffer<char>::Copy(args.env(), text.view().data(), text.view().size());
}

// dropSecretText(text): the same through the reader of secret arguments, which wipes its copy.
Napi::Value drop_secret_text(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const SecretText text = args.secret_string();
  return Napi::Number::New(args.env(), static_cast<double>(text.view().size()));
}

// dropMarkedSecret(late): draws a secret that JavaScript never sees, marks it as the module marks its own, and
// drops a heap copy of it unwiped: the watcher must find it by the mark alone (its control of the marks). With
// `late` the copy is dropped before the mark, as a value copied in the computation that makes it, and is found
// when the held blocks are searched again.
Napi::Value drop_marked_secret(const Napi::CallbackInfo& info) {
  const bool late = info.Length() > 0 && info[0].ToBoolean().Value();
  ByteArray<32> secret{};
  random_bytes(secret);
  if (!late) ct::secret(secret, "the probe's control mark");
  {
    const Bytes copy(secret.begin(), secret.end());
    __asm__ __volatile__("" : : "r"(copy.data()) : "memory");
  }
  if (late) ct::secret(secret, "the probe's late control mark");
  secure_wipe(secret.data(), secret.size());
  return info.Env().Undefined();
}

// Copies `secret` into a frame `depth` bytes below the caller's, and returns.
[[gnu::noinline]] void leave_on_stack(const std::uint8_t* secret, std::size_t size, std::size_t depth) {
  auto* frame = static_cast<std::uint8_t*>(alloca(depth));
  std::memcpy(frame, secret, size);
  __asm__ __volatile__("" : : "r"(frame) : "memory");
}

// leaveOnStack(bytes, depth): leaves the bytes on this thread's stack `depth` bytes below the export's frame
// (the control of stackHolds: below what the export's own clearing reaches).
Napi::Value leave_on_stack_of(const Napi::CallbackInfo& info) {
  const auto bytes = info[0].As<Napi::Uint8Array>();
  leave_on_stack(bytes.Data(), bytes.ByteLength(), info[1].As<Napi::Number>().Uint32Value());
  return info.Env().Undefined();
}

// settleWithSecretOnStack(bytes, depth): a local export whose closure leaves the bytes on the JavaScript
// thread's stack `depth` bytes below its frame, as a computation with a secret may; resolves to undefined.
Napi::Value settle_with_secret_on_stack(const Napi::CallbackInfo& info) {
  const auto bytes = info[0].As<Napi::Uint8Array>();
  SecretBytes secret(Bytes(bytes.Data(), bytes.Data() + bytes.ByteLength()));
  const std::size_t depth = info[1].As<Napi::Number>().Uint32Value();
  return settle_locally(info.Env(), std::make_pair(std::move(secret), depth), [](Napi::Env env, auto& payload) -> Napi::Value {
    leave_on_stack(payload.first.bytes().data(), payload.first.bytes().size(), payload.second);
    return env.Undefined();
  });
}

// Whether the bytes stand anywhere in `span` bytes of this thread's stack below the caller's frame (its dead
// part, where earlier calls' frames were), read outside the address sanitizer's view.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) bool stack_holds(const std::uint8_t* needle, std::size_t size,
                                                                           std::size_t span) {
#if defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* low_address = nullptr;
  std::size_t stack_size = 0;
  pthread_attr_getstack(&attributes, &low_address, &stack_size);
  pthread_attr_destroy(&attributes);
#else
  void* low_address = static_cast<char*>(pthread_get_stackaddr_np(pthread_self())) - pthread_get_stacksize_np(pthread_self());
#endif
  const auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - 256;
  const std::uintptr_t low = std::max(reinterpret_cast<std::uintptr_t>(low_address), top - span);
  const auto* bytes = reinterpret_cast<const volatile std::uint8_t*>(low);
  for (std::size_t i = 0; i + size <= top - low; ++i) {
    std::size_t k = 0;
    while (k < size && bytes[i + k] == needle[k]) ++k;
    if (k == size) return true;
  }
  return false;
}

// stackHolds(bytes, span): whether the bytes are left in `span` bytes of this thread's stack below the call.
Napi::Value stack_holds_of(const Napi::CallbackInfo& info) {
  const auto bytes = info[0].As<Napi::Uint8Array>();
  return Napi::Boolean::New(info.Env(),
                            stack_holds(bytes.Data(), bytes.ByteLength(), info[1].As<Napi::Number>().Uint32Value()));
}

napi_value make_function(Napi::Env env, const char* name, napi_callback callback) {
  napi_value function = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function), nullptr);
  return function;
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  transport::connect_preloaded_watcher();
  exports.Set("dropMarkedSecret", Napi::Function(env, make_function(env, "dropMarkedSecret", &entry<&drop_marked_secret>)));
  exports.Set("leaveOnStack", Napi::Function(env, make_function(env, "leaveOnStack", &entry<&leave_on_stack_of>)));
  exports.Set("settleWithSecretOnStack",
              Napi::Function(env, make_function(env, "settleWithSecretOnStack", &entry<&settle_with_secret_on_stack>)));
  exports.Set("stackHolds", Napi::Function(env, make_function(env, "stackHolds", &entry<&stack_holds_of>)));
  exports.Set("failingTask", Napi::Function(env, make_function(env, "failingTask", &entry<&failing_task>)));
  exports.Set("slowTask", Napi::Function(env, make_function(env, "slowTask", &entry<&slow_task>)));
  exports.Set("failingBuilder", Napi::Function(env, make_function(env, "failingBuilder", &entry<&failing_builder>)));
  exports.Set("shareResult", Napi::Function(env, make_function(env, "shareResult", &entry<&share_result_of>)));
  exports.Set("ecdsaSignatureText", Napi::Function(env, make_function(env, "ecdsaSignatureText", &entry<&ecdsa_signature_text_of>)));
  exports.Set("readHexBytes", Napi::Function(env, make_function(env, "readHexBytes", &entry<&read_hex_bytes_of>)));
  exports.Set("readOptionalFixedHex", Napi::Function(env, make_function(env, "readOptionalFixedHex", &entry<&read_optional_fixed_hex_of>)));
  exports.Set("readPubkey", Napi::Function(env, make_function(env, "readPubkey", &entry<&read_pubkey_of>)));
  exports.Set("textBuffer", Napi::Function(env, make_function(env, "textBuffer", &entry<&text_buffer>)));
  exports.Set("freedWatchAdd", Napi::Function(env, make_function(env, "freedWatchAdd", &entry<&freed_watch_add>)));
  exports.Set("freedWatchReport", Napi::Function(env, make_function(env, "freedWatchReport", &entry<&freed_watch_report>)));
  exports.Set("dropText", Napi::Function(env, make_function(env, "dropText", &entry<&drop_text>)));
  exports.Set("dropSecretText", Napi::Function(env, make_function(env, "dropSecretText", &entry<&drop_secret_text>)));
  add_dit_probes(env, exports);
  return exports;
}

}  // namespace
}  // namespace keldo::bindings::nodejs

static Napi::Object keldo_probe_init(Napi::Env env, Napi::Object exports) {
  return keldo::bindings::nodejs::init(env, exports);
}

NODE_API_MODULE(keldo_bindings_probe, keldo_probe_init)
