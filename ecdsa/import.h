#pragma once
// Private-key import: the importer holds the whole key x and deals it as the only contributor (weight 1);
// the recipients deal zero and check the run's key against the importer's public key (reshare_new_party).

#include <boost/asio/awaitable.hpp>

#include "core/errors/ecdsa_errors.h"
#include "core/key_share.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo {

// The record the importer runs with: secret x, public key x·G, the chain code, the handle's own id as party id.
KeyShareCore importer_key_share(const Secp256k1Scalar& private_key, const ByteArray<32>& chain_code, PartyId own_id);

// The importer's side: reshare_with_share with the record above and the one-element list [own id].
boost::asio::awaitable<Result<KeyShareCore, RefreshError>> import_private_key(ExecutorHandle handle,
                                                                             Secp256k1Scalar private_key,
                                                                             ByteArray<32> chain_code,
                                                                             NumberOfParties threshold);

}  // namespace keldo
