#pragma once
// Threshold ECDSA key generation over secp256k1. Every party deals a polynomial of degree t−1 with a chosen
// constant term, sends its evaluations point-to-point, proves knowledge of its new share's discrete log in a
// commit-then-open round, and derives the group key by Lagrange interpolation in the exponent, checked over
// every window of t consecutive party ids. With a random constant term this is fresh key generation; the
// refresh, reshare and import procedures run it with other constant terms.
//
// The procedures are coroutines awaited in the caller's task; they take the handle over and release every
// sub-session they open by the time they return. Randomness comes from the handles' generators only.

#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/errors/ecdsa_errors.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"
#include "core/secp256k1.h"
#include "session/executor_handle.h"

namespace keldo {

// The proof's sub-session, a child of the run's handle whose tag the challenge binds; the commit-then-open
// round below it; and the label of the chain code, a child tag of the handle under which nothing is opened.
inline constexpr std::string_view KEYGEN_PROOF_LABEL = "DLComZK";
inline constexpr std::string_view KEYGEN_COMMIT_LABEL = "DLComZK to Com";
inline constexpr std::string_view KEYGEN_CHAIN_CODE_LABEL = "BIP32 Chaincode";

struct KeygenParams {
  ExecutorHandle handle;  // its parties receive shares; its own id is the evaluation point
  Secp256k1Scalar constant_term;
  NumberOfParties threshold;
};

struct EcdsaKeygenOutput {
  Secp256k1Scalar secret_share;
  Secp256k1Point public_key;
};

// One run with the given constant term.
boost::asio::awaitable<Result<EcdsaKeygenOutput, KeygenError>> run_keygen(KeygenParams params);

// Fresh key generation: the chain code is the child tag of the handle under "BIP32 Chaincode", the constant
// term a random scalar drawn first from the handle's generator.
boost::asio::awaitable<Result<KeyShareCore, KeygenError>> run_keygen_with_chaincode(ExecutorHandle handle,
                                                                                   NumberOfParties threshold);

// The chain code every party of the handle's sub-session derives.
ByteArray<32> keygen_chain_code(const ExecutorHandle& handle);

// [constant] followed by t−1 scalars drawn in order from `rng`.
std::vector<Secp256k1Scalar> sample_polynomial(const Secp256k1Scalar& constant, NumberOfParties threshold,
                                               ExecutorRng& rng);

// f(x) by Horner's rule from the highest coefficient down.
Secp256k1Scalar evaluate_polynomial(std::span<const Secp256k1Scalar> coefficients, PartyId x);

// Adds one scalar from every other party of the handle to `own`, in arrival order. The failure is the
// receive's or the decoding's, boxed.
boost::asio::awaitable<Result<Secp256k1Scalar, ErrorObject>> sum_received_shares(ExecutorHandle& handle,
                                                                                Secp256k1Scalar own);

// Σ λ_j·X_j over the window, λ_j the window's Lagrange coefficient at zero. Every id of the window must have
// a public share (a missing one is a broken invariant).
Secp256k1Point lagrange_sum_points(std::span<const PartyId> window, const std::map<PartyId, Secp256k1Point>& shares);

// The key of the first window of t consecutive ids, or nothing when any later window gives another point.
std::optional<Secp256k1Point> interpolate_public_key(std::span<const PartyId> ids, NumberOfParties threshold,
                                                     const std::map<PartyId, Secp256k1Point>& shares);

}  // namespace keldo
