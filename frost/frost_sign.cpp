/*
 * Produces a 64-byte threshold Schnorr signature in two broadcast rounds, with hashes, encodings
 * and final assembly supplied by a signing suite. Each signer publishes two nonce commitments;
 * their sorted list, the message and the group key lead to the binding factors, the group
 * commitment and the challenge. The resulting signature shares are summed and handed to the
 * suite's finish, which returns the signature or refuses. The signers must agree on entry order
 * and hashed bytes, or their shares do not fit together.
 */
#include "frost/frost_sign.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/hash.h"
#include "core/merlin.h"
#include "core/panic.h"
#include "core/secret_marking.h"
#include "frost/edwards_extended.h"
#include "frost/frost_bip340.h"
#include "session/collect_round.h"

namespace keldo {

namespace asio = boost::asio;

namespace {

template <class Range>
void append(Bytes& out, const Range& bytes) {
  out.insert(out.end(), std::begin(bytes), std::end(bytes));
}

}  // namespace

// Hidings carry coefficient 1, so plain additions do for them and only the bindings enter the
// multi-scalar pass. For two signers the result is H1 + H2 + ρ1·B1 + ρ2·B2, with rhos[i] belonging
// to entries[i].
Ed25519Point Ed25519Signing::group_commitment(std::span<const CommitmentEntry<Ed25519Suite>> entries,
                                              std::span<const Ed25519Scalar> rhos) {
  edwards::ExtendedPoint hidings;
  std::vector<edwards::ExtendedPoint> bindings;
  bindings.reserve(entries.size());
  for (const auto& e : entries) {
    hidings = edwards::add(hidings, edwards::decompress(e.hiding));
    bindings.push_back(edwards::decompress(e.binding));
  }
  const edwards::ExtendedPoint sum = edwards::add(hidings, edwards::multi_scalar_mul_vartime(rhos, bindings));
  // A sum of subgroup points: taken without a check, and remembered, so that reading it back from the other
  // signers' shares costs a comparison.
  return Ed25519Point::from_subgroup_encoding(edwards::compress(sum));
}

RistrettoPoint Sr25519Signing::group_commitment(std::span<const CommitmentEntry<RistrettoSuite>> entries,
                                                std::span<const Ed25519Scalar> rhos) {
  // Σ hiding_i + ρ_i·binding_i in one multi-scalar pass, with one encoding at the end (Ristretto255 points
  // are Edwards points underneath).
  std::vector<RistrettoPoint> hidings, bindings;
  // Both vectors and rhos are matched by index, so the order of entries must be kept.
  hidings.reserve(entries.size());
  bindings.reserve(entries.size());
  for (const auto& e : entries) {
    hidings.push_back(e.hiding);
    bindings.push_back(e.binding);
  }
  return edwards::ristretto_group_commitment(hidings, bindings, rhos);
}

// The hash takes R before the key, the reverse of the parameter order. finish uses this same
// function, so a changed order would still pass the local check while other Ed25519 verifiers
// rejected the signature.
Ed25519Scalar Ed25519Signing::challenge(const ByteArray<32>& key, const ByteArray<32>& r, ByteSpan message) {
  Bytes input;
  input.reserve(64 + message.size());
  append(input, r);
  append(input, key);
  append(input, message);
  return Ed25519Scalar::from_bytes_mod_order_wide(sha512(input));
}

std::optional<ByteArray<64>> Ed25519Signing::finish(const Ed25519Point& r, const Ed25519Scalar& z,
                                                    const Ed25519Point& key, ByteSpan message) {
  ByteArray<64> signature{};
  std::copy(r.to_bytes().begin(), r.to_bytes().end(), signature.begin());
  std::copy(z.to_bytes().bytes().begin(), z.to_bytes().bytes().end(), signature.begin() + 32);
  // Strict verification: neither point is of small order (both are accepted points of the prime-order
  // subgroup, where only the identity is), the scalar is canonical, and s·B − k·A = R, computed in one pass
  // (every value here is public).
  ByteArray<32> s_bytes{};
  // s is read back from the assembled bytes, so the check covers what is actually returned.
  std::copy(signature.begin() + 32, signature.end(), s_bytes.begin());
  if (r.is_identity() || key.is_identity()) return std::nullopt;
  auto s = Ed25519Scalar::from_bytes(s_bytes);
  if (!s) return std::nullopt;
  const Ed25519Scalar k = challenge(key.to_bytes(), r.to_bytes(), message);
  static const edwards::ExtendedPoint base = edwards::decompress(Ed25519Point::generator());
  const Ed25519Scalar scalars[2] = {*s, k};
  // Negating the key turns the subtraction into one two-term sum. With nonce 5, challenge 3 and
  // key 2, z is 11, and 11 − 3·2 = 5 leads back to R.
  const edwards::ExtendedPoint points[2] = {base, edwards::negate(edwards::decompress(key))};
  if (edwards::compress(edwards::multi_scalar_mul_vartime(scalars, points)) != r.to_bytes()) return std::nullopt;
  return signature;
}

// The labels and the order of the messages are part of the transcript. Signing and verification
// share this method, so a change here would show up only against other sr25519 implementations.
Ed25519Scalar Sr25519Signing::challenge(const ByteArray<32>& key, const ByteArray<32>& r, ByteSpan message) {
  MerlinTranscript t("SigningContext");
  t.append_message("", ByteSpan(reinterpret_cast<const std::uint8_t*>(SR25519_SIGNING_CONTEXT.data()),
                                SR25519_SIGNING_CONTEXT.size()));
  t.append_message("sign-bytes", message);
  static constexpr std::string_view proto = "Schnorr-sig";
  t.append_message("proto-name", ByteSpan(reinterpret_cast<const std::uint8_t*>(proto.data()), proto.size()));
  t.append_message("sign:pk", key);
  t.append_message("sign:R", r);
  SecretArray<64> wide;
  t.challenge_bytes("sign:c", wide.bytes());
  return Ed25519Scalar::from_bytes_mod_order_wide(wide.bytes());
}

bool verify_sr25519_signature(const ByteArray<64>& signature, const ByteArray<32>& key, ByteSpan message) {
  // The top bit of the last byte is a format marker, not part of s; a signature without it is
  // refused.
  if ((signature[63] & 0x80) == 0) return false;
  ByteArray<32> r_bytes{};
  ByteArray<32> s_bytes{};
  std::copy(signature.begin(), signature.begin() + 32, r_bytes.begin());
  std::copy(signature.begin() + 32, signature.end(), s_bytes.begin());
  // The marker has to go before s is decoded. A last byte of 0x8f becomes 0x0f and takes the
  // legacy path, where a value under 2^252 is already below the group order; 0x90 becomes 0x10 and
  // has to pass from_bytes.
  s_bytes[31] &= 0x7f;
  // Legacy form: with the top four bits clear the value is taken as it stands.
  std::optional<Ed25519Scalar> s = (s_bytes[31] & 0xf0) == 0 ? std::optional(Ed25519Scalar::from_bytes_mod_order(s_bytes))
                                                             : Ed25519Scalar::from_bytes(s_bytes);
  if (!s) return false;
  auto a = RistrettoPoint::from_bytes(key);
  if (!a) return false;
  const Ed25519Scalar k = Sr25519Signing::challenge(key, r_bytes, message);
  // R is compared as bytes and not decoded, so an R that is no valid encoding simply fails to
  // match.
  return (RistrettoPoint::mul_base(*s) - k * *a).to_bytes() == r_bytes;
}

std::optional<ByteArray<64>> Sr25519Signing::finish(const RistrettoPoint& r, const Ed25519Scalar& z,
                                                    const RistrettoPoint& key, ByteSpan message) {
  ByteArray<64> signature{};
  std::copy(r.to_bytes().begin(), r.to_bytes().end(), signature.begin());
  std::copy(z.to_bytes().bytes().begin(), z.to_bytes().bytes().end(), signature.begin() + 32);
  // Must come before the check, which refuses an unmarked signature. z is below 2^253, so the bit
  // is free.
  signature[63] |= 0x80;
  if (!verify_sr25519_signature(signature, key.to_bytes(), message)) return std::nullopt;
  return signature;
}

// Mixing the share into the hash keeps the nonce hard to predict even if the generator's output is
// poor; the fresh random bytes make two calls with the same share differ.
template <class G>
Ed25519Scalar nonce_generate(const Ed25519Scalar& signing_share, ExecutorRng& rng) {
  SecretArray<32> random;
  rng.fill_bytes(random.bytes());
  FrostHasher<G> h(FrostHashSuffix::Nonce);
  h.update(random.bytes()).update(signing_share.to_bytes().bytes());
  return h.scalar();
}

// Ties each signer's factor to the message and the full list of commitments, so changing one
// commitment changes all factors. The caller must pass entries in the order all signers use; rhos
// come back in that same order.
template <FrostSigningSuite S>
BindingFactors<typename S::Group> binding_factors(std::span<const CommitmentEntry<typename S::Group>> entries,
                                                  const typename S::Group::Point& group_key, ByteSpan message) {
  const auto msg_hash = S::hash_msg(message);
  Bytes list;
  for (const auto& e : entries) {
    append(list, S::identifier(e.id));
    append(list, S::serialize(e.hiding));
    append(list, S::serialize(e.binding));
  }
  const auto com_hash = S::hash_com(list);
  // [group key] || msg_hash || com_hash || identifier: only the identifier changes from signer to signer.
  Bytes rho_input;
  if constexpr (S::rho_binds_key) append(rho_input, S::serialize(group_key));
  append(rho_input, msg_hash);
  append(rho_input, com_hash);
  const std::size_t id_at = rho_input.size();
  BindingFactors<typename S::Group> out;
  out.rhos.reserve(entries.size());
  for (const auto& e : entries) {
    // Cuts the buffer back to the shared prefix. Without this the second signer's input would hold
    // the first identifier as well.
    rho_input.resize(id_at);
    append(rho_input, S::identifier(e.id));
    out.rhos.push_back(S::hash_rho(rho_input));
  }
  out.group_commitment = S::group_commitment(entries, out.rhos);
  return out;
}

// share and message are held by reference across suspensions, so the caller must keep both alive
// until the awaitable finishes.
template <FrostSigningSuite S>
asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign(ExecutorHandle handle,
                                                                 const typename S::KeyShare& share,
                                                                 ByteSpan message) {
  using G = typename S::Group;
  using Point = typename G::Point;
  using Scalar = typename G::Scalar;
  using Commitments = SigningCommitments<G>;
  using ShareMessage = SignatureShareMessage<G, typename S::WireCommitment>;
  const PartyId own = share.party_id;
  if (handle.my_party_id() != own) panic("the signing handle's own id must be the share's party id");
  const Scalar& secret = S::secret(share);
  const Point& group_key = S::group_key(share);

  // Round 1.
  const Scalar hiding_nonce = S::nonce(secret, handle.rng());
  const Scalar binding_nonce = S::nonce(secret, handle.rng());
  ct::secret(hiding_nonce, "a signing nonce");
  ct::secret(binding_nonce, "a signing nonce");
  Commitments mine;
  mine.hiding = Point::mul_base(hiding_nonce);
  mine.binding = Point::mul_base(binding_nonce);
  mine.identifier = own;
  ct::declassify(mine);  // sent to every signer
  if (auto sent = handle.broadcast_message(mine); !sent) {
    co_return fail(FrostSignError::communication(std::move(sent.error())));
  }
  auto commitments = co_await collect_broadcast<Commitments>(
      handle, &FrostSignError::communication,
      sender_named_in(&Commitments::identifier, &FrostSignError::received_malicious_data));
  if (!commitments) co_return fail(std::move(commitments.error()));
  std::vector<CommitmentEntry<G>> entries;
  entries.reserve(commitments->size() + 1);
  for (auto& c : *commitments) {
    if (c.value.identifier == own) panic("We shouldn't have our own message in the list");
    entries.push_back(CommitmentEntry<G>{c.value.identifier, std::move(c.value.hiding), std::move(c.value.binding)});
  }
  entries.push_back(CommitmentEntry<G>{own, mine.hiding, mine.binding});
  // At this point party 1 may hold 2, 3, 1 and party 2 may hold 1, 3, 2; sorting gives both 1, 2,
  // 3. The list is hashed in order, so otherwise the signers would derive different binding
  // factors.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  // Unpacked by position, so this depends on the member order of BindingFactors.
  auto [rhos, group_commitment] = binding_factors<S>(entries, group_key, message);
  std::vector<PartyId> ids;
  ids.reserve(entries.size());
  Scalar own_rho;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (entries[j].id == own) own_rho = rhos[j];
    ids.push_back(entries[j].id);
  }

