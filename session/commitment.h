#pragma once
// Commit-then-reveal in one sub-session: commit_round makes every party broadcast a Commitment to its value
// before anyone learns the others' values; open_commitments later reveals the values and checks each against
// its commitment. The commitment binds the sub-session's tag, the committer's id and the party list, so an
// opening from another sub-session or another party never verifies.

#include <map>
#include <span>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/compact_encoding.h"
#include "core/errors/commit_error.h"
#include "core/hash.h"
#include "core/panic.h"
#include "core/party.h"
#include "core/result.h"
#include "core/secret_marking.h"
#include "session/collect_round.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::string_view COMMIT_CONTEXT = "KELDO ECDSA COMMIT V0";

using Commitment = ByteArray<32>;

// BLAKE3 derive-key over the tag, the committer's id, every id of the list (2 bytes little-endian each, no
// count) and the value's compact encoding (the same bytes that the opening sends).
template <class T>
Commitment commit_hash(const UcTag& tag, PartyId committer, std::span<const PartyId> parties, const T& value) {
  auto encoded = encode(value);
  if (!encoded) panic("Shouldn't happen");
  // The value is often a secret (a party's polynomial share): its encoding wipes itself.
  const SecretBytes payload(std::move(*encoded));
  Blake3 hasher = Blake3::derive_key(COMMIT_CONTEXT);
  hasher.update(tag.bytes);
  auto feed_id = [&hasher](PartyId id) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(id.value), static_cast<std::uint8_t>(id.value >> 8)};
    hasher.update(ByteSpan(bytes, 2));
  };
  feed_id(committer);
  for (PartyId id : parties) feed_id(id);
  hasher.update(payload.bytes());
  return hasher.finalize();
}

// Between the two phases: the sub-session's handle, the own value and one commitment per other party.
// Dropping it unopened releases the handle.
template <class T>
struct Committed {
  ExecutorHandle handle;
  T own;
  std::map<PartyId, Commitment> commitments;
};

template <class T>
struct Opened {
  T own;
  std::map<PartyId, T> others;  // one opened value per other party
};

template <class T>
boost::asio::awaitable<Result<Committed<T>, CommitError>> commit_round(ExecutorHandle handle, T value) {
  const Commitment own = commit_hash(handle.uc_tag(), handle.my_party_id(), handle.parties(), value);
  if (auto sent = handle.broadcast_message(own); !sent) co_return fail(CommitError::receive_failed(sent.error()));

  auto received = co_await collect_broadcast<Commitment>(handle, &CommitError::receive_failed);
  if (!received) co_return fail(std::move(received.error()));
  std::map<PartyId, Commitment> commitments;
  for (const auto& [from, commitment] : *received) {
    if (!commitments.emplace(from, commitment).second) {
      panic("assertion failed: commitments.insert(party_id, hash).is_none()");
    }
  }
  if (commitments.size() != handle.parties().size() - 1) {
    panic("assertion `left == right` failed: one commitment per other party");
  }
  co_return Committed<T>{std::move(handle), std::move(value), std::move(commitments)};
}

// Reveals the own value and checks every other party's opening against its commitment. Ends at the first
// opening that does not match. Releases the handle on every path.
template <class T>
boost::asio::awaitable<Result<Opened<T>, CommitError>> open_commitments(Committed<T> committed) {
  ExecutorHandle handle = std::move(committed.handle);
  // The opening makes the own value public.
  ct::declassify(committed.own);
  if (auto sent = handle.broadcast_message(committed.own); !sent) {
    co_return fail(CommitError::receive_failed(sent.error()));
  }

  auto openings = co_await collect_broadcast<T>(
      handle, &CommitError::receive_failed, [&handle, &committed](const Received<T>& opening) -> std::optional<CommitError> {
        const Commitment expected = commit_hash(handle.uc_tag(), opening.from, handle.parties(), opening.value);
        auto entry = committed.commitments.extract(opening.from);
        if (!entry) panic("Should never fail as we have received all commitments");
        if (entry.mapped() != expected) return CommitError::invalid_commitment();
        return std::nullopt;
      });
  if (!openings) co_return fail(std::move(openings.error()));
  std::map<PartyId, T> others;
  for (auto& [from, value] : *openings) {
    if (!others.emplace(from, std::move(value)).second) {
      panic("assertion failed: outputs.insert(party_id, decom).is_none()");
    }
  }
  if (others.size() != handle.parties().size() - 1) {
    panic("assertion `left == right` failed: one opening per other party");
  }
  co_return Opened<T>{std::move(committed.own), std::move(others)};
}

}  // namespace keldo
