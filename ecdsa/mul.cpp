#include "ecdsa/mul.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "core/hash.h"
#include "core/secret_marking.h"
#include "ecdsa/ot_wire.h"
#include "ecdsa/ote.h"
#include "session/parallel.h"
#include "session/send_buffers.h"
#include "session/sub_session.h"
#include "session/transcript.h"

namespace keldo {

namespace {

using TauList = std::vector<std::pair<Secp256k1Scalar, Secp256k1Scalar>>;
using CheckMessage = std::pair<std::array<Secp256k1Scalar, GADGET_LEN>, std::vector<Secp256k1Scalar>>;

// The two 256-bit halves of cote_prg(m), each reduced modulo n.
std::pair<Secp256k1Scalar, Secp256k1Scalar> pads_of(const ByteArray<16>& message) {
  SecretArray<64> bytes(cote_prg(message));
  SecretArray<32> first, second;
  std::memcpy(first.data(), bytes.data(), 32);
  std::memcpy(second.data(), bytes.data() + 32, 32);
  return {Secp256k1Scalar::from_bytes_mod_order(first.bytes()), Secp256k1Scalar::from_bytes_mod_order(second.bytes())};
}

// body(0) … body(n − 1) in `pieces` runs of consecutive indices, spread over the runtime's threads
// (session/parallel.h) when the whole is worth it at `per_index` each, else in place. Waking a thread costs
// more than a few hundred scalar operations, so only work long enough to shorten the wait between two
// flights is split.
boost::asio::awaitable<void> in_pieces(std::size_t n, std::size_t pieces, std::chrono::nanoseconds per_index,
                                       const std::function<void(std::size_t)>& body) {
  co_await parallel_for(pieces, per_index * static_cast<std::int64_t>(n / pieces), [&](std::size_t piece) {
    for (std::size_t j = n * piece / pieces; j < n * (piece + 1) / pieces; ++j) body(j);
  });
}

// The work between two flights: Alice's pads (3328 BLAKE3 calls, twice as many reductions) and her check
// message, Bob's pads once τ is in and his check.
constexpr std::size_t PIECES = 4;
// Rough costs of the steps below: a BLAKE3 call, a scalar multiplication (with its additions).
constexpr std::chrono::nanoseconds BLAKE3_COST{400};
constexpr std::chrono::nanoseconds SCALAR_MUL_COST{100};

void copy_scalar(std::uint8_t* out, const Secp256k1Scalar& value) {
  const SecretArray<32> bytes = value.to_bytes();
  std::memcpy(out, bytes.data(), 32);
}

struct AliceStage1 {
  // Message 4 as sent: varint N, then (τ_j, τ~_j) per OT. With the pads, τ gives a and ã: wiped if the check
  // fails and it is dropped unsent.
  SecretBytes taus;
  std::vector<Secp256k1Scalar> pads;
  std::vector<Secp256k1Scalar> pads_tilde;
};

// The pads and message 4, written in place in the τ list's encoding.
boost::asio::awaitable<void> alice_pads(AliceStage1& out, const OteSenderOutput& ot,
                                        const std::vector<Secp256k1Scalar>& a,
                                        const std::vector<Secp256k1Scalar>& a_tilde) {
  const std::size_t n = ot.messages.size();
  out.pads.resize(n);
  out.pads_tilde.resize(n);
  // Written where it is sent from: a kept buffer with room for what the message path appends.
  Bytes prefixed = send_buffers().take(5 + 64 * n + SEND_HEADROOM);
  Writer prefix(prefixed);
  prefix.write_length(n);
  const std::size_t offset = prefixed.size();
  out.taus = SecretBytes(std::move(prefixed));
  out.taus.resize(offset + 64 * n);
  std::uint8_t* const body = out.taus.data();
  co_await in_pieces(n, PIECES, 2 * BLAKE3_COST + 2 * SCALAR_MUL_COST, [&](std::size_t j) {
    const std::size_t i = j / GADGET_LEN;
    auto [p0, p0t] = pads_of(ot.messages[j][0]);
    auto [p1, p1t] = pads_of(ot.messages[j][1]);
    copy_scalar(body + offset + 64 * j, a[i] - p0 - p1);
    copy_scalar(body + offset + 64 * j + 32, a_tilde[i] - p0t - p1t);
    out.pads[j] = p0;
    out.pads_tilde[j] = p0t;
  });
}

boost::asio::awaitable<CheckMessage> alice_check(const AliceStage1& stage, const std::vector<Secp256k1Scalar>& a,
                                                 const std::vector<Secp256k1Scalar>& a_tilde,
                                                 const ByteArray<32>& seed, std::size_t count) {
  const auto chi = two_party_mul_hash(1, seed, count);
  const auto psi = two_party_mul_hash(2, seed, count);
  CheckMessage message;
  co_await in_pieces(GADGET_LEN, PIECES, static_cast<std::int64_t>(2 * count) * SCALAR_MUL_COST, [&](std::size_t k) {
    Secp256k1Scalar r;
    for (std::size_t i = 0; i < count; ++i) {
      r += chi[i] * stage.pads[GADGET_LEN * i + k];
      r += psi[i] * stage.pads_tilde[GADGET_LEN * i + k];
    }
    message.first[k] = r;
  });
  for (std::size_t i = 0; i < count; ++i) message.second.push_back(chi[i] * a[i] + psi[i] * a_tilde[i]);
  co_return message;
}

struct BobStage1 {
  std::vector<Secp256k1Scalar> pads;
  std::vector<Secp256k1Scalar> pads_tilde;
  std::vector<Secp256k1Scalar> choices;  // β_j as 0 or 1
};

// The halves of cote_prg(m_j) for every OT, which need nothing from Alice: computed while message 4 is on
// its way.
void bob_prg_pads(BobStage1& out, const OteReceiverOutput& ot) {
  const std::size_t n = ot.messages.size();
  out.pads.reserve(n);
  out.pads_tilde.reserve(n);
  out.choices.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto [p, pt] = pads_of(ot.messages[j]);
    out.pads.push_back(p);
    out.pads_tilde.push_back(pt);
    out.choices.push_back(scalar_from_bit(ot.choices[j]));
  }
}

// With τ: β = 1 gives τ + p, β = 0 gives −p. As β·(τ + 2p) − p, with no branch on β.
boost::asio::awaitable<void> bob_pads(BobStage1& stage, const TauList& taus) {
  co_await in_pieces(stage.pads.size(), PIECES, 2 * SCALAR_MUL_COST, [&](std::size_t j) {
    const Secp256k1Scalar& beta = stage.choices[j];
    Secp256k1Scalar& p = stage.pads[j];
    Secp256k1Scalar& pt = stage.pads_tilde[j];
    p = beta * (taus[j].first + p + p) - p;
    pt = beta * (taus[j].second + pt + pt) - pt;
  });
}

// Whether every Σ_k equals r_k; all 416 differences are folded together before deciding.
boost::asio::awaitable<bool> bob_check(const BobStage1& stage, const CheckMessage& message,
                                       const ByteArray<32>& seed, std::size_t count) {
  const auto chi = two_party_mul_hash(1, seed, count);
  const auto psi = two_party_mul_hash(2, seed, count);
  // One byte per k, folded together once every piece has run.
  std::vector<std::uint8_t> differences(GADGET_LEN, 0);
  co_await in_pieces(GADGET_LEN, PIECES, static_cast<std::int64_t>(3 * count) * SCALAR_MUL_COST, [&](std::size_t k) {
    Secp256k1Scalar sigma;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t j = GADGET_LEN * i + k;
      sigma += stage.choices[j] * message.second[i];
      sigma -= chi[i] * stage.pads[j];
      sigma -= psi[i] * stage.pads_tilde[j];
    }
    const auto bytes = (sigma - message.first[k]).to_bytes();
    for (std::size_t b = 0; b < 32; ++b) differences[k] |= bytes.bytes()[b];
  });
  std::uint8_t difference = 0;
  for (const std::uint8_t d : differences) difference |= d;
  co_return ct::revealed_nonzero(difference) == 0;  // the outcome of the check, not the bits that differ
}

