#include "ecdsa/zkp_dlog.h"

#include "core/hash.h"
#include "ecdsa/ot_wire.h"

namespace keldo {

Secp256k1Scalar random_scalar(ExecutorRng& rng) { return draw_scalar(rng); }

Secp256k1Scalar dlog_challenge(const UcTag& tag, PartyId prover, const Secp256k1Point& x, const Secp256k1Point& r) {
  Blake3 hasher = Blake3::derive_key(DLOG_PROOF_CONTEXT);
  hasher.update(tag.bytes);
  const std::uint8_t id[2] = {static_cast<std::uint8_t>(prover.value), static_cast<std::uint8_t>(prover.value >> 8)};
  hasher.update(ByteSpan(id, 2));
  // As the codec writes them, the identity too (a peer may send it); the prover's X and R are still secret here.
  hasher.update(x.to_wire_bytes());
  hasher.update(r.to_wire_bytes());
  // 2^256 < 2n, so one conditional subtraction reduces it.
  return Secp256k1Scalar::from_bytes_mod_order(hasher.finalize());
}

CommittedDlogProof prove_dlog(const Secp256k1Scalar& secret, const Secp256k1Point& public_share, const UcTag& tag,
                              PartyId prover, ExecutorRng& rng) {
  const Secp256k1Scalar nonce = random_scalar(rng);
  Secp256k1Point commitment = Secp256k1Point::mul_base(nonce);
  const Secp256k1Scalar challenge = dlog_challenge(tag, prover, public_share, commitment);
  return CommittedDlogProof{public_share, commitment, nonce + challenge * secret};
}

bool verify_dlog_proof(const CommittedDlogProof& proof, const UcTag& tag, PartyId prover) {
  const Secp256k1Scalar challenge = dlog_challenge(tag, prover, proof.public_share, proof.commitment);
  // z·G − c·X must be R.
  const Secp256k1Point lhs = Secp256k1Point::mul_add_base_vartime(-challenge, proof.public_share, proof.response);
  return lhs == proof.commitment;
}

}  // namespace keldo
