/*
 * Turns a complete private key into shares by treating it as a sharing with a single holder and
 * resharing from there. The importer wraps the key in a share record, then enters the ordinary
 * reshare as the only participant with the new threshold.
 */
#include "ecdsa/import.h"

#include <utility>

#include "core/secret_marking.h"
#include "ecdsa/keygen_support.h"
#include "ecdsa/reshare.h"

namespace keldo {

KeyShareCore importer_key_share(const Secp256k1Scalar& private_key, const ByteArray<32>& chain_code, PartyId own_id) {
  // The key's point is the group key that the import sends to every party: public.
  return make_key_share(private_key, ct::revealed(Secp256k1Point::mul_base(private_key)), chain_code, own_id,
                        NumberOfParties(), NumberOfParties());
}

boost::asio::awaitable<Result<KeyShareCore, RefreshError>> import_private_key(ExecutorHandle handle,
                                                                             Secp256k1Scalar private_key,
                                                                             ByteArray<32> chain_code,
                                                                             NumberOfParties threshold) {
  // Read before the handle is moved into the reshare. The same id must label the record and fill
  // the participant list.
  const PartyId me = handle.my_party_id();
  const KeyShareCore record = importer_key_share(private_key, chain_code, me);
  std::vector<PartyId> participants(1, me);
  co_return co_await reshare_with_share(std::move(handle), record, std::move(participants), threshold);
}

}  // namespace keldo