std::vector<Secp256k1Scalar> bob_randoms(const BobStage1& stage, std::size_t count) {
  const GadgetVector& g = gadget_vector();
  std::vector<Secp256k1Scalar> b(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < GADGET_LEN; ++k) b[i] += stage.choices[GADGET_LEN * i + k] * g[k];
    ct::secret(b[i], "a multiplication mask");
  }
  return b;
}

Secp256k1Scalar gadget_sum(const std::vector<Secp256k1Scalar>& pads, std::size_t entry) {
  const GadgetVector& g = gadget_vector();
  Secp256k1Scalar sum;
  for (std::size_t k = 0; k < GADGET_LEN; ++k) sum += g[k] * pads[GADGET_LEN * entry + k];
  return sum;
}

template <class State>
State make_state(ExecutorHandle handle, PartyId peer, std::vector<Secp256k1Scalar> randoms,
                 std::vector<Secp256k1Scalar> pads) {
  return State{MulState{std::move(handle), peer, std::move(randoms), std::move(pads), 0}};
}

// One finish: send own − random, receive the peer's list, combine. `alice` picks the formula.
boost::asio::awaitable<Result<std::vector<Secp256k1Scalar>, InputAndAdjustError>> finish(
    MulState& state, const std::vector<Secp256k1Scalar>& inputs, bool alice) {
  const std::size_t d = inputs.size();
  if (state.remaining() < d) co_return fail(InputAndAdjustError::input_too_large());
  const std::size_t first = state.next;
  state.next += d;
  std::vector<Secp256k1Scalar> differences;
  for (std::size_t i = 0; i < d; ++i) differences.push_back(inputs[i] - state.randoms[first + i]);
  if (auto sent = state.handle.send_message(state.peer, differences); !sent) {
    co_return fail(InputAndAdjustError::communication(sent.error()));
  }
  auto body = co_await receive_body_from(state.handle, state.peer);
  if (!body) co_return fail(InputAndAdjustError::communication(std::move(body.error())));
  auto theirs = decode_body<std::vector<Secp256k1Scalar>>(body->bytes());
  if (!theirs) co_return fail(InputAndAdjustError::communication(std::move(theirs.error())));
  if (theirs->size() != d) co_return fail(InputAndAdjustError::received_invalid_value_from_other_party());
  std::vector<Secp256k1Scalar> out;
  for (std::size_t i = 0; i < d; ++i) {
    Secp256k1Scalar share = gadget_sum(state.pads, first + i);
    // Alice adds x_i·(y_i − b_i), Bob b_i·(x_i − a_i).
    share += alice ? inputs[i] * (*theirs)[i] : state.randoms[first + i] * (*theirs)[i];
    out.push_back(share);
  }
  for (std::size_t i = 0; i < d; ++i) state.randoms[first + i] = Secp256k1Scalar();
  for (std::size_t j = GADGET_LEN * first; j < GADGET_LEN * (first + d); ++j) state.pads[j] = Secp256k1Scalar();
  co_return out;
}

}  // namespace

