/*
 * Makes an ECDSA signature from additive shares of its parts. signer_preprocess sets up a
 * multiplication state with each other party, and ecdsa_sign_protocol uses these to turn random
 * k_i into R = k·G and shares of 1/k and x/k. That presignature does not depend on the message;
 * complete_signature then needs one broadcast to add up s, and verifies the result before
 * returning it. Within a pair the smaller id plays Alice in both phases.
 */
#include "ecdsa/sign.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/panic.h"
#include "core/secret_marking.h"
#include "ecdsa/ot_wire.h"
#include "session/commitment.h"
#include "session/join.h"
#include "session/lagrange.h"
#include "session/sub_session.h"

namespace keldo {

namespace {

using PeerMulState = std::variant<AliceMulState, BobMulState>;
using GammaPair = std::pair<Secp256k1Point, Secp256k1Point>;

// The smaller id goes first whichever end calls, so both ends of a pair build the same list: 5 and
// 2 give [2, 5].
PartyList pair_list(PartyId a, PartyId b) {
  auto list = std::make_shared<std::vector<PartyId>>();
  list->push_back(std::min(a, b));
  list->push_back(std::max(a, b));
  return list;
}

// The inner failure of a commit round, as the communication error it carries.
ErrorObject inner_of(const CommitError& error) {
  // A commit failure that did not come from receiving has no inner error, so the CommitError
  // itself is wrapped.
  if (const ErrorObject* inner = error.receive_error()) return *inner;
  return ErrorObject(error);
}

PresignError sample(TwoPartyMulError error) { return PresignError::sample_error(std::move(error)); }

// The product tree is laid out by list position, not by id, so every signer must see the list in
// the same order.
std::size_t position_of(const std::vector<PartyId>& signers, PartyId own) {
  auto it = std::find(signers.begin(), signers.end(), own);
  if (it == signers.end()) panic("my party id is always in the party set");
  return static_cast<std::size_t>(it - signers.begin());
}

// The number of doublings needed to reach n, so that the last level spans the whole list. For n =
// 3 the bound is 5: 2 and 4 fit and 8 does not, giving 2 levels; n = 1 gives 0.
std::size_t tree_levels(std::size_t n) {
  std::size_t levels = 0;
  while ((std::size_t{1} << (levels + 1)) <= 2 * n - 1) ++levels;
  return levels;
}

// One finishing call with two inputs on a per-peer state.
boost::asio::awaitable<Result<std::vector<Secp256k1Scalar>, InputAndAdjustError>> finish_pair(
    PeerMulState& state, std::vector<Secp256k1Scalar> inputs) {
  if (auto* alice = std::get_if<AliceMulState>(&state)) co_return co_await alice_finish(*alice, inputs);
  co_return co_await bob_finish(std::get<BobMulState>(state), inputs);
}

std::vector<Secp256k1Scalar> two(const Secp256k1Scalar& first, const Secp256k1Scalar& second) {
  std::vector<Secp256k1Scalar> v;
  v.push_back(first);
  v.push_back(second);
  return v;
}

// (q − 1)/2, big-endian.
constexpr ByteArray<32> HALF_ORDER = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4,
                                      0x50, 0x1D, 0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};

// An uncompressed point is a prefix byte, 32 bytes of x and 32 of y. x is kept both reduced mod q,
// as r, and as raw bytes, because the recovery id depends on whether the reduction changed it.
// Only a pointer to key_share is stored, so the share must outlive the presignature.
EcdsaPresignature make_presignature(ExecutorHandle handle, const SigningKeyShare& key_share,
                                    const Secp256k1Scalar& kinv, const Secp256k1Point& big_r,
                                    const Secp256k1Scalar& w) {
  const ByteArray<65> uncompressed = big_r.to_uncompressed_bytes();
  ByteArray<32> x_bytes{};
  std::memcpy(x_bytes.data(), uncompressed.data() + 1, 32);
  return EcdsaPresignature{std::move(handle), &key_share, kinv, big_r,
                           Secp256k1Scalar::from_bytes_mod_order(x_bytes), x_bytes, w};
}

// The compact form is r then s, 32 big-endian bytes each. The library accepts only an s in the
// lower half of the range, so s must be normalised before this call. A failed parse counts as not
// verified.
bool verify_with_library(const EcdsaSignature& signature, const ByteArray<32>& message_hash,
                         const Secp256k1Point& public_key_point) {
  ByteArray<64> compact{};
  std::memcpy(compact.data(), signature.r.data(), 32);
  std::memcpy(compact.data() + 32, signature.s.data(), 32);
  secp256k1_ecdsa_signature parsed;
  secp256k1_pubkey public_key;
  const ByteArray<33> y = public_key_point.to_compressed_bytes();
  const secp256k1_context* ctx = secp256k1_shared_context();
  return secp256k1_ecdsa_signature_parse_compact(ctx, &parsed, compact.data()) &&
         secp256k1_ec_pubkey_parse(ctx, &public_key, y.data(), y.size()) &&
         secp256k1_ecdsa_verify(ctx, &parsed, message_hash.data(), &public_key);
}

boost::asio::awaitable<Result<PreprocessedMul, OtError>> preprocess_pair(PairSetup setup) {
  if (setup.role == MulRole::Alice) co_return co_await alice_preprocess(std::move(setup.context));
  co_return co_await bob_preprocess(std::move(setup.context));
}

// Picks the role by the same id comparison as modinv_to_mult_tags, so the entry is in the map
// where signer_preprocess filed it. A signer that took no part in the preprocessing has no entry
// and stops the task.
boost::asio::awaitable<Result<PeerMulState, TwoPartyMulError>> modinv_tag_setup(PartyId own,
                                                                                 const PreprocessedMulStates& states,
                                                                                 ExecutorHandle pair, PartyId j) {
  if (own < j) {
    auto found = states.alice.find(j);
    if (found == states.alice.end()) panic("no entry found for key");
    auto state = co_await alice_multiply(std::move(pair), j, found->second, SIGN_MULTIPLICATIONS);
    if (!state) co_return fail(TwoPartyMulError::alice_preprocess_error(std::move(state.error())));
    co_return PeerMulState(std::in_place_index<0>, std::move(*state));
  }
  auto found = states.bob.find(j);
  if (found == states.bob.end()) panic("no entry found for key");
  auto state = co_await bob_multiply(std::move(pair), j, found->second, SIGN_MULTIPLICATIONS);
  if (!state) co_return fail(TwoPartyMulError::bob_preprocess_error(std::move(state.error())));
  co_return PeerMulState(std::in_place_index<1>, std::move(*state));
}

using FinishResult = Result<std::vector<Secp256k1Scalar>, InputAndAdjustError>;

// The pointer leads into a map node, which stays in place as long as the entry is not erased; the
// caller must keep it until the join ends.
boost::asio::awaitable<FinishResult> finish_task(PeerMulState* state, std::vector<Secp256k1Scalar> inputs) {
  co_return co_await finish_pair(*state, std::move(inputs));
}

// One opening of a commit-then-reveal round, its values put aside, so that openings of different types can
// run in one join.
template <class T>
boost::asio::awaitable<Result<std::monostate, CommitError>> open_into(Committed<T> committed,
                                                                      std::optional<Opened<T>>* opened) {
  auto done = co_await open_commitments(std::move(committed));
  if (!done) co_return fail(std::move(done.error()));
  // Filled only on success, so the caller may read it only after the whole join has succeeded.
  opened->emplace(std::move(*done));
  co_return std::monostate{};
}

}  // namespace

