#pragma once
// Communicators between parties of one process, for tests and benchmarks (never the module): an InMemoryNetwork
// joins the parties of one session, and each party's InMemoryCommunicator sends into the other parties'
// inboxes. Plaintexts are handed over as they are (no encryption).
//
// The network can be made to misbehave: an interceptor sees every plaintext that a party sends and decides
// what is delivered (dropped, delayed, duplicated, sent as from another party, rewritten, or refused with an
// error), and `inject` places any plaintext in a party's inbox directly.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "session/channel.h"
#include "session/communicator.h"
#include "session/uc_tag.h"

namespace keldo {

class InMemoryNetwork : public std::enable_shared_from_this<InMemoryNetwork> {
  struct Private {};

 public:
  // One way of handing a plaintext to a party. A delay holds it back, and everything sent after it between the
  // same two parties too, as on a slow link: messages between two parties are never reordered.
  struct Delivery {
    PartyId to{};
    PartyId from{};
    Bytes plaintext;
    std::chrono::milliseconds delay{0};
  };
  // What happens to one send_encrypted: the deliveries to make, and the error to report (if any).
  struct Outcome {
    std::vector<Delivery> deliveries;
    std::optional<CommunicatorError> error;
  };
  // Called for every send, from the sending party's routing loop (so possibly from several threads at
  // once). Without an interceptor each plaintext is delivered once, at once, from its sender.
  using Interceptor = std::function<Outcome(Delivery)>;

  InMemoryNetwork(Private, boost::asio::any_io_executor executor, std::vector<PartyId> parties);
  static std::shared_ptr<InMemoryNetwork> create(boost::asio::any_io_executor executor, std::vector<PartyId> parties);

  // The communicator of `party` (one per party).
  std::unique_ptr<Communicator> communicator(PartyId party);

  void set_interceptor(Interceptor interceptor);
  // Places a plaintext in the inbox of `to` as if `from` had sent it.
  void inject(PartyId to, PartyId from, Bytes plaintext);
  // Makes the next receive of `to` (after what is already queued) fail with `error`.
  void inject_receive_error(PartyId to, CommunicatorError error);

  // Plaintexts in the inbox of `party` that its communicator has not taken yet.
  std::size_t queued(PartyId party) const;
  // How many times `party` closed its relay connection.
  int close_count(PartyId party) const;
  // Plaintexts handed to the network in all (before interception).
  std::uint64_t sent_count() const;

 private:
  friend class InMemoryCommunicator;
  using InboxItem = Result<ReceivedPlaintext, CommunicatorError>;
  struct Party {
    Sender<InboxItem> inbox_sender;
    std::shared_ptr<Receiver<InboxItem>> inbox;
    int closes = 0;
  };
  // Deliveries between one pair of parties that wait behind a delayed one, in sending order.
  struct Link {
    std::deque<std::pair<std::chrono::steady_clock::time_point, Delivery>> waiting;
    std::shared_ptr<boost::asio::steady_timer> timer;
  };

  Result<void, CommunicatorError> send(PartyId from, PartyId to, Bytes plaintext);
  void deliver(Delivery delivery);
  void inject_locked(PartyId to, PartyId from, Bytes plaintext);
  void arm_link(std::pair<PartyId, PartyId> key);
  void release_link(std::pair<PartyId, PartyId> key);
  void record_close(PartyId party);

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::map<PartyId, Party> parties_;
  std::map<std::pair<PartyId, PartyId>, Link> links_;
  Interceptor interceptor_;
  std::uint64_t sent_ = 0;
};

// One late message: the `index`-th plaintext (counted from 0) that `from` sends to `to` under `tag` (under
// any tag when none is given) is held back for `delay`, and what follows it on that link waits behind it.
struct HeldMessage {
  PartyId from{};
  PartyId to{};
  std::optional<UcTag> tag;
  std::size_t index = 0;
  std::chrono::milliseconds delay{0};
};
InMemoryNetwork::Interceptor hold_message(HeldMessage held);

}  // namespace keldo
