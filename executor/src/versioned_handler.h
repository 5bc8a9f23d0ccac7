#pragma once
// run_versioned_handler: the rest of every networked operation once its session is open, its hash fed and
// its handler registered. In the calling task it builds the encrypted executor (the pairwise Noise KK
// handshakes), starts the routing loop as a task of its own, agrees the protocol version, runs the handler
// that fits the agreed version on the root handle, waits for the routing loop and combines the two outcomes.
//
// The runner takes no locks. It waits for the routing loop only after the handler's future has been
// released and the root handle has left its hands: the loop ends by itself once the last handle is gone.
// When the handler part ends by an exception instead (the operation cancelled with its JavaScript
// environment, or an internal failure), the runner stops the routing loop before it unwinds: the relay
// connection closes at once, and inner tasks that the handler left running (refresh, reshare, import) fail
// at their next send or receive rather than finish the exchange with a live peer, which would then hold a
// new share that this party lacks.

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/errors/communicator_error.h"
#include "core/errors/executor_error.h"
#include "core/result.h"
#include "executor/src/protocol_handler.h"
#include "executor/src/room_session.h"
#include "executor/src/version_agreement.h"
#include "session/executor.h"
#include "session/task.h"
#include "transport/encrypted_communicator.h"

namespace keldo::runner {

// How the routing task ended: its own result, or how it stopped without one.
using RoutingOutcome = Result<Result<void, CommunicatorError>, TaskJoinError>;

// A failed join wins over everything ("Failed joining a task: `{}`"); a routing error never turns a handler
// success into a failure, and is attached to a handler failure as its manager error.
template <class T>
Result<T, ExecutorError> combine_run_outcome(Result<T, ExecutorError> handler, RoutingOutcome routing) {
  if (!routing) return fail(ExecutorError(ExecutorErrorKind::task_join_failed(routing.error().display())));
  if (*routing || handler) return handler;
  ExecutorError error = std::move(handler.error());
  error.set_manager_error(std::move(routing->error()));
  return fail(std::move(error));
}

namespace detail {

// Steps from the version agreement to the end of the handler; every handle of the run is released by the
// time this returns.
template <class T>
boost::asio::awaitable<Result<T, ExecutorError>> agree_and_run(ExecutorHandle root, HandlerTable<T>& handlers) {
  std::optional<ProtocolHandler<T>> chosen;
  {
    ExecutorHandle version_handle = derive_version_executor(root);
    auto agreed = co_await agree_protocol_version(std::move(version_handle));
    if (!agreed) co_return fail(std::move(agreed.error()));
    auto selected = select_handler(handlers, *agreed);
    if (!selected) co_return fail(std::move(selected.error()));
    chosen.emplace(std::move(*selected));
  }
  std::optional<Result<T, ExecutorError>> outcome;
  {
    ProtocolHandlerFuture<T> future = chosen->call(std::move(root));
    auto result = co_await std::move(future);
    outcome.emplace(std::move(result));
    // The future (and every handle it still held) goes at the end of this block, before the handler's own
    // storage, which a coroutine lambda may still have read from.
  }
  chosen.reset();
  co_return std::move(*outcome);
}

}  // namespace detail

template <class T>
boost::asio::awaitable<Result<T, ExecutorError>> run_versioned_handler(RoomSession<T> session) {
  // party_map is never read; it and what is left of the table go when this frame ends, on every path.
  RoomSession<T> owned = std::move(session);
  auto built = co_await transport::build_ws_executor(std::move(owned.connection));
  if (!built) co_return fail(executor_error_from_setup(std::move(built.error())));

  // The routing task runs on a strand of its own, where its cancellation is emitted.
  const auto routing_strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto stop_routing = std::make_shared<boost::asio::cancellation_signal>();
  JoinHandle<Result<void, CommunicatorError>> routing =
      spawn_task(routing_strand, launch(std::move(built->builder)), nullptr, stop_routing);
  ExecutorHandle root = std::move(built->root);

  std::optional<Result<T, ExecutorError>> handler_outcome;
  std::exception_ptr failure;
  try {
    handler_outcome.emplace(co_await detail::agree_and_run<T>(std::move(root), owned.handlers));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // An exception, not a result (a peer's failure is a result): the run is abandoned, and its session too.
    boost::asio::dispatch(routing_strand, [stop_routing] { stop_routing->emit(boost::asio::cancellation_type::terminal); });
    std::rethrow_exception(failure);
  }
  RoutingOutcome routing_outcome = co_await routing.join();
  co_return combine_run_outcome<T>(std::move(*handler_outcome), std::move(routing_outcome));
}

}  // namespace keldo::runner
