/*
 * Opens handles under child tags, either derived locally from a label or agreed between the
 * parties. For the agreement each party broadcasts random bytes, collects those of the others and
 * hashes them all; the digest becomes the label, so parties that saw the same contributions reach
 * the same tag.
 */
#include "session/sub_session.h"

#include <algorithm>

#include "core/hash.h"
#include "core/panic.h"
#include "core/secret_marking.h"
#include "session/collect_round.h"

namespace keldo {

ExecutorHandle derive_sub_executor(const ExecutorHandle& parent, const UcLabel& label) {
  return open_sub_executor(child_uc_tag(parent.uc_tag(), label), parent.my_party_id(), parent.command_sender(),
                           parent.party_list(), parent.buffer_limit(), parent.buffer_byte_limit(),
                           parent.executor_key());
}

ByteArray<32> uc_tag_agreement_digest(std::vector<std::pair<PartyId, ByteArray<32>>> contributions) {
  // Each party lists its own contribution first, so without sorting the same set would hash
  // differently from party to party.
  std::sort(contributions.begin(), contributions.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Blake3 hasher = Blake3::derive_key(UC_TAG_AGREEMENT_CONTEXT);
  for (const auto& [id, bytes] : contributions) {
    // Low byte first: id 258 is written as 02 01.
    const std::uint8_t id_bytes[2] = {static_cast<std::uint8_t>(id.value), static_cast<std::uint8_t>(id.value >> 8)};
    hasher.update(ByteSpan(id_bytes, 2));
    hasher.update(bytes);
  }
  return hasher.finalize();
}

boost::asio::awaitable<Result<ExecutorHandle, ErrorObject>> generate_uc_tag(ExecutorHandle handle) {
  // Every party is sent the contribution, and the tag made of them names public routes: it is public.
  const ByteArray<32> own = ct::revealed(handle.rng().array<32>());
  if (auto sent = handle.broadcast_message(own); !sent) co_return fail(std::move(sent.error()));

  std::vector<std::pair<PartyId, ByteArray<32>>> contributions;
  contributions.reserve(handle.parties().size());
  // The collected messages come from the other parties, so the own contribution is added here; the
  // count check below relies on it.
  contributions.emplace_back(handle.my_party_id(), own);
  auto received = co_await collect_broadcast<ByteArray<32>>(handle, [](ErrorObject e) { return e; });
  if (!received) co_return fail(std::move(received.error()));
  for (const auto& contribution : *received) contributions.emplace_back(contribution.from, contribution.value);
  if (contributions.size() != handle.parties().size()) {
    panic("assertion `left == right` failed: one contribution per party");
  }

  const UcTag agreed = child_uc_tag(handle.uc_tag(), UcLabel::digest(uc_tag_agreement_digest(std::move(contributions))));
  // Opened while the old handle still exists, because its sender, party list, limits and key are
  // read here.
  ExecutorHandle next = open_sub_executor(agreed, handle.my_party_id(), handle.command_sender(), handle.party_list(),
                                          handle.buffer_limit(), handle.buffer_byte_limit(), handle.executor_key());
  { ExecutorHandle released = std::move(handle); }
  co_return std::move(next);
}

}  // namespace keldo
