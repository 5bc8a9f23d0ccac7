/*
 * Carries plaintexts between the parties of one process. A communicator's send goes through the
 * interceptor, if one is set, and each resulting delivery is either put in the receiver's inbox at
 * once or queued on its link until a timer releases it. One mutex guards the inboxes, links,
 * counters and interceptor; it is not recursive, so `inject_locked` and `arm_link` expect the
 * caller to hold it, and the interceptor is called without it.
 */
#include "session/tests/support/in_memory_communicator.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/steady_timer.hpp>

#include "core/errors/ws_error.h"
#include "core/secret_marking.h"

namespace keldo {

// One party's end of the network. It shares ownership of the network and of its inbox, while the
// network keeps no reference to it, so no ownership cycle arises.
class InMemoryCommunicator final : public Communicator {
 public:
  InMemoryCommunicator(std::shared_ptr<InMemoryNetwork> network, PartyId me,
                       std::shared_ptr<Receiver<InMemoryNetwork::InboxItem>> inbox)
      : network_(std::move(network)), me_(me), inbox_(std::move(inbox)) {}

  boost::asio::awaitable<Result<void, CommunicatorError>> send_encrypted(PartyId to, SecretBytes plaintext) override {
    // The network stands in for the wire, and answers for the plaintext it carries.
    co_return network_->send(me_, to, plaintext.release_unprotected());
  }

  boost::asio::awaitable<Result<ReceivedPlaintext, CommunicatorError>> receive_decrypted() override {
    std::optional<InMemoryNetwork::InboxItem> item = co_await inbox_->receive();
    // An empty optional means that the channel has ended, which is reported as a closed socket
    // would be. An injected error is different: it arrives as an item and is returned as it is.
    if (!item) co_return fail(CommunicatorError::relay_receive_failed(WsError::socket_closed_too_early()));
    // As from the transport: a plaintext received is secret until the protocol makes its value public.
    if (*item) ct::received_plaintext((*item)->plaintext.bytes());
    co_return std::move(*item);
  }

  boost::asio::awaitable<Result<void, ErrorObject>> close_relay() override {
    network_->record_close(me_);
    co_return Result<void, ErrorObject>{};
  }

