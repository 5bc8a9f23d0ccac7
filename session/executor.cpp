#include "session/executor.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/panic.h"
#include "core/random.h"
#include "core/secret_marking.h"
#include "session/send_buffers.h"

namespace keldo {
namespace {

namespace asio = boost::asio;

// What the receive pump hands to the loop: a communicator result, or the exception that ended the receive.
struct Incoming {
  Result<ReceivedPlaintext, CommunicatorError> result;
  std::exception_ptr failure;
};

enum class Delivery { Delivered, Dropped, TimedOut };

// The choice of which source to poll first: only needs to be even, not unpredictable.
class Coin {
 public:
  Coin() { random_bytes({reinterpret_cast<std::uint8_t*>(&state_), sizeof(state_)}); }
  bool flip() {
    if (bits_left_ == 0) {
      state_ += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state_;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      bits_ = z ^ (z >> 31);
      bits_left_ = 64;
    }
    const bool bit = bits_ & 1;
    bits_ >>= 1;
    --bits_left_;
    return bit;
  }

 private:
  std::uint64_t state_ = 0;
  std::uint64_t bits_ = 0;
  int bits_left_ = 0;
};

// The messages held for one unregistered tag, and their bytes.
struct PendingTag {
  std::vector<ProtocolReceivedMessage> messages;
  std::uint64_t bytes = 0;
};

struct LoopState {
  CommandReceiver commands;
  std::shared_ptr<Communicator> communicator;
  PartyId my_party_id{};
  std::uint64_t max_pending_tags = 0;
  std::uint64_t max_pending_per_tag = 0;
  std::uint64_t max_pending_bytes = 0;
  std::uint64_t max_pending_bytes_per_tag = 0;
  std::unordered_map<UcTag, PartyList, UcTagHash> parties;
  std::unordered_map<UcTag, PendingTag, UcTagHash> pending;
  std::uint64_t pending_bytes = 0;  // under every unregistered tag
  std::unordered_map<UcTag, HandleSender, UcTagHash> senders;
  // Tags whose handle is gone while its Deregister is still queued: the loop found the channel closed and
  // holds the tag's messages again, so that opening the tag anew still receives them.
  std::unordered_set<UcTag, UcTagHash> closed;
  Receiver<Incoming> incoming;
  bool incoming_open = true;
  Coin coin;
};

// Keeps exactly one receive_decrypted outstanding and passes each result on, one at a time.
asio::awaitable<void> receive_pump(std::shared_ptr<Communicator> communicator, Sender<Incoming> out) {
  for (;;) {
    Incoming item;
    try {
      item.result = co_await communicator->receive_decrypted();
    } catch (...) {
      item.failure = std::current_exception();
    }
    const bool last = item.failure || !item.result;
    if (co_await out.send(item) != SendStatus::Sent || last) co_return;
  }
}

// Delivers `message` into a handle's channel, waiting at most DELIVERY_TIMEOUT for room. Dropped means the
// handle is gone (its Deregister still queued); the message is then left with the caller.
asio::awaitable<Delivery> deliver(HandleSender& sender, ProtocolReceivedMessage& message) {
  const SendStatus status = co_await sender.send(message, AsyncEvent::Clock::now() + DELIVERY_TIMEOUT);
  if (status == SendStatus::Sent) co_return Delivery::Delivered;
  if (status == SendStatus::TimedOut) co_return Delivery::TimedOut;
  co_return Delivery::Dropped;
}

CommunicatorError error_of(CommunicatorError::Kind kind) { return CommunicatorError::of(kind); }

// Keeps a message of an unregistered tag, within the pending limits: its tag's count and bytes, and the tags
// and bytes in all.
Result<void, CommunicatorError> hold(LoopState& st, const UcTag& tag, ProtocolReceivedMessage message) {
  const std::uint64_t size = message.body.capacity();
  auto held = st.pending.find(tag);
  if (held != st.pending.end()) {
    if (held->second.messages.size() >= st.max_pending_per_tag ||
        size > st.max_pending_bytes_per_tag - held->second.bytes) {
      return fail(error_of(CommunicatorError::Kind::TooManyPendingMessages));
    }
  } else if (st.pending.size() >= st.max_pending_tags) {
    return fail(error_of(CommunicatorError::Kind::TooManyPendingTags));
  } else if (size > st.max_pending_bytes_per_tag) {
    return fail(error_of(CommunicatorError::Kind::TooManyPendingMessages));
  }
  if (size > st.max_pending_bytes - st.pending_bytes) {
    return fail(error_of(CommunicatorError::Kind::TooManyPendingTags));
  }
  if (held == st.pending.end()) held = st.pending.try_emplace(tag).first;
  held->second.messages.push_back(std::move(message));
  held->second.bytes += size;
  st.pending_bytes += size;
  return {};
}

asio::awaitable<Result<void, CommunicatorError>> handle_register(LoopState& st, RegisterCommand command) {
  auto [entry, inserted] = st.parties.try_emplace(command.uc_tag, command.parties);
  if (!inserted && *entry->second != *command.parties) {
    panic("assertion `left == right` failed: Parties should be the same! Bug!");
  }
  if (auto held = st.pending.extract(command.uc_tag)) {
    auto& messages = held.mapped().messages;
    st.pending_bytes -= held.mapped().bytes;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Delivery delivery = co_await deliver(command.sender, messages[i]);
      if (delivery == Delivery::TimedOut) co_return fail(error_of(CommunicatorError::Kind::DeliveryTimeout));
      if (delivery == Delivery::Dropped) {
        // The handle was dropped before its Register was handled: keep the rest for a later registration.
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(i));
        std::uint64_t bytes = 0;
        for (const auto& message : messages) bytes += message.body.capacity();
        held.mapped().bytes = bytes;
        st.pending_bytes += bytes;
        st.pending.insert(std::move(held));
        st.closed.insert(command.uc_tag);
        co_return Result<void, CommunicatorError>{};
      }
    }
  }
  if (!st.senders.try_emplace(command.uc_tag, std::move(command.sender)).second) panic("Already registered! Bug!");
  co_return Result<void, CommunicatorError>{};
}

