/*
 * Deals, collects and verifies one run of threshold key shares, then recovers the group's public
 * key from the public shares. run_keygen drives the sequence: it sends evaluations of its own
 * polynomial, sums those it receives into the new secret share, exchanges committed proofs of the
 * public shares, and interpolates the key. The scalar half works on secrets; the point half works
 * on public values only, which is why its digit-dependent branches and table lookups are
 * acceptable. run_keygen_with_chaincode wraps a run with a random constant term and a chain code
 * taken from the handle's tag.
 */
#include "ecdsa/keygen.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/secret_marking.h"
#include "core/panic.h"
#include "ecdsa/keygen_support.h"
#include "ecdsa/zkp_dlog.h"
#include "session/collect_round.h"
#include "session/commitment.h"
#include "session/lagrange.h"
#include "session/sub_session.h"

namespace keldo {

namespace {

// Unwraps the receive failure when the commit round stopped on one, so the caller reports that
// cause directly; any other commit error is boxed as it is.
ErrorObject inner_or_self(const CommitError& error) {
  if (const ErrorObject* inner = error.receive_error()) return *inner;
  return ErrorObject(error);
}

}  // namespace

KeygenParams make_keygen_params(ExecutorHandle handle, Secp256k1Scalar constant_term, NumberOfParties threshold) {
  return KeygenParams{std::move(handle), std::move(constant_term), threshold};
}

KeyShareCore make_key_share(const Secp256k1Scalar& secret_share, const Secp256k1Point& public_key,
                            const ByteArray<32>& chain_code, PartyId own_id, NumberOfParties threshold,
                            NumberOfParties party_count) {
  KeyShareCore share;
  share.secret_share = secret_share;
  share.public_key = public_key;
  share.chain_code = chain_code;
  share.party_id = own_id;
  share.threshold = threshold;
  share.party_count = party_count;
  return share;
}

// Lowest degree first, which evaluate_polynomial relies on. For t = 3 the list is [constant, c1,
// c2], so any three evaluations determine the constant.
std::vector<Secp256k1Scalar> sample_polynomial(const Secp256k1Scalar& constant, NumberOfParties threshold,
                                               ExecutorRng& rng) {
  std::vector<Secp256k1Scalar> coefficients;
  coefficients.reserve(threshold.value());
  coefficients.push_back(constant);
  for (std::uint16_t k = 1; k < threshold.value(); ++k) coefficients.push_back(random_scalar(rng));
  return coefficients;
}

// For [5, 2, 3] at x = 2 the accumulator goes 3, 8, 21, which is 5 + 2·2 + 3·4. An id of zero
// would return the constant term itself, so party ids must be non-zero.
Secp256k1Scalar evaluate_polynomial(std::span<const Secp256k1Scalar> coefficients, PartyId x) {
  const Secp256k1Scalar point = Secp256k1Scalar::from_u64(x.value);
  Secp256k1Scalar acc;
  for (auto c = coefficients.rbegin(); c != coefficients.rend(); ++c) {
    acc *= point;
    acc += *c;
  }
  ct::secret(acc, "a secret-sharing polynomial's value");
  return acc;
}

// Adding evaluations adds the polynomials: if the dealers hold 5 + 2x and 1 + 3x, party 2 gets 9 +
// 7 = 16, the value of 6 + 5x at 2. The result is thus a share of the sum of all constant terms.
// `own` is a copy, so a failed round leaves the caller's value untouched.
boost::asio::awaitable<Result<Secp256k1Scalar, ErrorObject>> sum_received_shares(ExecutorHandle& handle,
                                                                                Secp256k1Scalar own) {
  auto shares = co_await collect_round<Secp256k1Scalar>(handle, [](ErrorObject e) { return e; });
  if (!shares) co_return fail(std::move(shares.error()));
  for (const auto& share : *shares) {
    // Key generation's, an import's or a reshare's message to this party: a share of the new key.
    ct::secret(share.value, "a decrypted share message");
    own += share.value;
  }
  co_return own;
}

namespace {

// Window sums are multi-scalar multiplications over public points and public coefficients, done here in
// variable time by interleaving width-5 NAF digits of every coefficient over one shared chain of doublings.
// Each public share's odd multiples are computed once and serve every window it falls in.
constexpr std::size_t NAF_DIGITS = 257;

// Odd multiples suffice because non-zero NAF digits are odd, and negative digits subtract the same
// entries.
struct OddMultiples {
  std::array<Secp256k1Point, 8> points;  // P, 3P, …, 15P
};

// One doubling and seven additions; entry k holds (2k + 1)·P.
OddMultiples odd_multiples(const Secp256k1Point& p) {
  OddMultiples table;
  table.points[0] = p;
  const Secp256k1Point twice = p.doubled();
  for (std::size_t k = 1; k < table.points.size(); ++k) table.points[k] = table.points[k - 1] + twice;
  return table;
}

// Digits d_i in {0, ±1, ±3, …, ±15} with Σ d_i·2^i equal to the scalar's value; no two non-zero digits
// closer than five places.
std::array<std::int8_t, NAF_DIGITS> naf_digits(const Secp256k1Scalar& scalar) {
  // The fifth limb gives the shift below a word to read above limbs[3] and leaves room for a carry
  // past 256 bits.
  std::uint64_t limbs[5] = {0, 0, 0, 0, 0};
  {
    const SecretArray<32> bytes = scalar.to_bytes();
    // Bytes arrive most significant first: byte 0 lands in the top byte of limbs[3], byte 31 in
    // the lowest byte of limbs[0].
    for (std::size_t k = 0; k < 32; ++k) limbs[(31 - k) / 8] |= std::uint64_t{bytes.bytes()[k]} << (8 * ((31 - k) % 8));
  }
  std::array<std::int8_t, NAF_DIGITS> digits{};
  // A 256-bit value can round up to a digit at position 256, hence one position more than its
  // bits.
  for (std::size_t i = 0; i < NAF_DIGITS; ++i) {
    if (limbs[0] & 1) {
      // The low five bits are mapped to an odd digit between −15 and 15, and removing it clears
      // them, so the next four digits are zero. For 29 the digit is −3, leaving 32, which gives a
      // 1 at position 5: 32 − 3 = 29.
      int d = static_cast<int>(limbs[0] & 31);
      if (d >= 16) d -= 32;
      digits[i] = static_cast<std::int8_t>(d);
      if (d > 0) {
        std::uint64_t borrow = static_cast<std::uint64_t>(d);
        for (auto& limb : limbs) {
          const std::uint64_t before = limb;
          limb -= borrow;
          borrow = before < borrow ? 1 : 0;
          if (!borrow) break;
        }
      } else {
        std::uint64_t carry = static_cast<std::uint64_t>(-d);
        for (auto& limb : limbs) {
          limb += carry;
          carry = limb < carry ? 1 : 0;
          if (!carry) break;
        }
      }
    }
    for (std::size_t k = 0; k < 4; ++k) limbs[k] = (limbs[k] >> 1) | (limbs[k + 1] << 63);
    limbs[4] >>= 1;
  }
  return digits;
}

// Σ λ_j·X_j with the window's coefficients given in window order.
Secp256k1Point window_sum(std::span<const PartyId> window, std::span<const Secp256k1Scalar> coefficients,
                          const std::map<PartyId, OddMultiples>& tables) {
  // Pointers into the caller's map, which must outlive this call; terms, digits and coefficients
  // all share the window's order.
  std::vector<const OddMultiples*> terms;
  std::vector<std::array<std::int8_t, NAF_DIGITS>> digits;
  terms.reserve(window.size());
  digits.reserve(window.size());
  for (std::size_t k = 0; k < window.size(); ++k) {
    auto entry = tables.find(window[k]);
    if (entry == tables.end()) panic("no entry found for key");
    terms.push_back(&entry->second);
    digits.push_back(naf_digits(coefficients[k]));
  }
  Secp256k1Point acc;
  for (std::size_t i = NAF_DIGITS; i-- > 0;) {
    // Skips doublings until the first non-zero digit has been added; after that one doubling per
    // position serves all terms.
    if (!acc.is_identity()) acc = acc.doubled();
    for (std::size_t k = 0; k < terms.size(); ++k) {
      const int d = digits[k][i];
      if (d > 0) {
        // Digit 1 maps to entry 0, 5 to entry 2 and 15 to entry 7.
        acc += terms[k]->points[static_cast<std::size_t>(d - 1) / 2];
      } else if (d < 0) {
        acc -= terms[k]->points[static_cast<std::size_t>(-d - 1) / 2];
      }
    }
  }
  return acc;
}

std::map<PartyId, OddMultiples> tables_for(std::span<const PartyId> ids,
                                           const std::map<PartyId, Secp256k1Point>& shares) {
  std::map<PartyId, OddMultiples> tables;
  for (const PartyId j : ids) {
    auto entry = shares.find(j);
    if (entry == shares.end()) panic("no entry found for key");
    tables.emplace(j, odd_multiples(entry->second));
  }
  return tables;
}

}  // namespace

Secp256k1Point lagrange_sum_points(std::span<const PartyId> window, const std::map<PartyId, Secp256k1Point>& shares) {
  // Returns before a Lagrange window of size zero would be built.
  if (window.empty()) return Secp256k1Point::identity();
  const SlidingLagrangeWindow coefficients(window, window.size());
  return window_sum(window, coefficients.coefficients(), tables_for(window, shares));
}

// Take t = 2 and shares 7G, 9G, 11G for ids 1, 2, 3: the windows give 2·7 − 9 = 5 and 3·9 − 2·11 =
// 5, so the key is 5G. With 12G as the last share the second window gives 3 and the result is
// empty. When the list has exactly t ids there is one window and nothing to compare.
std::optional<Secp256k1Point> interpolate_public_key(std::span<const PartyId> ids, NumberOfParties threshold,
                                                     const std::map<PartyId, Secp256k1Point>& shares) {
  const std::size_t t = threshold.value();
  // A caller's error rather than a peer's: run_keygen rejects n < t before sending anything.
  if (ids.size() < t) panic("assertion failed: the threshold is at most the number of parties");
  const std::map<PartyId, OddMultiples> tables = tables_for(ids, shares);
  SlidingLagrangeWindow sliding(ids, t);
  const Secp256k1Point first = window_sum(sliding.window(), sliding.coefficients(), tables);
  while (sliding.advance()) {
    if (!(window_sum(sliding.window(), sliding.coefficients(), tables) == first)) return std::nullopt;
  }
  return first;
}

boost::asio::awaitable<Result<EcdsaKeygenOutput, KeygenError>> run_keygen(KeygenParams params) {
  ExecutorHandle handle = std::move(params.handle);
  const NumberOfParties n = handle.number_of_parties();
  const NumberOfParties t = params.threshold;
  if (n < t) co_return fail(KeygenError::invalid_threshold(t, n));
  const PartyId me = handle.my_party_id();

  Secp256k1Scalar own;
  {
    const std::vector<Secp256k1Scalar> coefficients = sample_polynomial(params.constant_term, t, handle.rng());
    own = evaluate_polynomial(coefficients, me);
    // Every share goes out before anything is received.
    for (const PartyId j : handle.parties()) {
      if (j == me) continue;
      const Secp256k1Scalar share = evaluate_polynomial(coefficients, j);
      if (auto sent = handle.send_message(j, share); !sent) {
        co_return fail(KeygenError::communication(std::move(sent.error())));
      }
    }
  }

  auto summed = co_await sum_received_shares(handle, own);
  if (!summed) co_return fail(KeygenError::communication(std::move(summed.error())));
  const Secp256k1Scalar secret_share = *summed;
  const Secp256k1Point public_share = Secp256k1Point::mul_base(secret_share);

  ExecutorHandle proof_session = derive_sub_executor(handle, UcLabel::text(KEYGEN_PROOF_LABEL));
  // The same tag goes into proving and verifying, so parties whose sessions have different tags
  // would not accept each other's proofs.
  const UcTag proof_tag = proof_session.uc_tag();
  CommittedDlogProof proof = prove_dlog(secret_share, public_share, proof_tag, me, proof_session.rng());
  ExecutorHandle commit_session = derive_sub_executor(proof_session, UcLabel::text(KEYGEN_COMMIT_LABEL));

  // Everyone commits before anyone opens, so no party can choose its public share after seeing the
  // others'.
  auto committed = co_await commit_round(std::move(commit_session), std::move(proof));
  if (!committed) co_return fail(KeygenError::communication(inner_or_self(committed.error())));
  auto opened = co_await open_commitments(std::move(*committed));
  if (!opened) {
    co_return fail(KeygenError::invalid_committed_zkpok(ZkpokCommError::invalid_commitment(std::move(opened.error()))));
  }

  std::map<PartyId, Secp256k1Point> public_shares;
  for (const auto& [from, opening] : opened->others) {
    // Checked against the sender's own id, matching the id the prover passed in, so a proof is
    // tied to the party that made it.
    if (!verify_dlog_proof(opening, proof_tag, from)) {
      co_return fail(KeygenError::invalid_committed_zkpok(ZkpokCommError::invalid_proof()));
    }
    public_shares.emplace(from, opening.public_share);
  }
  // This party's share is not among `others`, and interpolation panics on a missing id, so it is
  // added here without verifying its own proof.
  public_shares.emplace(me, opened->own.public_share);

  auto public_key = interpolate_public_key(handle.parties(), t, public_shares);
  // With n > t this catches shares that do not lie on one polynomial of degree below t, for
  // instance after a dealer sent inconsistent evaluations. The secret share is returned only once
  // this has passed.
  if (!public_key) co_return fail(KeygenError::invalid_lagrange_sum());
  EcdsaKeygenOutput output;
  output.secret_share = secret_share;
  output.public_key = *public_key;
  co_return output;
}

// Needs no message: it depends only on the handle's tag, so parties with equal tags get equal
// chain codes.
ByteArray<32> keygen_chain_code(const ExecutorHandle& handle) {
  return child_uc_tag(handle.uc_tag(), UcLabel::text(KEYGEN_CHAIN_CODE_LABEL)).bytes;
}

boost::asio::awaitable<Result<KeyShareCore, KeygenError>> run_keygen_with_chaincode(ExecutorHandle handle,
                                                                                   NumberOfParties threshold) {
  // These values and the chain code are read first because the handle is moved into the parameters
  // below.
  const NumberOfParties n = handle.number_of_parties();
  const PartyId me = handle.my_party_id();
  const ByteArray<32> chain_code = keygen_chain_code(handle);
  Secp256k1Scalar constant_term = random_scalar(handle.rng());
  KeygenParams params = make_keygen_params(std::move(handle), std::move(constant_term), threshold);
  auto output = co_await run_keygen(std::move(params));
  if (!output) co_return fail(std::move(output.error()));
  co_return make_key_share(output->secret_share, output->public_key, chain_code, me, threshold, n);
}

}  // namespace keldo
