#pragma once
// Feldman verifiable secret sharing over secp256k1 in which every party of a sub-session deals: holders of
// an old share deal their Lagrange-weighted share, everyone else deals zero, and each party's new share is
// the sum of what it receives. The parties holding the old secret announce its public point, and the sum
// of the dealers' constant commitments must equal it.
//
// A dealer's commitments must number exactly t; any other count is refused like a share that is not on
// the dealer's polynomial.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <boost/asio/awaitable.hpp>
#include "core/errors/vss_error.h"
#include "core/key_share.h"
#include "core/result.h"
#include "core/secp256k1.h"
#include "session/executor_handle.h"

namespace keldo {

// A dealer's sub-session is the child ("vss", its id) of the round's handle, its commitments' broadcast the
// child "broadcast" of that; the metadata broadcast is a child of the round's handle.
inline constexpr std::string_view VSS_DEALER_LABEL = "vss";
inline constexpr std::string_view VSS_BROADCAST_LABEL = "broadcast";
inline constexpr std::string_view VSS_METADATA_LABEL = "broadcast metadata";

using VssCommitments = std::vector<Secp256k1Point>;

// What one dealer contributed to this party.
struct DealerShare {
  Secp256k1Point constant_commitment;
  Secp256k1Scalar share;
  PartyId party_id{1};
  NumberOfParties threshold;
  NumberOfParties party_count;
};

// The sum of `first` (if any) and every point of `points`; the identity for none.
Secp256k1Point sum_points(const std::optional<Secp256k1Point>& first, std::span<const Secp256k1Point> points);

// Deals `secret` on `own` (the child ("vss", own id) of the round's handle).
boost::asio::awaitable<Result<DealerShare, VssError>> vss_deal(ExecutorHandle& own, const Secp256k1Scalar& secret,
                                                               NumberOfParties threshold);

// Dealer D's share for this party on `dealer` (the child ("vss", D)), checked against D's commitments.
boost::asio::awaitable<Result<DealerShare, VssError>> vss_receive_from(ExecutorHandle& dealer, PartyId dealer_id,
                                                                       NumberOfParties threshold);

// The sub-sessions of one round under `handle`: the own dealing, the metadata broadcast, and for every other
// dealer its shares and its commitments' broadcast, each registered when this is made. A caller that opens
// them before a step of its own that peers may finish earlier keeps their dealings out of the routing
// loop's pending messages.
struct VssSessions {
  struct Dealer {
    PartyId id{};
    ExecutorHandle shares;
    ExecutorHandle broadcast;
  };
  ExecutorHandle handle;
  ExecutorHandle own;
  ExecutorHandle metadata;
  std::vector<Dealer> dealers;  // in the order of the handle's party list
};
VssSessions open_vss_sessions(ExecutorHandle handle);

// One round over every party of the sessions' handle; releases every handle of `sessions`.
boost::asio::awaitable<Result<PreimageShare, VssRoundError>> vss_share_round(VssSessions sessions,
                                                                             std::optional<Secp256k1Point> metadata,
                                                                             Secp256k1Scalar secret,
                                                                             NumberOfParties threshold);
// The same, opening the sessions first.
boost::asio::awaitable<Result<PreimageShare, VssRoundError>> vss_share_round(ExecutorHandle handle,
                                                                             std::optional<Secp256k1Point> metadata,
                                                                             Secp256k1Scalar secret,
                                                                             NumberOfParties threshold);

}  // namespace keldo