  // Challenge and share.
  const Scalar lambda = S::lagrange(own, ids);
  const Scalar c = S::challenge(group_key, group_commitment, message);
  const Scalar weighted = lambda * secret;
  ct::secret(weighted, "a Lagrange-weighted share");
  ShareMessage own_share;
  // Without suite adjustments, hiding nonce 5, binding nonce 2, factor 3, weighted share 20 and
  // challenge 4 give 5 + 6 + 80 = 91. The adjust hooks are given the group commitment or the group
  // key, which the signers have in common, so all can make the same choice.
  own_share.share = S::adjust_nonce_term(group_commitment, hiding_nonce + binding_nonce * own_rho) +
                    S::adjust_key_term(group_key, weighted * c);
  own_share.group_commitment = S::wire_commitment(group_commitment);

  // Round 2.
  ct::declassify(own_share);  // sent to every signer
  if (auto sent = handle.broadcast_message(own_share); !sent) {
    co_return fail(FrostSignError::communication(std::move(sent.error())));
  }
  auto shares = co_await collect_broadcast<ShareMessage>(handle, &FrostSignError::communication);
  if (!shares) co_return fail(std::move(shares.error()));
  Scalar z = own_share.share;
  for (const auto& s : *shares) {
    // A different commitment means that signer worked from other inputs, so its share does not
    // belong in this sum.
    if (s.value.group_commitment != own_share.group_commitment) co_return fail(FrostSignError(InvalidSignature{}));
    z += s.value.share;
  }
  // The shares are judged here as a sum, not one by one, so a refusal does not tell whose share
  // was wrong.
  auto signature = S::finish(group_commitment, z, group_key, message);
  if (!signature) co_return fail(FrostSignError(InvalidSignature{}));
  co_return *signature;
}

