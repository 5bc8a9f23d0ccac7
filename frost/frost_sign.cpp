#include "frost/frost_sign.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/hash.h"
#include "core/merlin.h"
#include "core/panic.h"
#include "frost/edwards_extended.h"
#include "session/lagrange.h"

// g++ 12 pairs an asio coroutine frame's own operator delete with a mismatched allocation when it inlines
// these templates' frames; the frame is allocated and freed by the same awaitable_frame_base operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace keldo {

namespace asio = boost::asio;

// Named outside an anonymous namespace: the coroutine frames that hold these are not local to this file.
namespace frost_sign_detail {

template <class G>
struct CommitmentEntry {
  PartyId id;
  typename G::Point hiding;
  typename G::Point binding;
};

// Each other signer's value for one round, tied to the party it came from when `check_id` holds.
template <class Message>
asio::awaitable<Result<std::vector<Received<Message>>, FrostSignError>> receive_round(ExecutorHandle& handle) {
  auto round = handle.receive_from_all<Message>();
  std::vector<Received<Message>> received;
  for (;;) {
    auto next = co_await round.next();
    if (!next) co_return fail(FrostSignError::communication(std::move(next.error())));
    if (!*next) break;
    received.push_back(std::move(**next));
  }
  co_return received;
}

}  // namespace frost_sign_detail

using frost_sign_detail::CommitmentEntry;
using frost_sign_detail::receive_round;

namespace {

// Σ hiding_i + ρ_i·binding_i in extended coordinates, the products in one multi-scalar pass, and one encoding
// at the end (Ristretto255 points are Edwards points underneath).
template <class G>
typename G::Point group_commitment_of(const std::vector<CommitmentEntry<G>>& entries, const std::vector<Ed25519Scalar>& rhos) {
  if constexpr (std::is_same_v<typename G::Point, Ed25519Point>) {
    edwards::ExtendedPoint hidings;
    std::vector<edwards::ExtendedPoint> bindings;
    bindings.reserve(entries.size());
    for (const auto& e : entries) {
      hidings = edwards::add(hidings, edwards::decompress(e.hiding));
      bindings.push_back(edwards::decompress(e.binding));
    }
    const edwards::ExtendedPoint sum = edwards::add(hidings, edwards::multi_scalar_mul_vartime(rhos, bindings));
    // A sum of subgroup points: taken without a check, and remembered, so that reading it back from the
    // other signers' shares costs a comparison.
    return Ed25519Point::from_subgroup_encoding(edwards::compress(sum));
  } else {
    std::vector<typename G::Point> hidings, bindings;
    hidings.reserve(entries.size());
    bindings.reserve(entries.size());
    for (const auto& e : entries) {
      hidings.push_back(e.hiding);
      bindings.push_back(e.binding);
    }
    return edwards::ristretto_group_commitment(hidings, bindings, rhos);
  }
}

}  // namespace

Ed25519Scalar Ed25519Signing::challenge(const ByteArray<32>& key, const ByteArray<32>& r, ByteSpan message) {
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, r.data(), r.size());
  crypto_hash_sha512_update(&state, key.data(), key.size());
  crypto_hash_sha512_update(&state, message.data(), message.size());
  ByteArray<64> digest{};
  crypto_hash_sha512_final(&state, digest.data());
  return Ed25519Scalar::from_bytes_mod_order_wide(digest);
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
  std::copy(signature.begin() + 32, signature.end(), s_bytes.begin());
  if (r.is_identity() || key.is_identity()) return std::nullopt;
  auto s = Ed25519Scalar::from_bytes(s_bytes);
  if (!s) return std::nullopt;
  const Ed25519Scalar k = challenge(key.to_bytes(), r.to_bytes(), message);
  static const edwards::ExtendedPoint base = edwards::decompress(Ed25519Point::generator());
  const Ed25519Scalar scalars[2] = {*s, k};
  const edwards::ExtendedPoint points[2] = {base, edwards::negate(edwards::decompress(key))};
  if (edwards::compress(edwards::multi_scalar_mul_vartime(scalars, points)) != r.to_bytes()) return std::nullopt;
  return signature;
}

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
  if ((signature[63] & 0x80) == 0) return false;
  ByteArray<32> r_bytes{};
  ByteArray<32> s_bytes{};
  std::copy(signature.begin(), signature.begin() + 32, r_bytes.begin());
  std::copy(signature.begin() + 32, signature.end(), s_bytes.begin());
  s_bytes[31] &= 0x7f;
  // Legacy form: with the top four bits clear the value is taken as it stands.
  std::optional<Ed25519Scalar> s = (s_bytes[31] & 0xf0) == 0 ? std::optional(Ed25519Scalar::from_bytes_mod_order(s_bytes))
                                                             : Ed25519Scalar::from_bytes(s_bytes);
  if (!s) return false;
  auto a = RistrettoPoint::from_bytes(key);
  if (!a) return false;
  const Ed25519Scalar k = Sr25519Signing::challenge(key, r_bytes, message);
  return (RistrettoPoint::mul_base(*s) - k * *a).to_bytes() == r_bytes;
}

