#pragma once
// Support for the signing tests and the benchmark: a trusted dealer of secp256k1 key shares, parties run in
// one process over an in-memory network that can record and rewrite their messages, and the signing
// handler's steps in order.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/key_share.h"
#include "core/secp256k1.h"
#include "ecdsa/sign.h"
#include "session/local_session.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"
#include "test/support/secp256k1_shares.h"

namespace keldo::test {

// Rewrites or records bodies (the plaintext without its trailing 32-byte tag) as they cross the network.
struct WireTap {
  struct Key {
    UcTag tag;
    PartyId from{};
    PartyId to{};
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  // Called with the body and its index among the messages of (tag, from, to); may change the body.
  using Mutation = std::function<void(const Key&, std::size_t index, Bytes& body)>;
  // Called the same way; true drops the message (it is counted, not delivered).
  using Drop = std::function<bool(const Key&, std::size_t index)>;

  std::mutex mutex;
  std::map<Key, std::vector<std::size_t>> sizes;
  Mutation mutation;
  Drop drop;

  void attach(InMemoryNetwork& network) {
    network.set_interceptor([this](InMemoryNetwork::Delivery delivery) {
      UcTag tag;
      const std::size_t body_size = delivery.plaintext.size() - 32;
      std::copy(delivery.plaintext.begin() + static_cast<std::ptrdiff_t>(body_size), delivery.plaintext.end(),
                tag.bytes.begin());
      Bytes body(delivery.plaintext.begin(), delivery.plaintext.begin() + static_cast<std::ptrdiff_t>(body_size));
      const Key key{tag, delivery.from, delivery.to};
      InMemoryNetwork::Outcome outcome;
      {
        std::lock_guard lock(mutex);
        auto& list = sizes[key];
        const bool dropped = drop && drop(key, list.size());
        if (!dropped && mutation) mutation(key, list.size(), body);
        list.push_back(body.size());
        if (dropped) return outcome;
      }
      body.insert(body.end(), tag.bytes.begin(), tag.bytes.end());
      delivery.plaintext = std::move(body);
      outcome.deliveries.push_back(std::move(delivery));
      return outcome;
    });
  }

  std::vector<std::size_t> sizes_of(const UcTag& tag, PartyId from, PartyId to) {
    std::lock_guard lock(mutex);
    auto it = sizes.find(Key{tag, from, to});
    return it == sizes.end() ? std::vector<std::size_t>{} : it->second;
  }
};

// The tags that the signing of one session under the root tag uses, as every party derives them.
struct SigningTags {
  static UcTag child(const UcTag& parent, std::string_view label) { return child_uc_tag(parent, UcLabel::text(label)); }
  static UcTag mi() { return child(child(root_uc_tag(), SIGNER_INIT_LABEL), SIGNING_INIT_TO_MODINV_LABEL); }
  static UcTag preprocess_pair(PartyId a, PartyId b) {
    return child_uc_tag(mi(), UcLabel::text(MODINV_TO_MULT_LABEL, std::min(a, b).value, std::max(a, b).value));
  }
  static UcTag h() { return child(root_uc_tag(), ECDSA_SIGN_LABEL); }
  static UcTag s() { return child(h(), MODINV_SAMPLE_LABEL); }
  static UcTag sign_pair(PartyId a, PartyId b) {
    return child_uc_tag(s(), UcLabel::text(MODINV_TO_MULT_LABEL, std::max(a, b).value, std::min(a, b).value));
  }
  static UcTag cote(const UcTag& pair) { return child(pair, MUL_TO_COTE_LABEL); }
  static UcTag rote(const UcTag& pair) { return child(cote(pair), COTE_TO_ROTE_LABEL); }
  static UcTag base_ot(const UcTag& pair) { return child(rote(pair), BASE_OT_LABEL); }
  static UcTag phi() { return child(s(), MODINV_COMMIT_PHI_LABEL); }
  static UcTag u() { return child(s(), MODINV_COMMIT_U_LABEL); }
  static UcTag vt() { return child(s(), MODINV_COMMIT_VT_LABEL); }
  static UcTag gammas() { return child(h(), COMMIT_GAMMAS_LABEL); }
};

// One party's whole signing: preprocessing, presignature, completion. The outcome is "r s recid" in hex, or
// the failing step's error text.
inline asio::awaitable<std::string> sign_as_party(ExecutorHandle root, SigningKeyShare share, ByteArray<32> hash) {
  auto states = co_await signer_preprocess(root);
  if (!states) co_return "preprocess: " + states.error().display();
  ExecutorHandle h = derive_sub_executor(root, UcLabel::text(ECDSA_SIGN_LABEL));
  auto presignature = co_await ecdsa_sign_protocol(std::move(h), *states, share);
  if (!presignature) co_return "presign: " + presignature.error().display();
  auto signature = co_await complete_signature(std::move(*presignature), hash);
  if (!signature) co_return "sign: " + signature.error().display();
  co_return to_hex(signature->r) + " " + to_hex(signature->s) + " " + std::to_string(signature->recovery_id);
}

}  // namespace keldo::test

namespace keldo::test {

inline bool is_failure(const std::string& outcome) {
  return outcome.starts_with("preprocess:") || outcome.starts_with("presign:") || outcome.starts_with("sign:");
}

// Runs every party's signing of `hash` with the dealt shares. A party that fails cuts the others off (their
// next receive fails), so that a tampered run ends instead of leaving the honest parties waiting. A deadline,
// when given, stands in for the relay socket's rolling one: when it passes, every receive still waiting
// fails. `settled`, when given, receives the time at which each party ended, from the start of the run.
inline std::vector<std::string> run_signing(TestRuntime& rt, const std::vector<PartyId>& ids,
                                            const std::map<PartyId, KeyShareCore>& shares, const ByteArray<32>& hash,
                                            WireTap* tap = nullptr,
                                            std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                                            std::map<PartyId, std::chrono::milliseconds>* settled = nullptr) {
  using Clock = std::chrono::steady_clock;
  LocalSession session = start_local_session(rt.executor(), ids);
  if (tap != nullptr) tap->attach(*session.network);
  auto network = session.network;
  const Clock::time_point start = Clock::now();
  auto times = std::make_shared<std::pair<std::mutex, std::map<PartyId, std::chrono::milliseconds>>>();
  auto party = [&shares, hash, network, ids, start, times](PartyId id, ExecutorHandle root) -> asio::awaitable<std::string> {
    const KeyShareCore& core = shares.at(id);
    SigningKeyShare share{core.secret_share, core.public_key};
    std::string outcome = co_await sign_as_party(std::move(root), share, hash);
    {
      std::lock_guard lock(times->first);
      times->second[id] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    if (is_failure(outcome)) {
      for (PartyId other : ids) {
        if (other != id) network->inject_receive_error(other, CommunicatorError::unknown_party(id));
      }
    }
    co_return outcome;
  };
  asio::steady_timer timer(rt.executor());
  if (deadline) {
    timer.expires_after(*deadline);
    timer.async_wait([network, ids, limit = *deadline](boost::system::error_code ec) {
      if (ec) return;
      for (PartyId p : ids) network->inject_receive_error(p, CommunicatorError::relay_receive_failed(WsError::timeout(limit)));
    });
  }
  auto outcomes = rt.run(each_party(rt.executor(), session, party), std::chrono::seconds(120));
  timer.cancel();
  rt.end(session);
  if (settled != nullptr) {
    std::lock_guard lock(times->first);
    *settled = times->second;
  }
  return outcomes ? *outcomes : std::vector<std::string>{};
}

}  // namespace keldo::test
