/*
 * Starts all parties of a session in one process and later ends them. Each party gets a
 * communicator on the shared network, a root handle for the protocol under test, and a spawned
 * routing loop that serves it.
 */
#include "session/tests/support/local_session.h"

#include <set>

#include "core/panic.h"

namespace keldo {

LocalSession start_local_session(boost::asio::any_io_executor executor, const std::vector<PartyId>& ids,
                                 const std::optional<LocalSessionLimits>& limits) {
  LocalSession session;
  session.network = InMemoryNetwork::create(executor, ids);
  const std::set<PartyId> all(ids.begin(), ids.end());
  for (PartyId id : ids) {
    ExecutorBuilder builder;
    builder.communicator = session.network->communicator(id);
    builder.my_party_id = id;
    builder.set_limits(limits.value_or(executor_limits(all.size())));
    // The root handle must be taken before `launch`, which consumes the builder. Every party is
    // given the full set of ids, its own included.
    std::optional<ExecutorHandle> root = build_executor(builder, root_uc_tag(), all);
    if (!root) panic("We only call `build_executor` once");
    auto loop = spawn_task(executor, launch(std::move(builder)));
    session.parties.push_back(LocalParty{id, std::move(*root), std::move(loop)});
  }
  return session;
}

LocalSession start_local_session(boost::asio::any_io_executor executor, std::uint16_t n,
                                 const std::optional<LocalSessionLimits>& limits) {
  std::vector<PartyId> ids;
  for (std::uint16_t i = 1; i <= n; ++i) ids.push_back(PartyId{i});
  return start_local_session(std::move(executor), ids, limits);
}

boost::asio::awaitable<void> end_local_session(LocalSession& session) {
  for (auto& party : session.parties) {
    // Each handle is destroyed at the end of its iteration. All are dropped before the first wait,
    // so no loop is awaited while another party's root is still held here.
    ExecutorHandle released = std::move(party.root);
  }
  for (auto& party : session.parties) co_await party.loop.wait();
}

}  // namespace keldo
