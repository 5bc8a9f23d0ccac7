#pragma once
// Local computations on secp256k1 key shares that need no other party: combining shares that one caller holds
// back into the full private key, and turning one private key into a one-party share for an import.

#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/errors/ecdsa_errors.h"
#include "core/errors/executor_error.h"
#include "core/extended_key.h"
#include "core/key_share.h"
#include "core/result.h"

namespace keldo {

// Combines the shares by Lagrange interpolation at zero over all their party ids (all shares take part, not
// only t), checks the result against the group key and returns it at the root of the key tree (depth 0,
// parent fingerprint 0, child number 0) with the shares' chain code. The first share is the reference.
// Checks, in order:
//   - no shares: InvalidAmountOfSecretSharesForRecovery {threshold 1, found 0};
//   - fewer shares than the reference's t: InvalidAmountOfSecretSharesForRecovery {t, number of shares};
//   - a share whose group key or chain code differs from the reference's: IncompatibleSecretShares;
//   - a combination that is not the group key's secret: ReceivedInvalidPrivateKey. Shares that repeat a party
//     id, and a group key at the point at infinity, end here too.
// The t and n of the shares are not compared.
Result<ExtendedPrivateKey, ExtractError> reconstruct_secret(std::span<const KeyShareCore> shares);

// DuplicateSecretShares when two shares carry the same party id, whether or not they are equal: equal ones
// are the same share given twice, and different ones cannot be interpolated together.
Result<void, ExecutorError> check_distinct_shares(std::span<const KeyShareCore> shares);

// The offline full-key export. Checks, in order:
//   - the same share (equal in every field) given twice: DuplicateSecretShares, "Duplicate secret shares, some
//     of the secret shares provided are the same share.";
//   - the checks of reconstruct_secret before the combination (too few shares, shares of another key or chain
//     code), as ExecutorFailed around their text: shares of different keys are incompatible even when two of
//     them carry the same party id;
//   - two different shares of the key with one party id: DuplicateSecretShares (check_distinct_shares);
//   - the combination of reconstruct_secret, its error as ExecutorFailed.
Result<ExtendedPrivateKey, ExecutorError> offline_reconstruct_secret(std::span<const KeyShareCore> shares);

// The one-party share {secret, chain code, secret·G, own id 1, t 1, n 1} of a private key given as 32 bytes
// big-endian; nothing when the value is zero or not below the group order (tested in constant time).
std::optional<KeyShareCore> public_from_scalar_bytes(const ByteArray<32>& secret, const ByteArray<32>& chain_code);

}  // namespace keldo
