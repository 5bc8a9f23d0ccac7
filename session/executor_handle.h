#pragma once
// ExecutorHandle: one protocol step's access to one sub-session of the message executor. It sends typed
// values (compact encoding) to one party or to all others under its UcTag, receives one value from each
// awaited party per round, holding messages that come early, and owns the sub-session's ExecutorRng.
//
// A handle belongs to one coroutine at a time and is never shared; it is registered with the routing loop
// from its creation and deregistered when it is destroyed. Failures that a peer or the loop can cause come
// back as an ErrorObject (ManagerError, SerializeError or DeserializeError); misuse by protocol code panics.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/errors/error_object.h"
#include "core/errors/manager_error.h"
#include "core/errors/protocol_version.h"
#include "core/party.h"
#include "core/panic.h"
#include "core/result.h"
#include "core/secret_marking.h"
#include "session/executor_rng.h"
#include "session/protocol_message.h"
#include "session/send_buffers.h"
#include "session/uc_tag.h"

namespace keldo {

// How the values of a round were sent. A value sent to every party is public by the protocol and is made
// readable as it is received; one sent to this party alone (a share, a weighted part) stays as secret as the
// plaintext it came in.
enum class Sent { ToEveryParty, ToThisParty };

template <class T>
struct Received {
  PartyId from{};
  T value;
};

template <class T>
class ReceiveRound;

class ExecutorHandle {
 public:
  ExecutorHandle(ExecutorHandle&& other) noexcept;
  ExecutorHandle& operator=(ExecutorHandle&& other) noexcept;
  ExecutorHandle(const ExecutorHandle&) = delete;
  ExecutorHandle& operator=(const ExecutorHandle&) = delete;
  // Queues the tag's Deregister (silently, if the loop has ended), then closes the receive channel.
  ~ExecutorHandle();

  const UcTag& uc_tag() const { return uc_tag_; }
  const std::vector<PartyId>& parties() const { return *parties_; }
  const PartyList& party_list() const { return parties_; }
  PartyId my_party_id() const { return my_party_id_; }
  // The number of parties, 1 to MAX_PARTIES.
  NumberOfParties number_of_parties() const;
  ExecutorRng& rng() { return rng_; }

  // What a child handle of this sub-session is opened with.
  const CommandSender& command_sender() const { return command_sender_; }
  std::size_t buffer_limit() const { return buffer_limit_; }
  std::size_t buffer_byte_limit() const { return buffer_byte_limit_; }
  const SecretArray<32>& executor_key() const { return executor_key_; }

  // Sends `value` to `destination`, which must be one of the parties.
  template <class T>
  Result<void, ErrorObject> send_message(PartyId destination, const T& value) {
    if (std::find(parties_->begin(), parties_->end(), destination) == parties_->end()) {
      panic("assertion failed: self.parties.contains(&dest)");
    }
    return queue_send(destination, value);
  }

  // Sends `value` to every other party.
  template <class T>
  Result<void, ErrorObject> broadcast_message(const T& value) {
    return queue_send(EVERY_OTHER_PARTY, value);
  }

  // Sends a body that is already the compact encoding of a value (written in place by the caller, best into a
  // buffer from send_buffers() with SEND_HEADROOM bytes to spare), without copying it.
  Result<void, ErrorObject> send_encoded(PartyId destination, SecretBytes body) {
    if (std::find(parties_->begin(), parties_->end(), destination) == parties_->end()) {
      panic("assertion failed: self.parties.contains(&dest)");
    }
    return queue_body(destination, std::move(body));
  }

  // Announces this build's protocol version byte to every other party.
  Result<void, ErrorObject> send_own_version();

  // Starts a round awaiting one value from every other party.
  template <class T>
  ReceiveRound<T> receive_from_all(Sent sent = Sent::ToThisParty);

  // Starts a round awaiting one value from each of `awaited` (ids of other parties).
  void open_round(std::vector<PartyId> awaited);
  bool round_open() const { return !awaited_.empty(); }

  // One step of the current round: the next message of an awaited party (held ones first, in arrival
  // order), nothing when the round is over, or ManagerChannelClosed / TooManyUnexpectedMessages.
  boost::asio::awaitable<Result<std::optional<ProtocolReceivedMessage>, ErrorObject>> next_awaited();