// Both ends put the smaller id first in the label and so derive the same child. With ids 2 and 5,
// party 2 becomes Alice and party 5 Bob.
std::vector<PairSetup> modinv_to_mult_tags(const ExecutorHandle& mi, PartyId own, const std::vector<PartyId>& signers) {
  std::vector<PairSetup> out;
  for (PartyId j : signers) {
    if (j == own) continue;
    const PartyId low = std::min(own, j), high = std::max(own, j);
    ExecutorHandle pair = derive_sub_executor(mi, UcLabel::text(MODINV_TO_MULT_LABEL, low.value, high.value));
    out.push_back(PairSetup{own < j ? MulRole::Alice : MulRole::Bob,
                            MulPairContext{std::move(pair), pair_list(own, j), j}});
  }
  return out;
}

// Runs the setups of all pairs in one join and files each result by the role this party had in it.
// Of parties 1, 2 and 3, party 2 ends with one entry in each map: Bob towards 1 and Alice towards
// 3.
boost::asio::awaitable<Result<PreprocessedMulStates, OtError>> signer_preprocess(const ExecutorHandle& session) {
  ExecutorHandle init = derive_sub_executor(session, UcLabel::text(SIGNER_INIT_LABEL));
  ExecutorHandle mi = derive_sub_executor(init, UcLabel::text(SIGNING_INIT_TO_MODINV_LABEL));
  std::vector<PairSetup> pairs = modinv_to_mult_tags(mi, mi.my_party_id(), mi.parties());
  std::vector<boost::asio::awaitable<Result<PreprocessedMul, OtError>>> tasks;
  for (auto& setup : pairs) tasks.push_back(preprocess_pair(std::move(setup)));
  auto done = co_await join_until_failure(std::move(tasks));
  if (!done) co_return fail(std::move(done.error()));
  PreprocessedMulStates states;
  for (PreprocessedMul& result : *done) {
    if (auto* a = std::get_if<AlicePreprocessed>(&result.state)) {
      states.alice.emplace(result.peer, std::move(*a));
    } else {
      states.bob.emplace(result.peer, std::move(std::get<BobPreprocessed>(result.state)));
    }
  }
  co_return states;
}

