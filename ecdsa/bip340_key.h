#pragma once
// BIP-340 key management over the ECDSA key lifecycle. A BIP-340 key is held exactly like an ECDSA key; each
// wrapper first opens a child sub-session under a BIP-340 label, so a BIP-340 run never meets an ECDSA run,
// and a party without a share checks the x-only key (32 bytes, either y parity) instead of the compressed one.

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/errors/ecdsa_errors.h"
#include "core/extended_key.h"
#include "core/key_share.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo::bip340 {

inline constexpr std::string_view KEYGEN_LABEL = "BIP340 - ECDSA subprotocol Keygen";
inline constexpr std::string_view REFRESH_LABEL = "BIP340 - ECDSA subprotocol Refresh";
inline constexpr std::string_view RESHARE_LABEL = "BIP340 - ECDSA subprotocol Reshare";
inline constexpr std::string_view EXTRACT_LABEL = "BIP340 - ECDSA subprotocol Extract Full Private Key";

// The x-coordinate of the key, big-endian.
ByteArray<32> x_only_key(const Secp256k1Point& key);

boost::asio::awaitable<Result<KeyShareCore, KeygenError>> bip340_keygen(ExecutorHandle handle,
                                                                       NumberOfParties threshold);

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_refresh(ExecutorHandle handle,
                                                                         KeyShareCore old_share);

// A party that keeps a share in a reshare.
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_reshare_with_share(ExecutorHandle handle,
                                                                                    KeyShareCore old_share,
                                                                                    std::vector<PartyId> participants,
                                                                                    NumberOfParties threshold);

// The importer of a private key.
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_import_private_key(ExecutorHandle handle,
                                                                                    Secp256k1Scalar private_key,
                                                                                    ByteArray<32> chain_code,
                                                                                    NumberOfParties threshold);

// A new party of a reshare, or a recipient of an import.
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> bip340_reshare_new_party(ExecutorHandle handle,
                                                                                   ByteArray<32> expected_x_only_key,
                                                                                   ByteArray<32> chain_code,
                                                                                   NumberOfParties threshold);

boost::asio::awaitable<Result<std::optional<ExtendedPrivateKey>, ExtractError>> bip340_extract(
    ExecutorHandle handle, KeyShareCore share, PartyId recipient);

}  // namespace keldo::bip340