void handle_deregister(LoopState& st, const DeregisterCommand& command) {
  if (st.closed.erase(command.uc_tag) != 0) return;
  if (st.senders.erase(command.uc_tag) == 0) panic("Deregister non existing! Bug!");
  if (st.pending.contains(command.uc_tag)) panic("Deregistered party with pending messages! Bug!");
}

asio::awaitable<Result<void, CommunicatorError>> handle_send(LoopState& st, ProtocolMessage message) {
  // A body without room for the tag grows here, and the storage it leaves is wiped.
  message.body.append(message.uc_tag.bytes);
  if (message.destination != EVERY_OTHER_PARTY) {
    if (message.destination == st.my_party_id) {
      panic("assertion `left != right` failed: Can't send message to self! Bug!");
    }
    co_return co_await st.communicator->send_encrypted(message.destination, std::move(message.body));
  }
  const ByteSpan body = message.body.bytes();
  auto entry = st.parties.find(message.uc_tag);
  if (entry == st.parties.end()) panic("no entry found for key");
  const PartyList parties = entry->second;
  Result<void, CommunicatorError> sent;
  for (PartyId id : *parties) {
    if (id == st.my_party_id) continue;
    // One copy per recipient, with room for the MAC.
    SecretBytes copy(send_buffers().take(body.size() + SEND_HEADROOM));
    copy.append(body);
    sent = co_await st.communicator->send_encrypted(id, std::move(copy));
    if (!sent) break;
  }
  // Only ciphertext goes back to the buffers: this one still holds the plaintext, also after a failed send.
  send_buffers().give(message.body.release_wiped());
  co_return sent;
}

