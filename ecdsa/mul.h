#pragma once
// The online phase of the two-party multiplication. Stage 1 (alice_multiply, bob_multiply) runs the OT
// extension for `count` random inputs and leaves each party random scalars with pads whose gadget-weighted
// sums are additive shares of their products; Bob checks Alice with two transcript-derived challenge
// vectors. A finish (alice_finish, bob_finish) then turns chosen inputs into additive shares of x_i·y_i,
// consuming prepared entries from the front.
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/errors/signing_errors.h"
#include "core/result.h"
#include "core/secp256k1.h"
#include "ecdsa/gadget.h"
#include "ecdsa/mul_preprocess.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::string_view TWO_PARTY_MULTIPLIER_CONTEXT = "KELDO two-party multiplier V0";

// Prepared entries of one side: S carries the finishing messages; entries [next, count) remain.
struct MulState {
  ExecutorHandle handle;
  PartyId peer{};
  std::vector<Secp256k1Scalar> randoms;  // a_i (Alice) or b_i (Bob)
  std::vector<Secp256k1Scalar> pads;     // 416 per entry
  std::size_t next = 0;
  std::size_t remaining() const { return randoms.size() - next; }
};

struct AliceMulState : MulState {};
struct BobMulState : MulState {};

// `count` scalars from BLAKE3's extendable output over the index byte and the seed, 64 bytes each, read
// big-endian and reduced modulo n.
std::vector<Secp256k1Scalar> two_party_mul_hash(std::uint8_t index, const ByteArray<32>& seed, std::size_t count);

boost::asio::awaitable<Result<AliceMulState, OteError>> alice_multiply(ExecutorHandle handle, PartyId peer,
                                                                       const AlicePreprocessed& setup,
                                                                       std::size_t count);
boost::asio::awaitable<Result<BobMulState, BobPreprocessError>> bob_multiply(ExecutorHandle handle, PartyId peer,
                                                                             const BobPreprocessed& setup,
                                                                             std::size_t count);

// c_i with c_i + e_i = x_i·y_i.
boost::asio::awaitable<Result<std::vector<Secp256k1Scalar>, InputAndAdjustError>> alice_finish(
    AliceMulState& state, const std::vector<Secp256k1Scalar>& x);
// e_i.
boost::asio::awaitable<Result<std::vector<Secp256k1Scalar>, InputAndAdjustError>> bob_finish(
    BobMulState& state, const std::vector<Secp256k1Scalar>& y);

}  // namespace keldo