// Runs in three stages: invert the nonce under a blinding factor φ, multiply the inverse by the
// key shares, then check both results in the exponent. `states` and `key_share` are borrowed and
// must stay alive until the coroutine ends, `key_share` for as long as the presignature.
boost::asio::awaitable<Result<EcdsaPresignature, PresignError>> ecdsa_sign_protocol(
    ExecutorHandle handle, const PreprocessedMulStates& states, const SigningKeyShare& key_share) {
  const PartyId own = handle.my_party_id();
  const std::vector<PartyId> signers = handle.parties();
  const std::size_t n = signers.size();

  // Modular inversion of the nonce.
  ExecutorHandle sample_handle = derive_sub_executor(handle, UcLabel::text(MODINV_SAMPLE_LABEL));
  const Secp256k1Scalar k_i = draw_nonzero_scalar(sample_handle.rng());
  const Secp256k1Scalar phi_i = draw_nonzero_scalar(sample_handle.rng());
  auto k_inverse = k_i.invert();
  if (!k_inverse) panic("called `Option::unwrap()` on a `None` value");
  // The c_i multiply to φ/k, where φ is the product of all φ_i. Once φ is public, dividing by it
  // leaves 1/k.
  const Secp256k1Scalar c_i = phi_i * *k_inverse;
  const std::size_t idx = position_of(signers, own);

  // φ_i is committed before any multiplication and opened only after the vt_i are committed, so no
  // signer can adapt one to the other.
  ExecutorHandle phi_handle = derive_sub_executor(sample_handle, UcLabel::text(MODINV_COMMIT_PHI_LABEL));
  auto phi_committed = co_await commit_round(std::move(phi_handle), phi_i);
  if (!phi_committed) co_return fail(sample(TwoPartyMulError::communication(inner_of(phi_committed.error()))));

  std::map<PartyId, PeerMulState> peers;
  {
    std::vector<PartyId> others;
    std::vector<boost::asio::awaitable<Result<PeerMulState, TwoPartyMulError>>> tasks;
    for (PartyId j : signers) {
      if (j == own) continue;
      const PartyId low = std::min(own, j), high = std::max(own, j);
      // The larger id comes first here, the reverse of modinv_to_mult_tags. Both ends must use the
      // same order to derive the same child.
      ExecutorHandle pair =
          derive_sub_executor(sample_handle, UcLabel::text(MODINV_TO_MULT_LABEL, high.value, low.value));
      others.push_back(j);
      tasks.push_back(modinv_tag_setup(own, states, std::move(pair), j));
    }
    auto set_up = co_await join_until_failure(std::move(tasks));
    if (!set_up) co_return fail(sample(std::move(set_up.error())));
    // Relies on the join returning its results in the order of the tasks, which is the order of
    // `others`.
    for (std::size_t t = 0; t < set_up->size(); ++t) peers.emplace(others[t], std::move((*set_up)[t]));
  }

  // Product tree over list positions.
  Secp256k1Scalar a = k_i, b = c_i;
  // Before each level, the a values within a block of positions add up to the product of that
  // block's k_i, and the b values to the product of its c_i. A level multiplies two neighbouring
  // blocks: each member runs one product with each member of the sibling block, and the shares it
  // gets add up over the merged block. Two signers meet at exactly one level, so the tree uses
  // each pair state once.
  const std::size_t levels = tree_levels(n);
  for (std::size_t level = 0; level < levels; ++level) {
    const std::size_t width = std::size_t{1} << level;
    // The start of the sibling block. With three signers, position 2 finds start 3 at level 0,
    // beyond the list, and keeps a and b unchanged; at level 1 it finds start 0 and multiplies
    // with positions 0 and 1.
    const std::size_t start = (idx & ~((width << 1) - 1)) + (1 - ((idx >> level) & 1)) * width;
    const std::size_t from = std::min(start, n), to = std::min(start + width, n);
    if (from == to) continue;
    Secp256k1Scalar next_a, next_b;
    std::vector<boost::asio::awaitable<FinishResult>> tasks;
    for (std::size_t position = from; position < to; ++position) {
      auto found = peers.find(signers[position]);
      if (found == peers.end()) panic("Party should be here by now");
      tasks.push_back(finish_task(&found->second, two(a, b)));
    }
    auto finished = co_await join_until_failure(std::move(tasks));
    if (!finished) {
      // The number of inputs is fixed by this code, so too many is a broken invariant and not a
      // peer's fault; other failures are returned.
      if (finished.error().kind() == InputAndAdjustError::Kind::InputTooLarge) panic("Input should never be too large");
      co_return fail(sample(TwoPartyMulError::input_and_adjust(std::move(finished.error()))));
    }
    for (const auto& outputs : *finished) {
      if (outputs.size() < 2) panic("index out of bounds: the len is below 2");
      next_a += outputs[0];
      next_b += outputs[1];
    }
    a = next_a;
    b = next_b;
  }

  // The a shares now add up to k, so the points add up to R = k·G. Committing first keeps a signer
  // from choosing its u_i after seeing the others.
  const Secp256k1Point u_i = Secp256k1Point::mul_base(a);
  ExecutorHandle u_handle = derive_sub_executor(sample_handle, UcLabel::text(MODINV_COMMIT_U_LABEL));
  auto u_committed = co_await commit_round(std::move(u_handle), u_i);
  if (!u_committed) co_return fail(sample(TwoPartyMulError::communication(inner_of(u_committed.error()))));
  auto u_opened = co_await open_commitments(std::move(*u_committed));
  if (!u_opened) co_return fail(sample(TwoPartyMulError::decommit_error(std::move(u_opened.error()))));
  Secp256k1Point big_r = u_opened->own;
  for (const auto& [from, point] : u_opened->others) big_r += point;

  // The b shares add up to φ/k, so these points add up to (φ/k)·k·G = φ·G, which the opened φ can
  // be compared with.
  const Secp256k1Point vt_i = b * big_r;
  ExecutorHandle vt_handle = derive_sub_executor(sample_handle, UcLabel::text(MODINV_COMMIT_VT_LABEL));
  auto vt_committed = co_await commit_round(std::move(vt_handle), vt_i);
  if (!vt_committed) co_return fail(sample(TwoPartyMulError::communication(inner_of(vt_committed.error()))));
  // Both openings in one flight.
  std::optional<Opened<Secp256k1Point>> vt_opened;
  std::optional<Opened<Secp256k1Scalar>> phi_opened;
  {
    std::vector<boost::asio::awaitable<Result<std::monostate, CommitError>>> openings;
    openings.push_back(open_into(std::move(*vt_committed), &vt_opened));
    openings.push_back(open_into(std::move(*phi_committed), &phi_opened));
    auto opened = co_await join_until_failure(std::move(openings));
    if (!opened) co_return fail(sample(TwoPartyMulError::decommit_error(std::move(opened.error()))));
  }

  Secp256k1Scalar phi = phi_opened->own;
  for (const auto& [from, value] : phi_opened->others) phi *= value;
  Secp256k1Point vt = vt_opened->own;
  for (const auto& [from, point] : vt_opened->others) vt += point;
  // A mismatch means that some product or opened value was wrong, without telling whose. Zero is
  // refused first because φ is inverted next.
  if (phi.is_zero() || !(Secp256k1Point::mul_base(phi) == vt)) co_return fail(sample(TwoPartyMulError::invalid_pad()));
  auto phi_inverse = phi.invert();
  if (!phi_inverse) panic("called `Option::unwrap()` on a `None` value");
  // Dividing by the public φ turns the share of φ/k into a share of 1/k.
  const Secp256k1Scalar kinv_i = b * *phi_inverse;

  // Second multiplication: shares of k^-1·x.
  const Secp256k1Scalar sk_i = lagrange_weighted_share(key_share.secret_share, own, signers);
  // The own term of the product (Σ kinv_i)·(Σ sk_i); the cross terms with each peer are added
  // below.
  Secp256k1Scalar w_i = kinv_i * sk_i;
  {
    std::vector<boost::asio::awaitable<FinishResult>> tasks;
    // The ends give their inputs in opposite order, so that each slot pairs a key share with an
    // inverse share: slot 0 is Alice's sk times Bob's kinv, slot 1 the other way round. Swapping
    // one side would give sk·sk and kinv·kinv.
    for (auto& [j, state] : peers) tasks.push_back(finish_task(&state, own < j ? two(sk_i, kinv_i) : two(kinv_i, sk_i)));
    auto finished = co_await join_until_failure(std::move(tasks));
    if (!finished) {
      if (finished.error().kind() == InputAndAdjustError::Kind::InputTooLarge) {
        panic("Input is always 2, and alice always has 4 preprocessed entries");
      }
      co_return fail(PresignError::input_and_adjust(std::move(finished.error())));
    }
    for (const auto& outputs : *finished) {
      if (outputs.size() < 2) panic("index out of bounds: the len is below 2");
      w_i += outputs[0];
      w_i += outputs[1];
    }
  }
  // Each state has now served its two finishing calls, one in the tree and one here, and is not
  // needed again.
  peers.clear();

  // These add up to (1/k)·Y - (x/k)·G, which is the identity exactly when the w_i add up to x/k.
  const Secp256k1Point gamma1_i = (kinv_i * key_share.public_key).add_const(-Secp256k1Point::mul_base(w_i));
  // These add up to (x/k)·k·G = x·G, so their sum must be the public key.
  const Secp256k1Point gamma2_i = w_i * big_r;
  ExecutorHandle gamma_handle = derive_sub_executor(handle, UcLabel::text(COMMIT_GAMMAS_LABEL));
  GammaPair gammas(gamma1_i, gamma2_i);
  auto gamma_committed = co_await commit_round(std::move(gamma_handle), std::move(gammas));
  if (!gamma_committed) co_return fail(PresignError::communication(inner_of(gamma_committed.error())));
  auto gamma_opened = co_await open_commitments(std::move(*gamma_committed));
  if (!gamma_opened) co_return fail(PresignError::decommit_error(std::move(gamma_opened.error())));
  Secp256k1Point gamma1 = gamma_opened->own.first, gamma2 = gamma_opened->own.second;
  for (const auto& [from, pair] : gamma_opened->others) {
    gamma1 += pair.first;
    gamma2 += pair.second;
  }
  // Too few signers for the threshold also end here, since their weighted shares do not add up to
  // x.
  if (!gamma1.is_identity() || !(gamma2 == key_share.public_key)) co_return fail(PresignError::unknown());
  // With the checks above R cannot be the identity unless Y is; refuse rather than stop on it.
  if (big_r.is_identity()) co_return fail(PresignError::unknown());

  co_return make_presignature(std::move(handle), key_share, kinv_i, big_r, w_i);
}

