/*
 * Supplies the BIP-340 pieces of threshold signing: hashes, nonces, sign corrections, final
 * assembly with verification, and the tweak that moves a share to another key. The prefixed hashes
 * start from SHA-256 states that are built on first use, shared between threads and copied for
 * each hash. An x coordinate alone stands for the point of even y, so secrets and signing terms
 * are negated when the actual point is odd.
 */
#include "frost/frost_bip340.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/secret_marking.h"
#include "frost/expand_message.h"

namespace keldo {

namespace frost_bip340_detail {

enum class Prefix : std::size_t { Msg, Com, Challenge };

// Indexed by Prefix; null until first use. A published state is neither changed nor freed, so
// readers need no lock.
std::array<std::atomic<crypto_hash_sha256_state*>, 3> published{};

ByteSpan text_bytes(std::string_view s) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// A copy of the published state for the prefix, built on first use.
crypto_hash_sha256_state prefixed(Prefix which) {
  auto& slot = published[static_cast<std::size_t>(which)];
  if (auto* ready = slot.load(std::memory_order_acquire)) return *ready;
  auto fresh = std::make_unique<crypto_hash_sha256_state>();
  crypto_hash_sha256_init(fresh.get());
  // The tag's digest goes in twice, 64 bytes in all, which is one full SHA-256 block, so each copy
  // of the state starts with that work done.
  if (which == Prefix::Challenge) {
    ByteArray<32> tag{};
    const auto t = text_bytes("BIP0340/challenge");
    crypto_hash_sha256(tag.data(), t.data(), t.size());
    crypto_hash_sha256_update(fresh.get(), tag.data(), tag.size());
    crypto_hash_sha256_update(fresh.get(), tag.data(), tag.size());
  } else {
    const auto c = text_bytes(BIP340_CONTEXT);
    const auto s = text_bytes(which == Prefix::Msg ? "msg" : "com");
    crypto_hash_sha256_update(fresh.get(), c.data(), c.size());
    crypto_hash_sha256_update(fresh.get(), s.data(), s.size());
  }
  crypto_hash_sha256_state* expected = nullptr;
  // Threads may race to build the same state. The winner hands ownership to the slot; a loser's
  // copy is freed by its unique_ptr, and it reads the winner's, which the failed exchange put into
  // expected.
  if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *expected;
}

ByteArray<32> prefixed_hash(Prefix which, ByteSpan data) {
  crypto_hash_sha256_state s = prefixed(which);
  crypto_hash_sha256_update(&s, data.data(), data.size());
  ByteArray<32> out{};
  crypto_hash_sha256_final(&s, out.data());
  return out;
}

Bytes dst(std::string_view suffix) {
  Bytes d;
  d.reserve(BIP340_CONTEXT.size() + suffix.size());
  for (char ch : BIP340_CONTEXT) d.push_back(static_cast<std::uint8_t>(ch));
  for (char ch : suffix) d.push_back(static_cast<std::uint8_t>(ch));
  return d;
}

bool odd_y(const Secp256k1Point& p) { return p.to_compressed_bytes()[0] == 0x03; }

ByteArray<32> x_of(const Secp256k1Point& p) {
  const auto c = p.to_compressed_bytes();
  ByteArray<32> x{};
  std::copy(c.begin() + 1, c.end(), x.begin());
  return x;
}

}  // namespace frost_bip340_detail

using namespace frost_bip340_detail;

std::optional<KeyShareCore> apply_bip340_tweak(const KeyShareCore& share, const ByteArray<32>& tweak) {
  auto t = Secp256k1Scalar::from_bytes(tweak);
  if (!t) return std::nullopt;
  Secp256k1Scalar s = share.secret_share;
  Secp256k1Point p = share.public_key;
  // Each party must negate its share along with the key, or the shares would no longer combine to
  // the secret of the negated key.
  if (odd_y(p)) {
    s = -s;
    p = -p;
  }
  ct::secret(s, "a share negated for an even key");
  Secp256k1Point q = p + Secp256k1Point::mul_base(*t);
  if (q.is_identity()) return std::nullopt;
  KeyShareCore out = share;
  // Each party adds the whole tweak: Lagrange weights sum to 1, so with weights 2 and −1 the
  // secret moves by 2t − t = t.
  out.secret_share = s + *t;
  ct::secret(out.secret_share, "a tweaked share");
  out.public_key = q;
  return out;
}

Secp256k1Scalar bip340_challenge(const ByteArray<32>& public_x, const ByteArray<32>& r_x, ByteSpan message) {
  crypto_hash_sha256_state s = prefixed(Prefix::Challenge);
  crypto_hash_sha256_update(&s, r_x.data(), r_x.size());
  crypto_hash_sha256_update(&s, public_x.data(), public_x.size());
  crypto_hash_sha256_update(&s, message.data(), message.size());
  ByteArray<32> digest{};
  crypto_hash_sha256_final(&s, digest.data());
  return Secp256k1Scalar::from_bytes_mod_order(digest);
}

bool bip340_verify(const ByteArray<32>& public_x, ByteSpan message, const ByteArray<64>& signature) {
  ByteArray<33> compressed{};
  // 0x02 selects the even-y point with this x; an x that belongs to no curve point is refused.
  compressed[0] = 0x02;
  std::copy(public_x.begin(), public_x.end(), compressed.begin() + 1);
  auto p = Secp256k1Point::from_compressed(compressed);
  if (!p) return false;
  ByteArray<32> r_x{};
  ByteArray<32> s_bytes{};
  std::copy(signature.begin(), signature.begin() + 32, r_x.begin());
  std::copy(signature.begin() + 32, signature.end(), s_bytes.begin());
  auto s = Secp256k1Scalar::from_bytes(s_bytes);
  if (!s) return false;
  const Secp256k1Scalar e = bip340_challenge(public_x, r_x, message);
  // Recovers R as s·G − e·P. Variable time suits it, as key, message and signature are public.
  const Secp256k1Point r = Secp256k1Point::mul_add_base_vartime(-e, *p, *s);
  if (r.is_identity() || odd_y(r)) return false;
  return x_of(r) == r_x;
}

Secp256k1Scalar Bip340Signing::nonce(const Secp256k1Scalar& secret, ExecutorRng& rng) {
  SecretArray<64> input;
  // Fresh randomness fills the first half and the secret the second, so the nonce depends on both.
  rng.fill_bytes(std::span(input.data(), 32));
  const auto s = secret.to_bytes();
  std::copy(s.bytes().begin(), s.bytes().end(), input.bytes().begin() + 32);
  // Never destroyed (nor rho_dst below): the runtime's threads may still run while the process exits.
  static const Bytes& nonce_dst = *new Bytes(dst("nonce"));
  Secp256k1Scalar nonce = hash_to_secp256k1_scalar(input.bytes(), nonce_dst);
  ct::secret(nonce, "a signing nonce");
  return nonce;
}

ByteArray<32> Bip340Signing::identifier(PartyId id) {
  ByteArray<32> b{};
  // Id 258 ends in the bytes 01 02.
  b[30] = static_cast<std::uint8_t>(id.value >> 8);
  b[31] = static_cast<std::uint8_t>(id.value);
  return b;
}

ByteArray<32> Bip340Signing::hash_msg(ByteSpan message) { return prefixed_hash(Prefix::Msg, message); }
ByteArray<32> Bip340Signing::hash_com(ByteSpan list) { return prefixed_hash(Prefix::Com, list); }

Secp256k1Scalar Bip340Signing::hash_rho(ByteSpan input) {
  static const Bytes& rho_dst = *new Bytes(dst("rho"));
  return hash_to_secp256k1_scalar(input, rho_dst);
}

Secp256k1Scalar Bip340Signing::challenge(const Secp256k1Point& key, const Secp256k1Point& r, ByteSpan message) {
  return bip340_challenge(x_of(key), x_of(r), message);
}

ByteArray<32> Bip340Signing::wire_commitment(const Secp256k1Point& r) { return x_of(r); }

// For an odd R the signature stands for −R, so each signer flips its nonce term; R is common to
// the signers, so they flip together. adjust_key_term does the same for the key.
Secp256k1Scalar Bip340Signing::adjust_nonce_term(const Secp256k1Point& r, Secp256k1Scalar term) {
  return odd_y(r) ? -term : term;
}

Secp256k1Scalar Bip340Signing::adjust_key_term(const Secp256k1Point& key, Secp256k1Scalar term) {
  return odd_y(key) ? -term : term;
}

std::optional<ByteArray<64>> Bip340Signing::finish(const Secp256k1Point& r, const Secp256k1Scalar& z,
                                                   const Secp256k1Point& key, ByteSpan message) {
  ByteArray<64> signature{};
  const ByteArray<32> r_x = x_of(r);
  std::copy(r_x.begin(), r_x.end(), signature.begin());
  const auto z_bytes = z.to_bytes();
  std::copy(z_bytes.bytes().begin(), z_bytes.bytes().end(), signature.begin() + 32);
  // A wrong share from a signer shows up here as a sum that does not verify, and then no signature
  // is returned.
  if (!bip340_verify(x_of(key), message, signature)) return std::nullopt;
  return signature;
}

}  // namespace keldo
