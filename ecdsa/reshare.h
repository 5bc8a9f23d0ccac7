#pragma once
// Moving an existing secp256k1 key to fresh shares without reconstructing it: one key-generation run in which
// a party holding a share deals λ_i·x_i, a party without one deals zero, and an importer deals the whole key.
// The constant terms add up to the old secret, so the group key is unchanged, and every party checks that.
//
// All parties of one run call these on handles with the same tag; the inner run meets in the child
// "keygen_inner". Every procedure takes the handle over and releases all it derives before returning.

#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/errors/ecdsa_errors.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::string_view RESHARE_KEYGEN_LABEL = "keygen_inner";

// A party that holds `old_share`, with `participants` the ids of every contributing share holder (the same list
// at each of them, own id included, no id twice: a repeated id stops the task). The new share keeps the old
// chain code and is issued under the handle's own id, with threshold `threshold` and the handle's party count.
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> reshare_with_share(ExecutorHandle handle,
                                                                             KeyShareCore old_share,
                                                                             std::vector<PartyId> participants,
                                                                             NumberOfParties threshold);

// A party without a share: deals zero and checks that the run's key is `expected_public_key` (compressed).
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> reshare_new_party(ExecutorHandle handle,
                                                                            ByteArray<32> chain_code,
                                                                            ByteArray<33> expected_public_key,
                                                                            NumberOfParties threshold);

// As reshare_new_party with no check of the key: the caller checks it (the x-only form does).
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> reshare_zero_contribution(ExecutorHandle handle,
                                                                                    ByteArray<32> chain_code,
                                                                                    NumberOfParties threshold);

}  // namespace keldo
