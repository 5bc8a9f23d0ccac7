#pragma once
// Agreeing the protocol version of a run. Every party announces the version it speaks in the version
// sub-session; the smallest announced version wins, and one below MIN_PROTOCOL_VERSION is refused. Every
// party folds the same announcements, so every party of this build reaches the same outcome; a refusing
// party tells nobody.

#include <boost/asio/awaitable.hpp>

#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo::runner {

// The version sub-session under the root handle: the fixed 21-byte version label.
ExecutorHandle derive_version_executor(const ExecutorHandle& root);

// Sends OWN_PROTOCOL_VERSION (one byte) to every other party, then takes one announcement from each and
// returns the smallest version, own included. Failures: "Executor Failed: `{}`" around a send or receive
// failure or an empty announcement ("Out of bounds"); "Another party uses a deprecated version: {}".
// Releases the handle (deregistering its tag) on every path. No time limit of its own.
boost::asio::awaitable<Result<ProtocolVersion, ExecutorError>> agree_protocol_version(ExecutorHandle handle);

// The receive half: folds the first byte of each awaited party's announcement into `smallest`. A second
// announcement from a party that already answered stays in the handle's buffer, unread. The handle must have
// its round open.
boost::asio::awaitable<Result<ProtocolVersion, ExecutorError>> fold_min_version(ProtocolVersion smallest,
                                                                               ExecutorHandle& handle);

}  // namespace keldo::runner
