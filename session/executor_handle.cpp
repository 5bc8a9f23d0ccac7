/*
 * Moves protocol messages between one coroutine and the routing loop. Outgoing bodies become
 * SendCommands on the command channel; incoming messages are taken from the handle's own channel
 * and matched against the senders in awaited_. A message from a party not awaited at that moment
 * is kept in buffered_ for a later round, within a count limit and a byte limit. open_round must
 * find the previous round drained, and next_awaited then delivers one message per call.
 * registered_ follows the handle through moves, so that one Register leads to one Deregister
 * attempt.
 */
#include "session/executor_handle.h"

#include "core/secret_marking.h"

namespace keldo {
namespace {

ErrorObject manager_error(ManagerError::Kind kind) { return ErrorObject(ManagerError{kind}); }

}  // namespace

// Sends nothing itself: registered_ starts out true on the understanding that the caller has dealt
// with the Register, as open_sub_executor does just before.
ExecutorHandle::ExecutorHandle(UcTag uc_tag, PartyId my_party_id, CommandSender command_sender,
                               HandleReceiver receiver, PartyList parties, std::size_t buffer_limit,
                               std::size_t buffer_byte_limit, const SecretArray<32>& executor_key)
    : buffer_limit_(buffer_limit),
      buffer_byte_limit_(buffer_byte_limit),
      command_sender_(std::move(command_sender)),
      receiver_(std::move(receiver)),
      parties_(std::move(parties)),
      uc_tag_(uc_tag),
      executor_key_(executor_key),
      rng_(executor_key, uc_tag),
      my_party_id_(my_party_id),
      registered_(true) {}

// Exchanging registered_ to false disarms the source: its destructor then returns from release at
// once and does not deregister the tag now owned here. The byte count moves together with the
// messages it measures.
ExecutorHandle::ExecutorHandle(ExecutorHandle&& other) noexcept
    : buffered_(std::move(other.buffered_)),
      awaited_(std::move(other.awaited_)),
      buffer_limit_(other.buffer_limit_),
      buffer_byte_limit_(other.buffer_byte_limit_),
      buffered_bytes_(std::exchange(other.buffered_bytes_, 0)),
      scan_position_(other.scan_position_),
      command_sender_(std::move(other.command_sender_)),
      receiver_(std::move(other.receiver_)),
      parties_(std::move(other.parties_)),
      uc_tag_(other.uc_tag_),
      executor_key_(other.executor_key_),
      rng_(std::move(other.rng_)),
      my_party_id_(other.my_party_id_),
      registered_(std::exchange(other.registered_, false)) {}

ExecutorHandle& ExecutorHandle::operator=(ExecutorHandle&& other) noexcept {
  if (this != &other) {
    // Has to run before any member is overwritten, because the Deregister for the old sub-session
    // needs the old uc_tag_ and goes through the old command_sender_.
    release();
    buffered_ = std::move(other.buffered_);
    awaited_ = std::move(other.awaited_);
    buffer_limit_ = other.buffer_limit_;
    buffer_byte_limit_ = other.buffer_byte_limit_;
    buffered_bytes_ = std::exchange(other.buffered_bytes_, 0);
    scan_position_ = other.scan_position_;
    command_sender_ = std::move(other.command_sender_);
    receiver_ = std::move(other.receiver_);
    parties_ = std::move(other.parties_);
    uc_tag_ = other.uc_tag_;
    executor_key_ = other.executor_key_;
    rng_ = std::move(other.rng_);
    my_party_id_ = other.my_party_id_;
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

ExecutorHandle::~ExecutorHandle() { release(); }

// Runs its body at most once per registration, so the destructor may call it on a handle that was
// moved from or already released.
void ExecutorHandle::release() {
  if (!registered_) return;
  registered_ = false;
  // A loop that has ended no longer takes commands; nothing is left to deregister then.
  command_sender_.try_send(ExecutorCommand{DeregisterCommand{uc_tag_}});
  receiver_.close();
  // Dropped only after the Deregister has gone through it.
  command_sender_ = CommandSender();
  buffered_.clear();
  buffered_bytes_ = 0;
  awaited_.clear();
}

NumberOfParties ExecutorHandle::number_of_parties() const {
  auto n = NumberOfParties::try_from(parties_->size());
  if (!n) panic("Too many parties! Bug!");
  return *n;
}

// Does not suspend: the command is queued or refused within the call, so success means handed over
// to the loop, not delivered to the peer.
Result<void, ErrorObject> ExecutorHandle::queue_body(PartyId destination, SecretBytes body) {
  // A broadcast is public by the protocol. A body for one party stays secret until the transport has
  // encrypted it (or, in process, until the recipient takes it as a plaintext received).
  if (destination == EVERY_OTHER_PARTY) KELDO_DECLASSIFY(body.data(), body.size());
  // A command the loop no longer takes is dropped here, and its body wiped with it.
  ExecutorCommand command{SendCommand{ProtocolMessage{std::move(body), uc_tag_, destination}}};
  if (command_sender_.try_send(command) == SendStatus::Closed) {
    return fail(manager_error(ManagerError::Kind::ManagerChannelClosed));
  }
  return {};
}

// Written raw rather than through queue_send, so the body is exactly the one version byte with no
// encoding around it.
Result<void, ErrorObject> ExecutorHandle::send_own_version() {
  SecretBytes body;
  body.reserve(33);
  const std::uint8_t version = OWN_PROTOCOL_VERSION.byte();
  body.append(ByteSpan(&version, 1));
  return queue_body(EVERY_OTHER_PARTY, std::move(body));
}

// Each entry stands for one message, so an id listed twice would have to deliver twice. An empty
// list is a round that is over at once. Opening a round while senders are outstanding panics,
// since their late messages would be taken for values of the new round.
void ExecutorHandle::open_round(std::vector<PartyId> awaited) {
  if (!awaited_.empty()) panic("Should never be left with a non-empty buffer");
  awaited_ = std::move(awaited);
  // Held messages from earlier rounds take part in this one.
  scan_position_ = 0;
}

// Looks through the held messages first, then waits on the channel. With {1, 2} awaited and party
// 1 sending twice before party 2, the first message is returned, the second is held, and party 2's
// ends the round; the next round that awaits party 1 finds the held one before it reads the
// channel.
boost::asio::awaitable<Result<std::optional<ProtocolReceivedMessage>, ErrorObject>> ExecutorHandle::next_awaited() {
  using Out = std::optional<ProtocolReceivedMessage>;
  if (awaited_.empty()) co_return Out{};

  // Order in awaited_ does not matter, so the entry is overwritten by the last one and the list
  // shortened.
  auto take_awaited = [this](PartyId from) {
    auto it = std::find(awaited_.begin(), awaited_.end(), from);
    if (it == awaited_.end()) return false;
    *it = awaited_.back();
    awaited_.pop_back();
    return true;
  };

  // Entries before scan_position_ need no second look within a round, because awaited_ only
  // shrinks until the next open_round.
  while (scan_position_ < buffered_.size()) {
    if (take_awaited(buffered_[scan_position_].from)) {
      ProtocolReceivedMessage message = std::move(buffered_[scan_position_]);
      buffered_bytes_ -= message.body.capacity();
      // scan_position_ stays put: the erase shifts the next unexamined message into this index.
      buffered_.erase(buffered_.begin() + static_cast<std::ptrdiff_t>(scan_position_));
      co_return Out(std::move(message));
    }
    ++scan_position_;
  }

  for (;;) {
    std::optional<ProtocolReceivedMessage> message = co_await receiver_.receive();
    if (!message) co_return fail(manager_error(ManagerError::Kind::ManagerChannelClosed));
    if (take_awaited(message->from)) co_return Out(std::move(message));
    // Comparing with the remaining room avoids an overflowing sum, and the subtraction cannot wrap
    // because buffered_bytes_ never passes the limit. With a limit of 1000 and 700 held, a
    // capacity of 300 fits and 301 is refused. On refusal the message is dropped and the round
    // stays open.
    if (buffered_.size() >= buffer_limit_ || message->body.capacity() > buffer_byte_limit_ - buffered_bytes_) {
      co_return fail(manager_error(ManagerError::Kind::TooManyUnexpectedMessages));
    }
    // Read before the move below, which takes the body's storage away. Removal subtracts capacity
    // too, so both sides must use the same measure.
    buffered_bytes_ += message->body.capacity();
    buffered_.push_back(std::move(*message));
    // Everything before the scan position has been found not awaited in this round; so has this one.
    if (scan_position_ + 1 == buffered_.size()) ++scan_position_;
  }
}

// Without an open round any sender will do, so the oldest held message goes first and nothing from
// the channel needs holding.
boost::asio::awaitable<Result<ProtocolReceivedMessage, ErrorObject>> ExecutorHandle::next_any() {
  if (!awaited_.empty()) {
    auto message = co_await next_awaited();
    if (!message) co_return fail(std::move(message.error()));
    if (!*message) panic("We checked that waiting_len is not 0");
    co_return std::move(**message);
  }
  if (!buffered_.empty()) {
    ProtocolReceivedMessage message = std::move(buffered_.front());
    buffered_.pop_front();
    buffered_bytes_ -= message.body.capacity();
    // Removing the front shifts every index, so the old position no longer means anything.
    scan_position_ = 0;
    co_return message;
  }
  std::optional<ProtocolReceivedMessage> message = co_await receiver_.receive();
  if (!message) co_return fail(manager_error(ManagerError::Kind::ManagerChannelClosed));
  co_return std::move(*message);
}

ExecutorHandle open_sub_executor(const UcTag& uc_tag, PartyId my_party_id, CommandSender command_sender,
                                 PartyList parties, std::size_t channel_capacity, std::size_t channel_bytes,
                                 const SecretArray<32>& executor_key) {
  if (channel_capacity == 0) panic("A handle's channel needs room for at least one message");
  auto [sender, receiver] = make_channel<ProtocolReceivedMessage>(channel_capacity, nullptr, channel_bytes);
  // The loop gets the sending half and the handle keeps the receiving half. parties is copied here
  // because the handle takes the original below.
  ExecutorCommand command{RegisterCommand{std::move(sender), parties, uc_tag}};
  // A loop that has already ended (a peer can make it end) leaves the handle with a closed channel: its
  // first send or receive reports ManagerChannelClosed rather than ending the task.
  command_sender.try_send(command);
  // Built after the Register has been queued, so the handle's own commands come behind it.
  return ExecutorHandle(uc_tag, my_party_id, std::move(command_sender), std::move(receiver), std::move(parties),
                        channel_capacity, channel_bytes, executor_key);
}

}  // namespace keldo
