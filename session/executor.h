#pragma once
// The message executor of one session: `build_executor` turns an ExecutorBuilder into the root handle, and
// `launch` is the routing loop that runs as a task of its own for the whole session. The loop is the only
// user of the communicator after set-up: it appends the sender's tag to every outgoing body and hands it
// over, and routes every incoming plaintext to the handle registered under the tag it carries, holding
// messages for tags that nobody has registered yet.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include <boost/asio/awaitable.hpp>

#include "core/errors/communicator_error.h"
#include "core/result.h"
#include "session/communicator.h"
#include "session/executor_handle.h"
#include "session/protocol_message.h"
#include "session/uc_tag.h"

namespace keldo {

inline constexpr std::uint64_t MAX_PENDING_TAGS = 256;
inline constexpr std::uint64_t MAX_PENDING_PER_TAG = 512;
inline constexpr std::uint64_t CHANNEL_CAPACITY = 256;
inline constexpr std::chrono::milliseconds DELIVERY_TIMEOUT = CommunicatorError::DELIVERY_TIMEOUT;

struct ExecutorBuilder {
  std::unique_ptr<Communicator> communicator;
  PartyId my_party_id{};
  std::optional<CommandReceiver> command_receiver;  // filled by build_executor, taken by launch
  std::uint64_t max_pending_tags = MAX_PENDING_TAGS;
  std::uint64_t max_pending_per_tag = MAX_PENDING_PER_TAG;
  std::uint64_t channel_capacity = CHANNEL_CAPACITY;
};

// The root handle of the session under `uc_tag`, or nothing on a second call for the same builder.
// Draws the session's secret executor key on every call.
std::optional<ExecutorHandle> build_executor(ExecutorBuilder& builder, const UcTag& uc_tag,
                                             const std::set<PartyId>& all_party_ids);

// The routing loop. Resolves to success once every handle is gone (after closing the relay connection), or
// to the first CommunicatorError. A broken invariant of its users throws Panic; the task that awaits the
// loop reports it as a join failure. The loop runs on a strand of the caller's executor.
boost::asio::awaitable<Result<void, CommunicatorError>> launch(ExecutorBuilder builder);

}  // namespace keldo