std::vector<Secp256k1Scalar> two_party_mul_hash(std::uint8_t index, const ByteArray<32>& seed, std::size_t count) {
  Bytes stream(64 * count);
  const std::uint8_t prefix[1] = {index};
  Blake3::derive_key(TWO_PARTY_MULTIPLIER_CONTEXT).update(ByteSpan(prefix, 1)).update(seed).finalize_xof(stream);
  std::vector<Secp256k1Scalar> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(scalar_from_wide(std::span<const std::uint8_t, 64>(stream.data() + 64 * i, 64)));
  }
  return out;
}

boost::asio::awaitable<Result<AliceMulState, OteError>> alice_multiply(ExecutorHandle handle, PartyId peer,
                                                                       const AlicePreprocessed& setup,
                                                                       std::size_t count) {
  std::vector<Secp256k1Scalar> a, a_tilde;
  for (std::size_t i = 0; i < count; ++i) a.push_back(draw_scalar(handle.rng()));
  for (std::size_t i = 0; i < count; ++i) a_tilde.push_back(draw_scalar(handle.rng()));
  ExecutorHandle s1 = derive_sub_executor(handle, UcLabel::text(MUL_TO_COTE_LABEL));
  ExecutorHandle s2 = derive_sub_executor(s1, UcLabel::text(COTE_TO_ROTE_LABEL));
  Transcript transcript;
  transcript.append_bytes(setup.transcript_digest);
  auto ot = co_await ote_send_extend(setup, s2, peer, GADGET_LEN * count, transcript);
  if (!ot) co_return fail(std::move(ot.error()));
  // The pads and message 4 while Bob's response is on its way; they stay here unless the check passes.
  AliceStage1 stage;
  co_await alice_pads(stage, ot->output, a, a_tilde);
  if (auto checked = co_await ote_send_check(*ot, setup, s2, peer, transcript); !checked) {
    co_return fail(std::move(checked.error()));
  }
  transcript.append_bytes(stage.taus.bytes());
  // Message 4 is already its own encoding: handed over as it is, not copied.
  if (auto sent = s1.send_encoded(peer, std::move(stage.taus)); !sent) {
    co_return fail(OteError::communication(sent.error()));
  }
  const CheckMessage check = co_await alice_check(stage, a, a_tilde, transcript.digest(), count);
  if (auto sent = handle.send_message(peer, check); !sent) co_return fail(OteError::communication(sent.error()));
  co_return make_state<AliceMulState>(std::move(handle), peer, std::move(a), std::move(stage.pads));
}