  // One value: from an awaited party if a round is open, else from any party.
  template <class T>
  boost::asio::awaitable<Result<Received<T>, ErrorObject>> receive_one(Sent sent = Sent::ToThisParty) {
    auto message = co_await next_any();
    if (!message) co_return fail(std::move(message.error()));
    if (sent == Sent::ToEveryParty) reveal_broadcast(*message);
    co_return decode_received<T>(*message);
  }

  // A body that every party was sent is public by the protocol.
  static void reveal_broadcast(const ProtocolReceivedMessage& message) {
    KELDO_DECLASSIFY(message.body.bytes().data(), message.body.size());
  }

  // The value of `message`. Its body is wiped once read, whether it decoded or not: the value now lives in
  // its own type.
  template <class T>
  static Result<Received<T>, ErrorObject> decode_received(ProtocolReceivedMessage& message) {
    auto value = decode_budgeted<T>(message.body.bytes());
    message.body.wipe();
    if (!value) return fail(ErrorObject(value.error()));
    return Received<T>{message.from, std::move(*value)};
  }

 private:
  friend ExecutorHandle open_sub_executor(const UcTag& uc_tag, PartyId my_party_id, CommandSender command_sender,
                                          PartyList parties, std::size_t channel_capacity, std::size_t channel_bytes,
                                          const SecretArray<32>& executor_key);
  ExecutorHandle(UcTag uc_tag, PartyId my_party_id, CommandSender command_sender, HandleReceiver receiver,
                 PartyList parties, std::size_t buffer_limit, std::size_t buffer_byte_limit,
                 const SecretArray<32>& executor_key);

  template <class T>
  Result<void, ErrorObject> queue_send(PartyId destination, const T& value) {
    // Room for the tag and the MAC that the message path appends, so that the body is not moved again.
    SecretBytes body(send_buffers().take(encoded_size(value) + SEND_HEADROOM));
    if (auto written = encode_into(body, value); !written) return fail(ErrorObject(written.error()));
    return queue_body(destination, std::move(body));
  }
  Result<void, ErrorObject> queue_body(PartyId destination, SecretBytes body);
  boost::asio::awaitable<Result<ProtocolReceivedMessage, ErrorObject>> next_any();
  void release();

  std::deque<ProtocolReceivedMessage> buffered_;
  std::vector<PartyId> awaited_;
  std::size_t buffer_limit_ = 0;
  std::size_t buffer_byte_limit_ = 0;
  std::size_t buffered_bytes_ = 0;
  std::size_t scan_position_ = 0;
  CommandSender command_sender_;
  HandleReceiver receiver_;
  PartyList parties_;
  UcTag uc_tag_;
  SecretArray<32> executor_key_;
  ExecutorRng rng_;
  PartyId my_party_id_{};
  bool registered_ = false;
};

// Opens a handle for `uc_tag` and queues its Register. Its channel, and its buffer of early messages, each hold
// at most `channel_capacity` messages and `channel_bytes` bytes of bodies. If the routing loop has ended, the
// handle's sends and receives report ManagerChannelClosed.
ExecutorHandle open_sub_executor(const UcTag& uc_tag, PartyId my_party_id, CommandSender command_sender,
                                 PartyList parties, std::size_t channel_capacity, std::size_t channel_bytes,
                                 const SecretArray<32>& executor_key);

template <class T>
class ReceiveRound {
 public:
  explicit ReceiveRound(ExecutorHandle& handle, Sent sent = Sent::ToThisParty) : handle_(&handle), sent_(sent) {}

  // The next (sender, value) of the round, nothing once every awaited party has delivered. A value that
  // does not decode is returned as the error; its sender counts as delivered.
  boost::asio::awaitable<Result<std::optional<Received<T>>, ErrorObject>> next() {
    auto message = co_await handle_->next_awaited();
    if (!message) co_return fail(std::move(message.error()));
    if (!*message) co_return std::optional<Received<T>>{};
    if (sent_ == Sent::ToEveryParty) ExecutorHandle::reveal_broadcast(**message);
    auto value = ExecutorHandle::decode_received<T>(**message);
    if (!value) co_return fail(std::move(value.error()));
    co_return std::optional<Received<T>>(std::move(*value));
  }

 private:
  ExecutorHandle* handle_;
  Sent sent_;
};

template <class T>
ReceiveRound<T> ExecutorHandle::receive_from_all(Sent sent) {
  std::vector<PartyId> others;
  others.reserve(parties_->size());
  for (PartyId id : *parties_) {
    if (id != my_party_id_) others.push_back(id);
  }
  open_round(std::move(others));
  return ReceiveRound<T>(*this, sent);
}

}  // namespace keldo
