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

// The largest body an honest party sends. A signing's OT-extension message is 106,499 bytes whatever the
// party count; the messages that grow with it (lists of commitments, FROST round-1 packages) take at most
// 33 bytes a party, 1,443 bytes at 43 of 64. Both with room to spare.
inline constexpr std::uint64_t LARGEST_FIXED_MESSAGE = 128 * 1024;
inline constexpr std::uint64_t MESSAGE_BYTES_PER_PARTY = 64;
// Held messages count by the storage they hold, which may be twice their length: a received frame's buffer
// grows while it is read, and only one more than twice as large is cut to size (fit_to_size).
constexpr std::uint64_t largest_honest_message(std::size_t party_count) {
  const std::uint64_t growing = MESSAGE_BYTES_PER_PARTY * party_count;
  return 2 * (growing > LARGEST_FIXED_MESSAGE ? growing : LARGEST_FIXED_MESSAGE);
}

// The loop's and the handles' bounds. What an honest run of n parties can hold in its worst order, one late
// message included, so that a slow link never ends a run while memory stays bounded by the run's own size
// (a peer that floods is still refused):
// - a handle's channel and its early-message buffer: 2n. A party waiting on one message of a round can
//   hold that round's and the next round's message from every other party; nobody gets two rounds ahead
//   without this party's own messages.
// - messages per unregistered tag: 2n, the same rounds held before the tag is opened.
// - unregistered tags: 4n. Faster peers may already use every sub-session of the next step (the secret
//   sharing has two per dealer, signing a few per pair of signers) while this party is still in the last.
// Bytes are bounded as well, since one message may be as long as a Noise message (1 MiB): a handle's channel,
// its early-message buffer and the messages of one unregistered tag hold at most 2n of the largest honest
// messages, all unregistered tags together 4n (each peer two steps ahead, with two of the largest messages
// to this party in a step: the two multiplications of a pair of signers).
struct ExecutorLimits {
  std::uint64_t max_pending_tags = MAX_PENDING_TAGS;
  std::uint64_t max_pending_per_tag = MAX_PENDING_PER_TAG;
  std::uint64_t channel_capacity = CHANNEL_CAPACITY;
  // Bytes: those of the smallest run that has peers, two parties.
  std::uint64_t max_pending_bytes = 4 * 2 * largest_honest_message(2);
  std::uint64_t max_pending_bytes_per_tag = 2 * 2 * largest_honest_message(2);
  // A handle's channel holds at most this many bytes of bodies, and so does its early-message buffer.
  std::uint64_t channel_bytes = 2 * 2 * largest_honest_message(2);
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
  std::uint64_t max_pending_bytes = ExecutorLimits{}.max_pending_bytes;
  std::uint64_t max_pending_bytes_per_tag = ExecutorLimits{}.max_pending_bytes_per_tag;
  std::uint64_t channel_bytes = ExecutorLimits{}.channel_bytes;

  // Takes the bounds over (executor_limits gives those of a session of n parties).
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