asio::awaitable<Result<void, CommunicatorError>> handle_incoming(LoopState& st, ReceivedPlaintext received) {
  SecretBytes& plaintext = received.plaintext;
  if (plaintext.size() < 32) co_return fail(error_of(CommunicatorError::Kind::UnexpectedMessage));
  UcTag tag;
  std::copy(plaintext.bytes().end() - 32, plaintext.bytes().end(), tag.bytes.begin());
  // The tag names the sub-session: public, and the message is routed by it.
  ct::declassify(tag.bytes);
  plaintext.resize(plaintext.size() - 32);
  if (received.from == st.my_party_id) co_return fail(error_of(CommunicatorError::Kind::UnexpectedMessage));

  // Held in a channel or under a tag, a message counts by its storage, which must not be far larger than it.
  plaintext.fit_to_size();
  ProtocolReceivedMessage message{std::move(received.plaintext), received.from};
  if (auto sender = st.senders.find(tag); sender != st.senders.end()) {
    const Delivery delivery = co_await deliver(sender->second, message);
    if (delivery == Delivery::Delivered) co_return Result<void, CommunicatorError>{};
    if (delivery == Delivery::TimedOut) co_return fail(error_of(CommunicatorError::Kind::DeliveryTimeout));
    // The handle is gone and its Deregister is still queued: hold the message as for an unregistered tag.
    st.senders.erase(sender);
    st.closed.insert(tag);
  }
  co_return hold(st, tag, std::move(message));
}

asio::awaitable<Result<void, CommunicatorError>> route(LoopState& st) {
  const std::shared_ptr<AsyncEvent> wake = st.commands.event();
  for (;;) {
    // Poll both sources, starting from one chosen at random, so that neither can starve the other.
    std::optional<ExecutorCommand> command;
    std::optional<Incoming> incoming;
    bool commands_closed = false;
    auto poll_commands = [&] {
      const auto status = st.commands.try_receive(command);
      commands_closed = status == CommandReceiver::TryStatus::Closed;
      return status != CommandReceiver::TryStatus::Empty;
    };
    auto poll_incoming = [&] {
      if (!st.incoming_open) return false;
      const auto status = st.incoming.try_receive(incoming);
      if (status == Receiver<Incoming>::TryStatus::Closed) st.incoming_open = false;
      return status == Receiver<Incoming>::TryStatus::Value;
    };
    const bool ready = st.coin.flip() ? (poll_commands() || poll_incoming()) : (poll_incoming() || poll_commands());
    if (!ready) {
      co_await wake->wait();
      continue;
    }

    if (commands_closed) {
      // Every handle is gone. A failure to close the relay connection changes nothing now.
      co_await st.communicator->close_relay();
      if (!st.senders.empty()) panic("Not all parties were deregistered! Bug!");
      co_return Result<void, CommunicatorError>{};
    }

    Result<void, CommunicatorError> handled;
    if (command) {
      if (auto* send = std::get_if<SendCommand>(&*command)) {
        handled = co_await handle_send(st, std::move(send->message));
      } else if (auto* reg = std::get_if<RegisterCommand>(&*command)) {
        handled = co_await handle_register(st, std::move(*reg));
      } else {
        handle_deregister(st, std::get<DeregisterCommand>(*command));
      }
    } else {
      if (incoming->failure) std::rethrow_exception(incoming->failure);
      if (!incoming->result) co_return fail(std::move(incoming->result.error()));
      handled = co_await handle_incoming(st, std::move(*incoming->result));
    }
    if (!handled) co_return handled;
  }
}

