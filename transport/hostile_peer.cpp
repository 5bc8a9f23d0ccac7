/*
 * Wraps a party's communicator in test builds so that one chosen outgoing message is corrupted,
 * dropped, duplicated or sent to the wrong party. The factory looks up the party's key in the
 * environment and returns the given communicator untouched when no usable entry matches. Otherwise
 * the wrapper owns it, counts sends until the planned index comes up, and passes other sends,
 * receives and the close straight through. Its destructor reports the count and whether the fault
 * was reached. Without the test macro the factory is a plain pass-through that reads no
 * environment.
 */
#include "transport/hostile_peer.h"

#ifdef KELDO_TEST_BUILD
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#endif

namespace keldo::transport {

#ifdef KELDO_TEST_BUILD
namespace {

namespace asio = boost::asio;

enum class Fault { Rewrite, Drop, Replay, Misaddress };

struct Plan {
  Fault fault;
  std::size_t index;
};

std::optional<Fault> fault_named(std::string_view name) {
  if (name == "rewrite") return Fault::Rewrite;
  if (name == "drop") return Fault::Drop;
  if (name == "replay") return Fault::Replay;
  if (name == "misaddress") return Fault::Misaddress;
  return std::nullopt;
}

// The entry of KELDO_TEST_HOSTILE that names `own_hex`, if any.
std::optional<Plan> plan_for(const std::string& own_hex) {
  // The first well-formed entry for this key wins; a malformed one is skipped, not reported. With
  // "ab,drop,2;cd,replay,0" the key "cd" passes over the first entry and gets a replay of message
  // 0.
  const char* text = std::getenv("KELDO_TEST_HOSTILE");
  if (text == nullptr) return std::nullopt;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t a = entry.find(',');
    // A missing first comma carries over into b, so the single check below catches both missing
    // commas.
    const std::size_t b = a == std::string_view::npos ? a : entry.find(',', a + 1);
    if (b == std::string_view::npos || entry.substr(0, a) != own_hex) continue;
    auto fault = fault_named(entry.substr(a + 1, b - a - 1));
    // Copied because strtoull needs a terminated string; the view itself would run on into the
    // next entry.
    const std::string index_text(entry.substr(b + 1));
    char* stop = nullptr;
    const unsigned long long index = std::strtoull(index_text.c_str(), &stop, 10);
    // An empty index needs its own test: strtoull would stop at the terminator and yield 0, as if
    // it had parsed.
    if (!fault || index_text.empty() || *stop != '\0') continue;
    return Plan{*fault, static_cast<std::size_t>(index)};
  }
  return std::nullopt;
}

class HostileCommunicator final : public Communicator {
 public:
  HostileCommunicator(std::unique_ptr<Communicator> inner, std::string own_hex, Plan plan, PartyId own_id,
                      std::set<PartyId> all_ids)
      : inner_(std::move(inner)), own_hex_(std::move(own_hex)), plan_(plan), own_id_(own_id), all_ids_(std::move(all_ids)) {}

  ~HostileCommunicator() override {
    const char* path = std::getenv("KELDO_TEST_HOSTILE_REPORT");
    if (path == nullptr || *path == '\0') return;
    const std::string line = own_hex_ + " " + std::to_string(sent_) + " " + (applied_ ? "1" : "0") + "\n";
    // One append per run, so the lines of concurrent runs do not interleave.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

  asio::awaitable<Result<void, CommunicatorError>> send_encrypted(PartyId to, SecretBytes plaintext) override {
    // The counter advances on every call, failed sends included, and is compared before the
    // increment, so index 0 hits the first send.
    if (sent_++ != plan_.index) co_return co_await inner_->send_encrypted(to, std::move(plaintext));
    applied_ = true;
    switch (plan_.fault) {
      case Fault::Rewrite: {
        // For 100 bytes the body is 68 and byte 34 changes. With 32 bytes or fewer there is no
        // body to flip, so a byte is put in front, leaving the ending as it was.
        const std::size_t body = plaintext.size() > 32 ? plaintext.size() - 32 : 0;
        if (body == 0) {
          SecretBytes longer;
          longer.reserve(plaintext.size() + 1);
          longer.append(std::array<std::uint8_t, 1>{0x01});
          longer.append(plaintext.bytes());
          plaintext = std::move(longer);
        } else {
          plaintext.data()[body / 2] ^= 0x5a;
        }
        co_return co_await inner_->send_encrypted(to, std::move(plaintext));
      }
      // Success is reported, so the caller carries on as if the message had gone out.
      case Fault::Drop:
        // Dropped unsent; the plaintext wipes itself.
        co_return Result<void, CommunicatorError>{};
      case Fault::Replay: {
        // Passes the plaintext without moving it, since the second send still needs it; if the
        // first fails, its error is returned and no second is tried.
        auto first = co_await inner_->send_encrypted(to, plaintext);
        if (!first) co_return first;
        co_return co_await inner_->send_encrypted(to, std::move(plaintext));
      }
      case Fault::Misaddress:
        co_return co_await inner_->send_encrypted(other_than(to), std::move(plaintext));
    }
    co_return Result<void, CommunicatorError>{};
  }

  asio::awaitable<Result<ReceivedPlaintext, CommunicatorError>> receive_decrypted() override {
    return inner_->receive_decrypted();
  }

  asio::awaitable<Result<void, ErrorObject>> close_relay() override { return inner_->close_relay(); }

 private:
  // The next party after `to` in id order, skipping the sender; `to` itself when there is no other.
  PartyId other_than(PartyId to) const {
    // Starts just past the destination and wraps round, visiting each id at most once. With ids 1,
    // 2, 3 and sender 1, a message for 3 wraps to 1, skips it as the sender, and goes to 2.
    auto it = all_ids_.upper_bound(to);
    for (std::size_t step = 0; step < all_ids_.size(); ++step, ++it) {
      if (it == all_ids_.end()) it = all_ids_.begin();
      if (*it != own_id_ && *it != to) return *it;
    }
    return to;
  }

  std::unique_ptr<Communicator> inner_;
  std::string own_hex_;
  Plan plan_;
  PartyId own_id_;
  std::set<PartyId> all_ids_;
  std::size_t sent_ = 0;
  bool applied_ = false;
};

}  // namespace

std::unique_ptr<Communicator> hostile_if_named(std::unique_ptr<Communicator> inner, const X25519PublicKey& own,
                                               PartyId own_id, const std::set<PartyId>& all_ids) {
  std::string own_hex = to_hex(own);
  const auto plan = plan_for(own_hex);
  if (!plan) return inner;
  return std::make_unique<HostileCommunicator>(std::move(inner), std::move(own_hex), *plan, own_id, all_ids);
}

#else

std::unique_ptr<Communicator> hostile_if_named(std::unique_ptr<Communicator> inner, const X25519PublicKey&, PartyId,
                                               const std::set<PartyId>&) {
  return inner;
}

#endif

}  // namespace keldo::transport
