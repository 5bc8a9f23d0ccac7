#pragma once
// Several parties of one session in one process: an InMemoryNetwork between them, one executor per party
// built under the root tag, and each party's routing loop spawned as a task. Protocol tests of every
// subsystem run their parties this way.

#include <cstdint>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/errors/communicator_error.h"
#include "session/executor.h"
#include "session/in_memory_communicator.h"
#include "session/task.h"

namespace keldo {

struct LocalSessionLimits {
  std::uint64_t max_pending_tags = MAX_PENDING_TAGS;
  std::uint64_t max_pending_per_tag = MAX_PENDING_PER_TAG;
  std::uint64_t channel_capacity = CHANNEL_CAPACITY;
};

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
                                 const LocalSessionLimits& limits = {});

// Parties 1..n.
LocalSession start_local_session(boost::asio::any_io_executor executor, std::uint16_t n,
                                 const LocalSessionLimits& limits = {});

// Drops every root handle still held and waits until every routing loop has ended (their results stay in
// the loops' JoinHandles). A session's loops must have ended before its runtime stops.
boost::asio::awaitable<void> end_local_session(LocalSession& session);

}  // namespace keldo
