#pragma once
// Threshold ECDSA signing on secp256k1: the signer preprocessing over every pair, the presignature (the
// modular inversion of the nonce through a product tree of pairwise multiplications, then a second
// multiplication by the Lagrange-weighted key shares, checked against R and the public key), and the
// completion of one signature from the presignature.
#include <cstdint>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/errors/signing_errors.h"
#include "core/party.h"
#include "core/result.h"
#include "core/secp256k1.h"
#include "ecdsa/mul.h"
#include "ecdsa/mul_preprocess.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::string_view SIGNER_INIT_LABEL = "ECDSA Signer Init";
inline constexpr std::string_view SIGNING_INIT_TO_MODINV_LABEL = "SIGNING INIT TO MODULAR INVERSE INIT";
inline constexpr std::string_view ECDSA_SIGN_LABEL = "ECDSA Sign";
inline constexpr std::string_view MODINV_SAMPLE_LABEL = "SIGNING TO MODULAR INVERSE SAMPLE";
inline constexpr std::string_view MODINV_COMMIT_PHI_LABEL = "MODULAR INVERSE COMMIT PHI";
inline constexpr std::string_view MODINV_TO_MULT_LABEL = "MODULAR INVERSE TO MULT v0.1";
inline constexpr std::string_view MODINV_COMMIT_U_LABEL = "MODULAR INVERSE COMMIT PUB U";
inline constexpr std::string_view MODINV_COMMIT_VT_LABEL = "MODULAR INVERSE COMMIT PUB V TILDE";
inline constexpr std::string_view COMMIT_GAMMAS_LABEL = "SIGN TO COMMIT GAMMAS";
inline constexpr std::size_t SIGN_MULTIPLICATIONS = 4;

// A signer's preprocessed pairs: Alice states for peers of larger id, Bob states for peers of smaller id.
struct PreprocessedMulStates {
  std::map<PartyId, AlicePreprocessed> alice;
  std::map<PartyId, BobPreprocessed> bob;
};

enum class MulRole : std::uint8_t { Alice, Bob };

struct PairSetup {
  MulRole role;
  MulPairContext context;
};

// One pair context per other signer, in signer order, on MI with the label's ids (min, max).
std::vector<PairSetup> modinv_to_mult_tags(const ExecutorHandle& mi, PartyId own, const std::vector<PartyId>& signers);

// The signing handler's set-up on the agreed session handle T: I and MI, then the preprocessing with every
// other signer in its role.
boost::asio::awaitable<Result<PreprocessedMulStates, OtError>> signer_preprocess(const ExecutorHandle& session);

// The own share and the (derived) group key.
struct SigningKeyShare {
  Secp256k1Scalar secret_share;
  Secp256k1Point public_key;
};

struct EcdsaPresignature {
  ExecutorHandle handle;  // H, on which the signature shares are exchanged
  const SigningKeyShare* key_share = nullptr;
  Secp256k1Scalar kinv;
  Secp256k1Point big_r;
  Secp256k1Scalar r;
  ByteArray<32> r_x_bytes{};  // x(R), unreduced
  Secp256k1Scalar w;
};

boost::asio::awaitable<Result<EcdsaPresignature, PresignError>> ecdsa_sign_protocol(
    ExecutorHandle handle, const PreprocessedMulStates& states, const SigningKeyShare& key_share);

struct EcdsaSignature {
  ByteArray<32> r{};
  ByteArray<32> s{};  // low s
  std::uint8_t recovery_id = 0;
};

// s_i = m·kinv_i + r·w_i exchanged on H; s made low, the recovery id computed, and the signature verified
// against the public key before it is returned.
boost::asio::awaitable<Result<EcdsaSignature, SignError>> complete_signature(EcdsaPresignature presignature,
                                                                            const ByteArray<32>& message_hash);

}  // namespace keldo
