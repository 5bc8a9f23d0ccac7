/*
 * Settles a run's protocol version as a minimum over announcements. `agree_protocol_version` sends
 * its own version, opens a round on the other parties, and then lends the handle to
 * `fold_min_version`, which takes messages until the round has none left. The minimum supported
 * version is checked only after the fold, so an outdated announcement does not cut the reading
 * short, while a receive error or an empty body does.
 */
#include "executor/src/version_agreement.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "session/sub_session.h"
#include "session/uc_tag.h"

namespace keldo::runner {

namespace asio = boost::asio;

ExecutorHandle derive_version_executor(const ExecutorHandle& root) {
  return derive_sub_executor(root, UcLabel::version());
}

asio::awaitable<Result<ProtocolVersion, ExecutorError>> fold_min_version(ProtocolVersion smallest,
                                                                        ExecutorHandle& handle) {
  for (;;) {
    auto next = co_await handle.next_awaited();
    if (!next) co_return fail(ExecutorError(std::move(next.error())));
    if (!next->has_value()) break;
    const ByteSpan body = (*next)->body.bytes();
    if (body.empty()) {
      co_return fail(ExecutorError(ErrorObject(DeserializeError{DeserializeError::Kind::OutOfBounds, {}})));
    }
    // Only the first byte counts: later builds may say more after it.
    smallest = std::min(smallest, ProtocolVersion::from_byte(body.front()));
  }
  co_return smallest;
}

asio::awaitable<Result<ProtocolVersion, ExecutorError>> agree_protocol_version(ExecutorHandle handle) {
  // `handle` is a parameter of this coroutine, so it is released when the agreement ends, on every path.
  if (auto sent = handle.send_own_version(); !sent) co_return fail(ExecutorError(std::move(sent.error())));
  // Our own version enters as the fold's starting value, so we must not wait for a message from
  // ourselves.
  std::vector<PartyId> others;
  for (PartyId id : handle.parties()) {
    if (id != handle.my_party_id()) others.push_back(id);
  }
  handle.open_round(std::move(others));
  auto smallest = co_await fold_min_version(OWN_PROTOCOL_VERSION, handle);
  if (!smallest) co_return fail(std::move(smallest.error()));
  if (*smallest < MIN_PROTOCOL_VERSION) {
    co_return fail(ExecutorError(ExecutorErrorKind::deprecated_version(*smallest)));
  }
  co_return *smallest;
}

}  // namespace keldo::runner
