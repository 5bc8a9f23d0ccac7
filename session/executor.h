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

// The loop's and the handles' bounds. What an honest run of n parties can hold in its worst order, one late
// message included, so that a slow link never ends a run while memory stays bounded by the run's own size
// (a peer that floods is still refused):
// - a handle's channel and its early-message buffer: 2n. A party waiting on one message of a round can
//   hold that round's and the next round's message from every other party; nobody gets two rounds ahead
//   without this party's own messages.
// - messages per unregistered tag: 2n, the same rounds held before the tag is opened.
// - unregistered tags: 4n. Faster peers may already use every sub-session of the next step (the secret
//   sharing has two per dealer, signing a few per pair of signers) while this party is still in the last.
struct ExecutorLimits {
  std::uint64_t max_pending_tags = MAX_PENDING_TAGS;
  std::uint64_t max_pending_per_tag = MAX_PENDING_PER_TAG;
  std::uint64_t channel_capacity = CHANNEL_CAPACITY;
};
ExecutorLimits honest_run_limits(std::size_t party_count);
// The bounds of a session of n parties: honest_run_limits, never below the fixed values above, so that
// nothing changes for small runs.
ExecutorLimits executor_limits(std::size_t party_count);

struct ExecutorBuilder {
  std::unique_ptr<Communicator> communicator;
  PartyId my_party_id{};
  std::optional<CommandReceiver> command_receiver;  // filled by build_executor, taken by launch
  std::uint64_t max_pending_tags = MAX_PENDING_TAGS;
  std::uint64_t max_pending_per_tag = MAX_PENDING_PER_TAG;
  std::uint64_t channel_capacity = CHANNEL_CAPACITY;

  // Takes the three bounds over (executor_limits gives those of a session of n parties).
  void set_limits(const ExecutorLimits& limits);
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
