#pragma once
// One receive round, written once: a value from every other party of a handle's sub-session, decoded, and
// checked as it arrives, so that a party caught by its first message is named at once rather than after the
// slowest party has delivered (or the wait has run out).
//
// collect_round<T>(handle, communication, check) for values sent to this party alone, collect_broadcast<T>
// for values every party broadcast (see Sent):
//   Returns  every other party's value with its sender, in arrival order; or the first failure, in arrival
//            order: `communication(e)` for a closed channel, too many unexpected messages or a body that does
//            not decode (e: the ErrorObject with its text), or the error `check` names for a value.
//   Args     communication: ErrorObject → E, the protocol's communication variant
//            check: (const Received<T>&) → std::optional<E>, sees each value as it arrives (and may note what
//            it needs of it) and names the error the value ends the round with, if any; by default every
//            value is taken. sender_named_in(&T::field, malicious) ties a field of the value to the party it
//            came from.
// The handle must have no round open.

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/errors/error_object.h"
#include "core/party.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo {

// The default check: every value is taken.
struct TakeEveryValue {};

template <class T, class Communication, class Check = TakeEveryValue>
boost::asio::awaitable<Result<std::vector<Received<T>>, std::invoke_result_t<Communication, ErrorObject>>>
collect_sent(ExecutorHandle& handle, Sent sent, Communication communication, Check check = {}) {
  auto round = handle.receive_from_all<T>(sent);
  std::vector<Received<T>> received;
  received.reserve(handle.parties().size());
  for (;;) {
    auto next = co_await round.next();
    if (!next) co_return fail(communication(std::move(next.error())));
    if (!*next) break;
    if constexpr (!std::is_same_v<Check, TakeEveryValue>) {
      if (auto refused = check(std::as_const(**next))) co_return fail(std::move(*refused));
    }
    received.push_back(std::move(**next));
  }
  co_return received;
}

// Values sent to this party alone (shares): they stay secret as received.
template <class T, class Communication, class Check = TakeEveryValue>
auto collect_round(ExecutorHandle& handle, Communication communication, Check check = {}) {
  return collect_sent<T>(handle, Sent::ToThisParty, std::move(communication), std::move(check));
}

// Values that every party broadcast: public by the protocol once received.
template <class T, class Communication, class Check = TakeEveryValue>
auto collect_broadcast(ExecutorHandle& handle, Communication communication, Check check = {}) {
  return collect_sent<T>(handle, Sent::ToEveryParty, std::move(communication), std::move(check));
}

// A check for collect_round: the value's own `field` must name the party it came from, else `malicious(from)`.
template <class T, class Malicious>
auto sender_named_in(PartyId T::*field, Malicious malicious) {
  return [field, malicious](const Received<T>& r) -> std::optional<std::invoke_result_t<Malicious, PartyId>> {
    if (r.value.*field != r.from) return malicious(r.from);
    return std::nullopt;
  };
}

}  // namespace keldo