asio::awaitable<Result<void, CommunicatorError>> run_loop(LoopState st) {
  const auto strand = co_await asio::this_coro::executor;

  // The incoming channel shares the command channel's wake-up: the loop waits for whichever comes first.
  auto [incoming_sender, incoming_receiver] = make_channel<Incoming>(1, st.commands.event());
  st.incoming = std::move(incoming_receiver);

  // The pump runs on the loop's strand, so that cancelling it from here is serialised with its own steps.
  asio::cancellation_signal pump_cancel;
  auto pump_done = AsyncEvent::create();
  auto pump_finished = std::make_shared<bool>(false);
  asio::co_spawn(strand, receive_pump(st.communicator, std::move(incoming_sender)),
                 asio::bind_cancellation_slot(pump_cancel.slot(), [pump_done, pump_finished](std::exception_ptr) {
                   *pump_finished = true;
                   pump_done->notify();
                 }));

  Result<void, CommunicatorError> result;
  std::exception_ptr failure;
  try {
    result = co_await route(st);
  } catch (...) {
    failure = std::current_exception();
  }
  // A loop cancelled by its runner (the operation abandoned) still waits for its pump below, whose
  // cancellation slot lives in this frame: from here on a cancellation is not an exception.
  co_await asio::this_coro::throw_if_cancelled(false);

  // Drop the loop's state: later sends by handles fail, and every handle's channel closes once drained.
  st.commands.close();
  st.senders.clear();
  st.pending.clear();
  st.incoming.close();
  if (!*pump_finished) pump_cancel.emit(asio::cancellation_type::terminal);
  while (!*pump_finished) {
    try {
      co_await pump_done->wait();
    } catch (const boost::system::system_error&) {
      // The runner cancelled the loop while it waited here: the pump still has to end.
    }
  }
  st.communicator.reset();

  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace

ExecutorLimits honest_run_limits(std::size_t party_count) {
  const std::uint64_t n = party_count;
  const std::uint64_t largest = largest_honest_message(party_count);
  return ExecutorLimits{4 * n, 2 * n, 2 * n, 4 * n * largest, 2 * n * largest, 2 * n * largest};
}

ExecutorLimits executor_limits(std::size_t party_count) {
  const ExecutorLimits honest = honest_run_limits(party_count);
  ExecutorLimits limits;
  limits.max_pending_tags = std::max(limits.max_pending_tags, honest.max_pending_tags);
  limits.max_pending_per_tag = std::max(limits.max_pending_per_tag, honest.max_pending_per_tag);
  limits.channel_capacity = std::max(limits.channel_capacity, honest.channel_capacity);
  limits.max_pending_bytes = std::max(limits.max_pending_bytes, honest.max_pending_bytes);
  limits.max_pending_bytes_per_tag = std::max(limits.max_pending_bytes_per_tag, honest.max_pending_bytes_per_tag);
  limits.channel_bytes = std::max(limits.channel_bytes, honest.channel_bytes);
  return limits;
}

void ExecutorBuilder::set_limits(const ExecutorLimits& limits) {
  max_pending_tags = limits.max_pending_tags;
  max_pending_per_tag = limits.max_pending_per_tag;
  channel_capacity = limits.channel_capacity;
  max_pending_bytes = limits.max_pending_bytes;
  max_pending_bytes_per_tag = limits.max_pending_bytes_per_tag;
  channel_bytes = limits.channel_bytes;
}

std::optional<ExecutorHandle> build_executor(ExecutorBuilder& builder, const UcTag& uc_tag,
                                             const std::set<PartyId>& all_party_ids) {
  const SecretArray<32> executor_key(random_array<32>());
  ct::secret(executor_key, "an executor's generator key");
  if (builder.command_receiver) return std::nullopt;
  if (all_party_ids.size() > MAX_PARTIES) panic("Too many parties");
  if (!all_party_ids.contains(builder.my_party_id)) panic("my_party_id not in all_party_ids");
  PartyList parties = std::make_shared<const std::vector<PartyId>>(all_party_ids.begin(), all_party_ids.end());
  auto [command_sender, command_receiver] = make_channel<ExecutorCommand>(0);
  ExecutorHandle root = open_sub_executor(uc_tag, builder.my_party_id, std::move(command_sender), std::move(parties),
                                          builder.channel_capacity, builder.channel_bytes, executor_key);
  builder.command_receiver.emplace(std::move(command_receiver));
  return root;
}

asio::awaitable<Result<void, CommunicatorError>> launch(ExecutorBuilder builder) {
  if (!builder.command_receiver) panic("build_executor must be called before launch! Bug!");
  LoopState st;
  st.commands = std::move(*builder.command_receiver);
  builder.command_receiver.reset();
  st.communicator = std::shared_ptr<Communicator>(std::move(builder.communicator));
  st.my_party_id = builder.my_party_id;
  st.max_pending_tags = builder.max_pending_tags;
  st.max_pending_per_tag = builder.max_pending_per_tag;
  st.max_pending_bytes = builder.max_pending_bytes;
  st.max_pending_bytes_per_tag = builder.max_pending_bytes_per_tag;
  const auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), run_loop(std::move(st)), asio::use_awaitable);
}

}  // namespace keldo