// Takes the presignature by value because it may serve one message only: two signatures with the
// same k and different hashes reveal the key.
boost::asio::awaitable<Result<EcdsaSignature, SignError>> complete_signature(EcdsaPresignature presignature,
                                                                            const ByteArray<32>& message_hash) {
  // The hash is reduced mod q, so a hash equal to q counts as zero too. It is refused before
  // anything is sent.
  const Secp256k1Scalar m = Secp256k1Scalar::from_bytes_mod_order(message_hash);
  if (m.is_zero()) co_return fail(SignError::zero_message_hash());
  ExecutorHandle& handle = presignature.handle;
  // Summed over the signers this is m/k + r·x/k = (m + r·x)/k, the ECDSA equation for s.
  Secp256k1Scalar s = m * presignature.kinv + presignature.r * presignature.w;
  // The own part of s goes on the wire.
  ct::declassify(s);
  if (auto sent = handle.broadcast_message(s); !sent) co_return fail(SignError::communication(sent.error()));
  {
    // s already holds the own part, so only the peers' parts are added; an empty result ends the
    // round.
    auto round = handle.receive_from_all<Secp256k1Scalar>(Sent::ToEveryParty);
    for (;;) {
      auto next = co_await round.next();
      if (!next) co_return fail(SignError::communication(std::move(next.error())));
      if (!*next) break;
      s += (*next)->value;
    }
  }
  const ByteArray<65> uncompressed = presignature.big_r.to_uncompressed_bytes();
  // The last byte of the uncompressed form is the low byte of y, so its lowest bit is the parity
  // of y.
  std::uint8_t parity = uncompressed[64] & 1;
  // s is public now; the comparison with (q − 1)/2 is made on its bytes.
  ByteArray<32> s_bytes = s.to_bytes().bytes();
  // Both s and q - s verify, and the smaller is chosen. Both arrays are big-endian, so comparing
  // bytes compares the numbers. Negating s corresponds to -R, whose y has the other parity.
  if (s_bytes > HALF_ORDER) {
    s = -s;
    s_bytes = s.to_bytes().bytes();
    parity ^= 1;
  }
  EcdsaSignature signature;
  signature.r = presignature.r.to_bytes().bytes();
  signature.s = s_bytes;
  // Bit 1 tells that x was at least q, so that r differs from it; bit 0 is the parity. A reduced x
  // with odd y gives 3.
  signature.recovery_id = static_cast<std::uint8_t>(2 * (presignature.r_x_bytes != signature.r ? 1 : 0) + parity);

  // A wrong part of s from any signer shows up only here, and the sum does not tell whose it was.
  if (!verify_with_library(signature, message_hash, presignature.key_share->public_key)) {
    co_return fail(SignError::unknown());
  }
  co_return signature;
}

}  // namespace keldo
