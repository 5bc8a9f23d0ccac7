#pragma once
// Online full-key extraction: exactly t share holders meet; each one other than the recipient sends it its
// weighted share λ_i·x_i, and the recipient adds them to its own, checks the sum against the group key and
// returns it as a BIP-32 master extended private key. The others learn nothing and return nothing.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/errors/ecdsa_errors.h"
#include "core/extended_key.h"
#include "core/key_share.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo {

// At the recipient the full key (depth 0, parent fingerprint 0, child number 0, the share's chain code);
// nothing at every other party. `recipient` must be a party of the handle's sub-session, the same at all.
boost::asio::awaitable<Result<std::optional<ExtendedPrivateKey>, ExtractError>> ecdsa_extract_protocol(
    ExecutorHandle handle, KeyShareCore share, PartyId recipient);

// The 78-byte record with version xprv in Base58Check (111 characters).
std::string encode_xprv(const ExtendedPrivateKey& key);

}  // namespace keldo