 private:
  std::shared_ptr<InMemoryNetwork> network_;
  PartyId me_;
  std::shared_ptr<Receiver<InMemoryNetwork::InboxItem>> inbox_;
};

// An id that occurs twice gets one entry, the later inbox replacing the earlier.
InMemoryNetwork::InMemoryNetwork(Private, boost::asio::any_io_executor executor, std::vector<PartyId> parties)
    : executor_(std::move(executor)) {
  for (PartyId id : parties) {
    auto [sender, receiver] = make_channel<InboxItem>(0);
    parties_[id] = Party{std::move(sender), std::make_shared<Receiver<InboxItem>>(std::move(receiver)), 0};
  }
}

std::shared_ptr<InMemoryNetwork> InMemoryNetwork::create(boost::asio::any_io_executor executor,
                                                         std::vector<PartyId> parties) {
  // `make_shared` needs a public constructor; the `Private` argument keeps other code from calling
  // it. Shared ownership is required because `communicator` and `arm_link` use `shared_from_this`.
  return std::make_shared<InMemoryNetwork>(Private{}, std::move(executor), std::move(parties));
}

std::unique_ptr<Communicator> InMemoryNetwork::communicator(PartyId party) {
  std::lock_guard lock(mutex_);
  // `at` throws for an id that is not in the session. A second communicator for the same party
  // would share the inbox, and each message would reach only one of the two.
  return std::make_unique<InMemoryCommunicator>(shared_from_this(), party, parties_.at(party).inbox);
}

void InMemoryNetwork::set_interceptor(Interceptor interceptor) {
  std::lock_guard lock(mutex_);
  interceptor_ = std::move(interceptor);
}

// The send is counted before the recipient is checked, so one refused for an unknown party counts
// too. The interceptor is copied under the lock and called after its release, which lets several
// senders run it at once and lets it call back into the network.
Result<void, CommunicatorError> InMemoryNetwork::send(PartyId from, PartyId to, Bytes plaintext) {
  Interceptor interceptor;
  {
    std::lock_guard lock(mutex_);
    ++sent_;
    if (!parties_.contains(to)) return fail(CommunicatorError::unknown_party(to));
    interceptor = interceptor_;
  }
  Delivery delivery{to, from, std::move(plaintext), std::chrono::milliseconds(0)};
  if (!interceptor) {
    deliver(std::move(delivery));
    return {};
  }
  Outcome outcome = interceptor(std::move(delivery));
  // Deliveries are made even when an error is reported, so a test can have a message arrive
  // although its sender sees a failure.
  for (Delivery& d : outcome.deliveries) deliver(std::move(d));
  if (outcome.error) return fail(std::move(*outcome.error));
  return {};
}

void InMemoryNetwork::deliver(Delivery delivery) {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(delivery.from, delivery.to);
  auto link = links_.find(key);
  // A message without delay skips the queue only if nothing waits on its link; otherwise it would
  // overtake a held one.
  if (delivery.delay.count() == 0 && (link == links_.end() || link->second.waiting.empty())) {
    inject_locked(delivery.to, delivery.from, std::move(delivery.plaintext));
    return;
  }
  Link& l = links_[key];
  const auto due = std::chrono::steady_clock::now() + delivery.delay;
  l.waiting.emplace_back(due, std::move(delivery));
  // A timer is already set for the front entry when the queue was not empty, so only the first
  // entry arms it. Example: a message sent at 0 ms with 50 ms delay is due at 50; one sent at 10
  // ms without delay is due at 10 but still waits behind it until 50.
  if (l.waiting.size() == 1) arm_link(key);
}

void InMemoryNetwork::arm_link(std::pair<PartyId, PartyId> key) {
  Link& l = links_[key];
  if (!l.timer) l.timer = std::make_shared<boost::asio::steady_timer>(executor_);
  l.timer->expires_at(l.waiting.front().first);
  // The handler holds the network alive until the timer fires. Asio does not run it inside
  // `async_wait`, so `release_link` can take the mutex that the caller holds here. The error code
  // is ignored because `release_link` compares the due times with the clock itself.
  l.timer->async_wait([self = shared_from_this(), key](boost::system::error_code) { self->release_link(key); });
}

void InMemoryNetwork::release_link(std::pair<PartyId, PartyId> key) {
  std::lock_guard lock(mutex_);
  Link& l = links_[key];
  const auto now = std::chrono::steady_clock::now();
  // Stops at the first entry not yet due, even if a later one is, which preserves the sending
  // order. Whatever remains gets the timer set anew for its front.
  while (!l.waiting.empty() && l.waiting.front().first <= now) {
    Delivery d = std::move(l.waiting.front().second);
    l.waiting.pop_front();
    inject_locked(d.to, d.from, std::move(d.plaintext));
  }
  if (!l.waiting.empty()) arm_link(key);
}

// Bypasses the interceptor, the sent count and the link queues, so an injected plaintext can
// overtake delayed ones.
void InMemoryNetwork::inject(PartyId to, PartyId from, Bytes plaintext) {
  std::lock_guard lock(mutex_);
  inject_locked(to, from, std::move(plaintext));
}

void InMemoryNetwork::inject_locked(PartyId to, PartyId from, Bytes plaintext) {
  auto party = parties_.find(to);
  // An unknown recipient is dropped silently; this also covers an interceptor that redirects a
  // delivery. The sender id is not checked, so a test may forge any.
  if (party == parties_.end()) return;
  party->second.inbox_sender.try_send(InboxItem(ReceivedPlaintext{SecretBytes(std::move(plaintext)), from}));
}

void InMemoryNetwork::inject_receive_error(PartyId to, CommunicatorError error) {
  std::lock_guard lock(mutex_);
  auto party = parties_.find(to);
  if (party == parties_.end()) return;
  party->second.inbox_sender.try_send(InboxItem(fail(std::move(error))));
}

void InMemoryNetwork::record_close(PartyId party) {
  std::lock_guard lock(mutex_);
  ++parties_.at(party).closes;
}

std::size_t InMemoryNetwork::queued(PartyId party) const {
  std::lock_guard lock(mutex_);
  return parties_.at(party).inbox_sender.queued();
}

int InMemoryNetwork::close_count(PartyId party) const {
  std::lock_guard lock(mutex_);
  return parties_.at(party).closes;
}

std::uint64_t InMemoryNetwork::sent_count() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// `send` copies the interceptor for every message, so the counter lives behind a shared pointer; a
// counter held by value would start from zero in each copy.
InMemoryNetwork::Interceptor hold_message(HeldMessage held) {
  // The interceptor runs on several routing loops at once.
  auto seen = std::make_shared<std::atomic<std::size_t>>(0);
  return [held, seen](InMemoryNetwork::Delivery delivery) {
    const bool on_link = delivery.from == held.from && delivery.to == held.to;
    // The tag is compared with the last 32 bytes of the plaintext; a shorter plaintext matches no
    // tag.
    const bool on_tag = !held.tag || (delivery.plaintext.size() >= 32 &&
                                      std::equal(held.tag->bytes.begin(), held.tag->bytes.end(),
                                                 delivery.plaintext.end() - 32));
    // The short-circuit lets only matching messages advance the counter. `fetch_add` returns the
    // value before the increment, so index 2 picks the third match. Later messages get no delay
    // here, and `deliver` queues them behind the held one.
    if (on_link && on_tag && seen->fetch_add(1) == held.index) delivery.delay = held.delay;
    InMemoryNetwork::Outcome outcome;
    outcome.deliveries.push_back(std::move(delivery));
    return outcome;
  };
}

}  // namespace keldo
