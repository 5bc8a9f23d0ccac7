#pragma once
// The protocol handler of a networked operation and the session's table of handlers by protocol version.
//
// An operation registers one handler under the version its protocol first shipped in; after the parties have
// agreed a version, the runner takes out the handler registered at the greatest version not above the
// agreed one and calls it once with the session's root executor handle.

#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/panic.h"
#include "core/result.h"
#include "core/unique_function.h"
#include "session/executor_handle.h"

namespace keldo::runner {

// What a handler's call gives: the protocol run to its end on the root handle.
template <class T>
using ProtocolHandlerFuture = boost::asio::awaitable<Result<T, ExecutorError>>;

// A one-shot callable that owns what it captured. Calling it moves the root handle in and uses it up;
// releasing it uncalled releases the captures.
//
// The callable is kept alive until the future it returned has finished and been released, so a coroutine
// lambda may read its captures; still, moving the captures into a coroutine's parameters is the clearer form:
//   [share = std::move(share)](ExecutorHandle root) mutable { return sign(std::move(root), std::move(share)); }
template <class T>
class ProtocolHandler {
 public:
  template <class F>
    requires std::is_invocable_r_v<ProtocolHandlerFuture<T>, F&, ExecutorHandle>
  explicit ProtocolHandler(F f) : call_(std::move(f)) {}

  ProtocolHandler(ProtocolHandler&&) noexcept = default;
  ProtocolHandler& operator=(ProtocolHandler&&) noexcept = default;

  ProtocolHandlerFuture<T> call(ExecutorHandle root) {
    if (called_) panic("a protocol handler is called once");
    called_ = true;
    return call_(std::move(root));
  }

 private:
  UniqueFunction<ProtocolHandlerFuture<T>(ExecutorHandle)> call_;
  bool called_ = false;
};

// Ordered by version; at most one handler per version. Owns its handlers.
template <class T>
using HandlerTable = std::map<ProtocolVersion, ProtocolHandler<T>>;

// Stores the handler under `version`. A second handler under one version is a broken invariant of the
// operation's code: it stops the operation's task.
template <class T, class F>
void register_handler(HandlerTable<T>& handlers, ProtocolVersion version, F handler) {
  auto [it, inserted] = handlers.try_emplace(version, ProtocolHandler<T>(std::move(handler)));
  if (!inserted) panic("assertion failed: a handler is already registered for " + version.text());
}

// Takes out the handler registered at the greatest version not above `agreed`, or fails with
// "Received an unexpected version: {}" naming `agreed`.
template <class T>
Result<ProtocolHandler<T>, ExecutorError> select_handler(HandlerTable<T>& handlers, ProtocolVersion agreed) {
  auto above = handlers.upper_bound(agreed);
  if (above == handlers.begin()) return fail(ExecutorError(ExecutorErrorKind::unexpected_version(agreed)));
  const ProtocolVersion found = std::prev(above)->first;
  auto node = handlers.extract(found);
  if (node.empty()) panic("Can't fail, we just got it from the map");
  return std::move(node.mapped());
}

}  // namespace keldo::runner
