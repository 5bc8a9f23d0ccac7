#pragma once
// Proof of knowledge of a discrete logarithm (Schnorr, non-interactive), as each key-generation dealer gives
// for its new share: X = x·G, R = k·G, z = k + c·x with the challenge c bound to the sub-session's tag and
// the prover's id, so a proof replayed from another run or another party fails.
//
// The proof travels as the opening of a commitment; its compact encoding (X, R, z: 33 + 33 + 32 bytes) is
// the committed payload.

#include <string_view>

#include "core/compact_encoding.h"
#include "core/party.h"
#include "core/secp256k1.h"
#include "session/executor_rng.h"
#include "session/uc_tag.h"

namespace keldo {

inline constexpr std::string_view DLOG_PROOF_CONTEXT = "KELDO ZKPOK DLOG PROOF V0";

struct CommittedDlogProof {
  Secp256k1Point public_share;  // X
  Secp256k1Point commitment;    // R
  Secp256k1Scalar response;     // z

  KELDO_FIELDS(public_share, commitment, response)
};

// BLAKE3 derive-key over the tag, the prover's id (2 bytes little-endian), X and R (33 bytes compressed
// each), read big-endian and reduced modulo n.
Secp256k1Scalar dlog_challenge(const UcTag& tag, PartyId prover, const Secp256k1Point& x, const Secp256k1Point& r);

// Proves knowledge of `secret` for X = secret·G. The nonce is one random scalar from `rng`.
CommittedDlogProof prove_dlog(const Secp256k1Scalar& secret, const Secp256k1Point& public_share, const UcTag& tag,
                              PartyId prover, ExecutorRng& rng);

// z·G = c·X + R.
bool verify_dlog_proof(const CommittedDlogProof& proof, const UcTag& tag, PartyId prover);

// A scalar from the generator: 32 bytes big-endian, drawn again while not below n. Zero is accepted.
Secp256k1Scalar random_scalar(ExecutorRng& rng);

}  // namespace keldo
