#pragma once
// Several parties of one session in one process: an InMemoryNetwork between them, one executor per party
// built under the root tag, and each party's routing loop spawned as a task. Protocol tests of every
// subsystem run their parties this way.

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/errors/communicator_error.h"
#include "session/executor.h"
#include "session/tests/support/in_memory_communicator.h"
#include "session/task.h"

namespace keldo {

// Without limits given, a session has those of its party count, as over the relay.
using LocalSessionLimits = ExecutorLimits;

struct LocalParty {
  PartyId id{};
  ExecutorHandle root;
  JoinHandle<Result<void, CommunicatorError>> loop;
};

struct LocalSession {
  std::shared_ptr<InMemoryNetwork> network;
  std::vector<LocalParty> parties;  // in the order of the ids given
};

// Parties `ids` (distinct, non-zero) under the root tag. The loops run on `executor`.
LocalSession start_local_session(boost::asio::any_io_executor executor, const std::vector<PartyId>& ids,
                                 const std::optional<LocalSessionLimits>& limits = std::nullopt);

// Parties 1..n.
LocalSession start_local_session(boost::asio::any_io_executor executor, std::uint16_t n,
                                 const std::optional<LocalSessionLimits>& limits = std::nullopt);

// Drops every root handle still held and waits until every routing loop has ended (their results stay in
// the loops' JoinHandles). A session's loops must have ended before its runtime stops.
boost::asio::awaitable<void> end_local_session(LocalSession& session);

}  // namespace keldo
