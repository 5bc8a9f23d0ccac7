#include "frost/frost_bip340.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "core/panic.h"
#include "frost/expand_message.h"
#include "session/lagrange.h"

// g++ 12 pairs an asio coroutine frame's own operator delete with a mismatched allocation when it inlines
// these frames; the frame is allocated and freed by the same awaitable_frame_base operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace keldo {

namespace asio = boost::asio;

namespace frost_bip340_detail {

enum class Prefix : std::size_t { Msg, Com, Challenge };

std::array<std::atomic<crypto_hash_sha256_state*>, 3> published{};

ByteSpan text_bytes(std::string_view s) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// A copy of the published state for the prefix, built on first use.
crypto_hash_sha256_state prefixed(Prefix which) {
  auto& slot = published[static_cast<std::size_t>(which)];
  if (auto* ready = slot.load(std::memory_order_acquire)) return *ready;
  auto fresh = std::make_unique<crypto_hash_sha256_state>();
  crypto_hash_sha256_init(fresh.get());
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

// The identifier as a scalar: 30 zero bytes, then the id big-endian.
ByteArray<32> identifier_bytes(PartyId id) {
  ByteArray<32> b{};
  b[30] = static_cast<std::uint8_t>(id.value >> 8);
  b[31] = static_cast<std::uint8_t>(id.value);
  return b;
}

Secp256k1Scalar nonce_generate(const Secp256k1Scalar& share, ExecutorRng& rng) {
  SecretArray<64> input;
  rng.fill_bytes(std::span(input.data(), 32));
  const auto s = share.to_bytes();
  std::copy(s.bytes().begin(), s.bytes().end(), input.bytes().begin() + 32);
  static const Bytes nonce_dst = dst("nonce");
  return hash_to_secp256k1_scalar(input.bytes(), nonce_dst);
}

struct Entry {
  PartyId id;
  Secp256k1Point hiding;
  Secp256k1Point binding;
};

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

}  // namespace frost_bip340_detail

using namespace frost_bip340_detail;

std::optional<KeyShareCore> apply_bip340_tweak(const KeyShareCore& share, const ByteArray<32>& tweak) {
  auto t = Secp256k1Scalar::from_bytes(tweak);
  if (!t) return std::nullopt;
  Secp256k1Scalar s = share.secret_share;
  Secp256k1Point p = share.public_key;
  if (odd_y(p)) {
    s = -s;
    p = -p;
  }
  Secp256k1Point q = p + Secp256k1Point::mul_base(*t);
  if (q.is_identity()) return std::nullopt;
  KeyShareCore out = share;
  out.secret_share = s + *t;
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
  const Secp256k1Point r = Secp256k1Point::mul_add_base_vartime(-e, *p, *s);
  if (r.is_identity() || odd_y(r)) return false;
  return x_of(r) == r_x;
}

asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_bip340_sign(ExecutorHandle handle,
                                                                        const KeyShareCore& share, ByteSpan message) {
  const PartyId own = share.party_id;
  if (handle.my_party_id() != own) panic("the signing handle's own id must be the share's party id");

  Secp256k1Scalar hiding_nonce = nonce_generate(share.secret_share, handle.rng());
  Secp256k1Scalar binding_nonce = nonce_generate(share.secret_share, handle.rng());
  Bip340SigningCommitments mine;
  mine.hiding = Secp256k1Point::mul_base(hiding_nonce);
  mine.binding = Secp256k1Point::mul_base(binding_nonce);
  mine.identifier = own;
  if (auto sent = handle.broadcast_message(mine); !sent) {
    co_return fail(FrostSignError::communication(std::move(sent.error())));
  }
  auto commitments = co_await receive_round<Bip340SigningCommitments>(handle);
  if (!commitments) co_return fail(std::move(commitments.error()));
  std::vector<Entry> entries;
  for (auto& c : *commitments) {
    if (c.value.identifier != c.from) co_return fail(FrostSignError::received_malicious_data(c.from));
    if (c.value.identifier == own) panic("We shouldn't have our own message in the list");
    Entry e;
    e.id = c.value.identifier;
    e.hiding = c.value.hiding;
    e.binding = c.value.binding;
    entries.push_back(std::move(e));
  }
  {
    Entry e;
    e.id = own;
    e.hiding = mine.hiding;
    e.binding = mine.binding;
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });

  const ByteArray<32> msg_hash = prefixed_hash(Prefix::Msg, message);
  Bytes com_input;
  com_input.reserve(entries.size() * 98);
  for (const auto& e : entries) {
    const auto id = identifier_bytes(e.id);
    const auto d = e.hiding.to_compressed_bytes();
    const auto b = e.binding.to_compressed_bytes();
    com_input.insert(com_input.end(), id.begin(), id.end());
    com_input.insert(com_input.end(), d.begin(), d.end());
    com_input.insert(com_input.end(), b.begin(), b.end());
  }
  const ByteArray<32> com_hash = prefixed_hash(Prefix::Com, com_input);
  const ByteArray<33> key_bytes = share.public_key.to_compressed_bytes();
  static const Bytes rho_dst = dst("rho");
  Secp256k1Point group_commitment;
  Secp256k1Scalar own_rho;
  std::vector<PartyId> ids;
  for (const auto& e : entries) {
    Bytes input(key_bytes.begin(), key_bytes.end());
    input.insert(input.end(), msg_hash.begin(), msg_hash.end());
    input.insert(input.end(), com_hash.begin(), com_hash.end());
    const auto id = identifier_bytes(e.id);
    input.insert(input.end(), id.begin(), id.end());
    const Secp256k1Scalar rho = hash_to_secp256k1_scalar(input, rho_dst);
    if (e.id == own) own_rho = rho;
    group_commitment += e.hiding;
    group_commitment += rho * e.binding;
    ids.push_back(e.id);
  }

  const Secp256k1Scalar lambda = lagrange_coefficient(own, ids);
  const ByteArray<32> public_x = x_of(share.public_key);
  const ByteArray<32> r_x = x_of(group_commitment);
  const Secp256k1Scalar c = bip340_challenge(public_x, r_x, message);
  Secp256k1Scalar key_term = lambda * share.secret_share * c;
  if (odd_y(share.public_key)) key_term = -key_term;
  Secp256k1Scalar nonce_term = hiding_nonce + binding_nonce * own_rho;
  if (odd_y(group_commitment)) nonce_term = -nonce_term;
  Bip340SignatureShareMessage own_share;
  own_share.share = nonce_term + key_term;
  own_share.r_x = r_x;

  if (auto sent = handle.broadcast_message(own_share); !sent) {
    co_return fail(FrostSignError::communication(std::move(sent.error())));
  }
  auto shares = co_await receive_round<Bip340SignatureShareMessage>(handle);
  if (!shares) co_return fail(std::move(shares.error()));
  Secp256k1Scalar z = own_share.share;
  for (const auto& s : *shares) {
    if (s.value.r_x != r_x) co_return fail(FrostSignError(InvalidSignature{}));
    z += s.value.share;
  }
  ByteArray<64> signature{};
  std::copy(r_x.begin(), r_x.end(), signature.begin());
  const auto z_bytes = z.to_bytes();
  std::copy(z_bytes.bytes().begin(), z_bytes.bytes().end(), signature.begin() + 32);
  if (!bip340_verify(public_x, message, signature)) co_return fail(FrostSignError(InvalidSignature{}));
  co_return signature;
}

}  // namespace keldo
