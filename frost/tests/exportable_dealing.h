#pragma once
// Dealing an exportable key's one-party record to a fresh local session: party 1 holds it, every party comes
// out with a record of its own.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "frost/exportable_key.h"
#include "frost/tests/frost_test_support.h"

namespace keldo::test {

// Party 1 deals `record` to parties 1 to `n`, `t` of them needed; the records in party order, or none (the
// failure is added to the test) when a party failed.
inline std::vector<ExportableEd25519KeyShare> deal_exportable(const ExportableEd25519KeyShare& record,
                                                              std::uint16_t n, std::uint16_t t) {
  using Record = ExportableEd25519KeyShare;
  const std::vector<PartyId> holder = {PartyId{1}};
  PartyRun<Record> party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome<Record>> {
    auto r = id.value == 1 ? co_await exportable_share_key(std::move(root), record, holder, t)
                           : co_await exportable_receive_key(std::move(root), t);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  std::vector<Record> records;
  for (auto& o : run_parties(ids_1_to(n), party)) {
    if (!o) {
      ADD_FAILURE() << o.error();
      return {};
    }
    records.push_back(std::move(*o));
  }
  return records;
}

}  // namespace keldo::test
