#pragma once
// Broadcast building blocks that protocol code runs on one handle, inside one sub-session:
// - broadcast_everyone: every party sends one value to all, then all exchange a digest of everything they
//   received and compare, so that a party that sent different values to different parties is caught;
// - echo_broadcast_from: one party broadcasts, every other party forwards its copy to the remaining ones and
//   compares, so that the sender cannot give different receivers different values;
// - receive_one_from: exactly one message from one named party.

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/compact_encoding.h"
#include "core/errors/protocol_error.h"
#include "core/hash.h"
#include "core/panic.h"
#include "core/party.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo {

// A value's compact encoding, sent as it stands: a value forwarded to many parties is encoded once.
struct EncodedValue {
  Bytes bytes;
};
template <>
struct Codec<EncodedValue> {
  static void encode(Writer& w, const EncodedValue& value) { w.write(value.bytes); }
};

inline constexpr std::string_view BROADCAST_DIGEST_CONTEXT = "broadcast_everyone hashing";

using BroadcastDigest = ByteArray<32>;

// The digest over the list sorted by PartyId: its compact encoding (the count, then each value followed by
// its sender's id, 2 bytes little-endian). SerializeError when the list is too long to encode.
template <class T>
Result<BroadcastDigest, SerializeError> broadcast_digest(const std::vector<std::pair<T, PartyId>>& sorted) {
  auto encoded = encode(sorted);
  if (!encoded) return fail(encoded.error());
  return blake3_derive_key(BROADCAST_DIGEST_CONTEXT, *encoded);
}

// Every party's value, the own one included, by PartyId. Releases the handle on every path.
template <class T>
boost::asio::awaitable<Result<std::map<PartyId, T>, InfraError>> broadcast_everyone(ExecutorHandle handle, T value) {
  if (auto sent = handle.broadcast_message(value); !sent) co_return fail(InfraError::communication(sent.error()));

  std::vector<std::pair<T, PartyId>> list;
  list.reserve(handle.parties().size());
  {
    auto round = handle.receive_from_all<T>(Sent::ToEveryParty);
    for (;;) {
      auto next = co_await round.next();
      if (!next) co_return fail(InfraError::communication(std::move(next.error())));
      if (!*next) break;
      list.emplace_back(std::move((*next)->value), (*next)->from);
    }
  }
  list.emplace_back(std::move(value), handle.my_party_id());
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

  auto digest = broadcast_digest(list);
  if (!digest) co_return fail(InfraError::serialization_error(digest.error()));
  if (auto sent = handle.broadcast_message(*digest); !sent) co_return fail(InfraError::communication(sent.error()));

  // Every digest is awaited, also after a mismatch, so that the round ends cleanly for every party.
  bool mismatch = false;
  auto round = handle.receive_from_all<BroadcastDigest>(Sent::ToEveryParty);
  for (;;) {
    auto next = co_await round.next();
    if (!next) co_return fail(InfraError::communication(std::move(next.error())));
    if (!*next) break;
    if ((*next)->value != *digest) mismatch = true;
  }
  if (mismatch) co_return fail(InfraError::cheating_detected());

  std::map<PartyId, T> out;
  for (auto& [v, id] : list) out.emplace(id, std::move(v));
  co_return out;
}

// The one value of type T that `party` sends next (earlier held messages of it first).
template <class T>
boost::asio::awaitable<Result<T, ErrorObject>> receive_one_from(ExecutorHandle& handle, PartyId party,
                                                                Sent sent = Sent::ToThisParty) {
  handle.open_round({party});
  std::optional<T> held;
  auto round = ReceiveRound<T>(handle, sent);
  for (;;) {
    auto next = co_await round.next();
    if (!next) co_return fail(std::move(next.error()));
    if (!*next) break;
    held = std::move((*next)->value);
  }
  co_return std::move(*held);
}

// The value that `sender` broadcast, once every other receiver's copy agreed with it. The sender itself
// takes no part: it broadcasts its value once with broadcast_message.
template <class T>
boost::asio::awaitable<Result<T, InfraError>> echo_broadcast_from(ExecutorHandle& handle, PartyId sender) {
  const auto& parties = handle.parties();
  if (std::find(parties.begin(), parties.end(), sender) == parties.end()) {
    co_return fail(InfraError::no_such_party(sender));
  }
  if (sender == handle.my_party_id()) panic("echo_broadcast_from is run by the receivers, not by the sender");

  auto value = co_await receive_one_from<T>(handle, sender, Sent::ToEveryParty);
  if (!value) co_return fail(InfraError::communication(std::move(value.error())));

  // The value is encoded once, for the n − 2 copies sent and for comparing the n − 2 copies received.
  EncodedValue own;
  const bool encoded = encode_into(own.bytes, *value).has_value();
  std::vector<PartyId> others;
  for (PartyId p : parties) {
    if (p == sender || p == handle.my_party_id()) continue;
    auto sent = encoded ? handle.send_message(p, own) : handle.send_message(p, *value);
    if (!sent) co_return fail(InfraError::communication(sent.error()));
    others.push_back(p);
  }

  // A copy that begins with the value's own encoding decodes to the value (the encoding is canonical and
  // bytes after a value are ignored), so only a copy that differs in its bytes is decoded and compared.
  bool mismatch = false;
  handle.open_round(std::move(others));
  for (;;) {
    auto next = co_await handle.next_awaited();
    if (!next) co_return fail(InfraError::communication(std::move(next.error())));
    if (!*next) break;
    ExecutorHandle::reveal_broadcast(**next);  // another receiver's copy of the broadcast value
    const ByteSpan body = (*next)->body.bytes();
    if (encoded && body.size() >= own.bytes.size() && std::equal(own.bytes.begin(), own.bytes.end(), body.begin())) {
      continue;
    }
    auto copy = ExecutorHandle::decode_received<T>(**next);
    if (!copy) co_return fail(InfraError::communication(std::move(copy.error())));
    if (!(copy->value == *value)) mismatch = true;
  }
  if (mismatch) co_return fail(InfraError::cheating_detected());
  co_return std::move(*value);
}

}  // namespace keldo