boost::asio::awaitable<Result<BobMulState, BobPreprocessError>> bob_multiply(ExecutorHandle handle, PartyId peer,
                                                                             const BobPreprocessed& setup,
                                                                             std::size_t count) {
  const std::size_t n = GADGET_LEN * count;
  ExecutorHandle s1 = derive_sub_executor(handle, UcLabel::text(MUL_TO_COTE_LABEL));
  ExecutorHandle s2 = derive_sub_executor(s1, UcLabel::text(COTE_TO_ROTE_LABEL));
  Transcript transcript;
  transcript.append_bytes(setup.transcript_digest);
  auto ot = co_await ote_receive(setup, s2, peer, n, transcript);
  if (!ot) co_return fail(BobPreprocessError::failed_extending(OtError::communication(std::move(ot.error()))));
  BobStage1 stage;
  bob_prg_pads(stage, *ot);
  auto tau_body = co_await receive_body_from(s1, peer);
  if (!tau_body) {
    co_return fail(BobPreprocessError::failed_extending(OtError::communication(std::move(tau_body.error()))));
  }
  auto taus = decode_body<TauList>(tau_body->bytes());
  if (!taus) co_return fail(BobPreprocessError::failed_extending(OtError::communication(std::move(taus.error()))));
  if (taus->size() != n) co_return fail(BobPreprocessError::failed_extending(OtError::invalid_message_size()));
  // The list as it arrived is its own encoding (lengths are minimal and scalars below n, or it would not
  // have decoded): the bytes it took are absorbed as they stand, with no second encoding.
  Writer length;
  length.write_length(n);
  transcript.append_bytes(ByteSpan(tau_body->bytes().data(), length.count() + 64 * n));
  co_await bob_pads(stage, *taus);
  const ByteArray<32> seed = transcript.digest();

  auto check_body = co_await receive_body_from(handle, peer);
  if (!check_body) co_return fail(BobPreprocessError::communication(std::move(check_body.error())));
  auto check = decode_body<CheckMessage>(check_body->bytes());
  if (!check) co_return fail(BobPreprocessError::communication(std::move(check.error())));
  if (check->second.size() != count) co_return fail(BobPreprocessError::invalid_value());
  const bool passed = co_await bob_check(stage, *check, seed, count);
  if (!passed) co_return fail(BobPreprocessError::invalid_value());
  co_return make_state<BobMulState>(std::move(handle), peer, bob_randoms(stage, count), std::move(stage.pads));
}

boost::asio::awaitable<Result<std::vector<Secp256k1Scalar>, InputAndAdjustError>> alice_finish(
    AliceMulState& state, const std::vector<Secp256k1Scalar>& x) {
  return finish(state, x, true);
}

boost::asio::awaitable<Result<std::vector<Secp256k1Scalar>, InputAndAdjustError>> bob_finish(
    BobMulState& state, const std::vector<Secp256k1Scalar>& y) {
  return finish(state, y, false);
}

}  // namespace keldo