template BindingFactors<Ed25519Suite> binding_factors<Ed25519Signing>(std::span<const CommitmentEntry<Ed25519Suite>>,
                                                                       const Ed25519Point&, ByteSpan);
template BindingFactors<RistrettoSuite> binding_factors<Sr25519Signing>(
    std::span<const CommitmentEntry<RistrettoSuite>>, const RistrettoPoint&, ByteSpan);
template BindingFactors<Secp256k1Group> binding_factors<Bip340Signing>(std::span<const CommitmentEntry<Secp256k1Group>>,
                                                                       const Secp256k1Point&, ByteSpan);
// nonce_generate returns an Ed25519Scalar, so it is instantiated just for the two groups that use
// that scalar.
template Ed25519Scalar nonce_generate<Ed25519Suite>(const Ed25519Scalar&, ExecutorRng&);
template Ed25519Scalar nonce_generate<RistrettoSuite>(const Ed25519Scalar&, ExecutorRng&);
template asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign<Ed25519Signing>(
    ExecutorHandle, const FrostEd25519KeyShare&, ByteSpan);
template asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign<Sr25519Signing>(
    ExecutorHandle, const FrostSr25519KeyShare&, ByteSpan);
template asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign<Bip340Signing>(ExecutorHandle,
                                                                                         const KeyShareCore&,
                                                                                         ByteSpan);

}  // namespace keldo
