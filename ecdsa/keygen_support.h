#pragma once
// Builders that the key-lifecycle coroutines use instead of aggregate initialisation, which g++ 12
// miscompiles inside coroutine frames.

#include "core/key_share.h"
#include "ecdsa/keygen.h"

namespace keldo {

KeygenParams make_keygen_params(ExecutorHandle handle, Secp256k1Scalar constant_term, NumberOfParties threshold);

KeyShareCore make_key_share(const Secp256k1Scalar& secret_share, const Secp256k1Point& public_key,
                            const ByteArray<32>& chain_code, PartyId own_id, NumberOfParties threshold,
                            NumberOfParties party_count);

}  // namespace keldo