std::optional<ByteArray<64>> Sr25519Signing::finish(const RistrettoPoint& r, const Ed25519Scalar& z,
                                                    const RistrettoPoint& key, ByteSpan message) {
  ByteArray<64> signature{};
  std::copy(r.to_bytes().begin(), r.to_bytes().end(), signature.begin());
  std::copy(z.to_bytes().bytes().begin(), z.to_bytes().bytes().end(), signature.begin() + 32);
  signature[63] |= 0x80;
  if (!verify_sr25519_signature(signature, key.to_bytes(), message)) return std::nullopt;
  return signature;
}

template <class G>
Ed25519Scalar nonce_generate(const Ed25519Scalar& signing_share, ExecutorRng& rng) {
  SecretArray<32> random;
  rng.fill_bytes(random.bytes());
  FrostHasher<G> h(FrostHashSuffix::Nonce);
  h.update(random.bytes()).update(signing_share.to_bytes().bytes());
  return h.scalar();
}

template <class Sig>
asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign(ExecutorHandle handle,
                                                                 const typename Sig::KeyShare& share,
                                                                 ByteSpan message) {
  using G = typename Sig::Group;
  using Point = typename G::Point;
  const PartyId own = share.party_id;
  if (handle.my_party_id() != own) panic("the signing handle's own id must be the share's party id");

  // Round 1.
  Ed25519Scalar hiding_nonce = nonce_generate<G>(share.signing_share, handle.rng());
  Ed25519Scalar binding_nonce = nonce_generate<G>(share.signing_share, handle.rng());
  SigningCommitments<G> mine;
  mine.hiding = Point::mul_base(hiding_nonce);
  mine.binding = Point::mul_base(binding_nonce);
  mine.identifier = own;
  if (auto sent = handle.broadcast_message(mine); !sent) {
    co_return fail(FrostSignError::communication(std::move(sent.error())));
  }
  auto commitments = co_await receive_round<SigningCommitments<G>>(handle);
  if (!commitments) co_return fail(std::move(commitments.error()));
  std::vector<CommitmentEntry<G>> entries;
  entries.reserve(commitments->size() + 1);
  for (auto& c : *commitments) {
    if (c.value.identifier != c.from) co_return fail(FrostSignError::received_malicious_data(c.from));
    if (c.value.identifier == own) panic("We shouldn't have our own message in the list");
    CommitmentEntry<G> entry;
    entry.id = c.value.identifier;
    entry.hiding = c.value.hiding;
    entry.binding = c.value.binding;
    entries.push_back(std::move(entry));
  }
  {
    CommitmentEntry<G> own_entry;
    own_entry.id = own;
    own_entry.hiding = mine.hiding;
    own_entry.binding = mine.binding;
    entries.push_back(std::move(own_entry));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

  // Binding factors and group commitment.
  const ByteArray<64> msg_hash = FrostHasher<G>(FrostHashSuffix::Msg).update(message).digest();
  FrostHasher<G> com(FrostHashSuffix::Com);
  for (const auto& e : entries) {
    com.update(party_scalar(e.id).to_bytes().bytes()).update(e.hiding.to_bytes()).update(e.binding.to_bytes());
  }
  const ByteArray<64> com_hash = com.digest();
  std::vector<PartyId> ids;
  ids.reserve(entries.size());
  std::vector<Ed25519Scalar> rhos;
  rhos.reserve(entries.size());
  Ed25519Scalar own_rho;
  for (const auto& e : entries) {
    FrostHasher<G> rho_hash(FrostHashSuffix::Rho);
    if constexpr (Sig::rho_binds_key) rho_hash.update(share.group_public_key.to_bytes());
    rho_hash.update(msg_hash).update(com_hash).update(party_scalar(e.id).to_bytes().bytes());
    rhos.push_back(rho_hash.scalar());
    if (e.id == own) own_rho = rhos.back();
    ids.push_back(e.id);
  }
  const Point group_commitment = group_commitment_of<G>(entries, rhos);

  // Challenge and share.
  const Ed25519Scalar lambda = lagrange_coefficient_ed25519(own, ids);
  const Ed25519Scalar c = Sig::challenge(share.group_public_key.to_bytes(), group_commitment.to_bytes(), message);
  SignatureShareMessage<G> own_share;
  own_share.share = hiding_nonce + binding_nonce * own_rho + (lambda * share.signing_share) * c;
  own_share.group_commitment = group_commitment;

  // Round 2.
  if (auto sent = handle.broadcast_message(own_share); !sent) {
    co_return fail(FrostSignError::communication(std::move(sent.error())));
  }
  auto shares = co_await receive_round<SignatureShareMessage<G>>(handle);
  if (!shares) co_return fail(std::move(shares.error()));
  Ed25519Scalar z = own_share.share;
  for (const auto& s : *shares) {
    if (s.value.group_commitment != group_commitment) co_return fail(FrostSignError(InvalidSignature{}));
    z += s.value.share;
  }
  auto signature = Sig::finish(group_commitment, z, share.group_public_key, message);
  if (!signature) co_return fail(FrostSignError(InvalidSignature{}));
  co_return *signature;
}

template Ed25519Scalar nonce_generate<Ed25519Suite>(const Ed25519Scalar&, ExecutorRng&);
template Ed25519Scalar nonce_generate<RistrettoSuite>(const Ed25519Scalar&, ExecutorRng&);
template asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign<Ed25519Signing>(
    ExecutorHandle, const FrostEd25519KeyShare&, ByteSpan);
template asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign<Sr25519Signing>(
    ExecutorHandle, const FrostSr25519KeyShare&, ByteSpan);

}  // namespace keldo
