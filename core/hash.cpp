#include "core/hash.h"

#include <blake3.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/panic.h"

namespace keldo {
namespace {

template <std::size_t N>
ByteArray<N> evp_digest(const EVP_MD* md, ByteSpan data) {
  ByteArray<N> out{};
  unsigned int len = 0;
  if (md == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    panic("digest failed");
  }
  return out;
}

template <std::size_t N>
ByteArray<N> hmac(const EVP_MD* md, ByteSpan key, ByteSpan data) {
  ByteArray<N> out{};
  unsigned int len = 0;
  static const std::uint8_t empty = 0;
  if (HMAC(md, key.empty() ? &empty : key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
           &len) == nullptr ||
      len != N) {
    panic("HMAC failed");
  }
  return out;
}

void hkdf(const EVP_MD* md, ByteSpan salt, ByteSpan ikm, ByteSpan info, std::span<std::uint8_t> out) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::size_t len = out.size();
  // OpenSSL refuses a null salt pointer; an absent salt is its default (HashLen zero bytes), so an empty
  // salt is simply not set.
  const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, md) == 1 &&
                  (salt.empty() || EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1) &&
                  EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), static_cast<int>(ikm.size())) == 1 &&
                  EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_PKEY_CTX_free(ctx);
  if (!ok) panic("HKDF failed");
}

}  // namespace

ByteArray<32> sha256(ByteSpan data) { return evp_digest<32>(EVP_sha256(), data); }
ByteArray<64> sha512(ByteSpan data) { return evp_digest<64>(EVP_sha512(), data); }
// OpenSSL's default provider has RIPEMD-160 from 3.0.7 on, so it needs no legacy provider.
ByteArray<20> ripemd160(ByteSpan data) { return evp_digest<20>(EVP_ripemd160(), data); }
ByteArray<20> hash160(ByteSpan data) {
  const auto first = sha256(data);
  return ripemd160(first);
}

ByteArray<32> hmac_sha256(ByteSpan key, ByteSpan data) { return hmac<32>(EVP_sha256(), key, data); }
ByteArray<64> hmac_sha512(ByteSpan key, ByteSpan data) { return hmac<64>(EVP_sha512(), key, data); }

void hkdf_sha256(ByteSpan salt, ByteSpan ikm, ByteSpan info, std::span<std::uint8_t> out) {
  hkdf(EVP_sha256(), salt, ikm, info, out);
}
// Over libsodium's HMAC-SHA512 rather than OpenSSL's HKDF, which fetches its implementation by name at every
// call: Ed25519 derivation runs it at each step of a path on the signing path. An empty salt keys the extract
// with no bytes, which HMAC pads to the same block as HashLen zero bytes.
void hkdf_sha512(ByteSpan salt, ByteSpan ikm, ByteSpan info, std::span<std::uint8_t> out) {
  if (out.size() > 255 * 64) panic("HKDF failed");
  // libsodium wants a key pointer even for an empty key.
  static constexpr std::uint8_t no_salt = 0;
  SecretArray<64> prk;
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, salt.empty() ? &no_salt : salt.data(), salt.size());
  crypto_auth_hmacsha512_update(&state, ikm.data(), ikm.size());
  crypto_auth_hmacsha512_final(&state, prk.data());
  SecretArray<64> block;
  for (std::size_t done = 0, i = 1; done < out.size(); ++i) {
    crypto_auth_hmacsha512_init(&state, prk.data(), prk.size());
    if (i > 1) crypto_auth_hmacsha512_update(&state, block.data(), block.size());
    crypto_auth_hmacsha512_update(&state, info.data(), info.size());
    const auto counter = static_cast<std::uint8_t>(i);
    crypto_auth_hmacsha512_update(&state, &counter, 1);
    crypto_auth_hmacsha512_final(&state, block.data());
    const std::size_t take = std::min<std::size_t>(64, out.size() - done);
    std::memcpy(out.data() + done, block.data(), take);
    done += take;
  }
  sodium_memzero(&state, sizeof state);
}

ByteArray<32> blake2s256(ByteSpan data) { return evp_digest<32>(EVP_blake2s256(), data); }

ByteArray<64> blake2b512(ByteSpan data) {
  ByteArray<64> out{};
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

ByteArray<32> blake2b256(ByteSpan data) {
  ByteArray<32> out{};
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    panic("SHA-256 init failed");
  }
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
Sha256& Sha256::update(ByteSpan data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
  return *this;
}
ByteArray<32> Sha256::finalize() {
  ByteArray<32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

static_assert(sizeof(blake3_hasher) == Blake3::STATE_BYTES, "Blake3::STATE_BYTES must match the C library");
static_assert(alignof(blake3_hasher) <= 8);

namespace {

blake3_hasher* hasher_of(std::uint8_t* state) { return reinterpret_cast<blake3_hasher*>(state); }
const blake3_hasher* hasher_of(const std::uint8_t* state) { return reinterpret_cast<const blake3_hasher*>(state); }

// A fresh hasher is all in the bytes before the chaining-value stack (its length is 0).
constexpr std::size_t FRESH_BYTES = offsetof(blake3_hasher, cv_stack);

// The derive-key hashers of the contexts this thread has used, fresh. Contexts are a few dozen constants, so
// a short list looked up by content is enough; past its size the oldest entry is replaced.
struct DeriveKeyCache {
  struct Entry {
    std::string context;
    alignas(8) std::uint8_t fresh[FRESH_BYTES];
  };
  static constexpr std::size_t CAPACITY = 48;
  Entry entries[CAPACITY];
  std::size_t count = 0;
  std::size_t next = 0;

  const std::uint8_t* find(std::string_view context) {
    for (std::size_t i = 0; i < count; ++i) {
      if (entries[i].context == context) return entries[i].fresh;
    }
    Entry& e = entries[next];
    next = (next + 1) % CAPACITY;
    if (count < CAPACITY) ++count;
    e.context.assign(context);
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, context.data(), context.size());
    std::memcpy(e.fresh, &hasher, FRESH_BYTES);
    return e.fresh;
  }
};

}  // namespace

std::size_t Blake3::used_bytes() const {
  return FRESH_BYTES + std::size_t{hasher_of(state_)->cv_stack_len} * BLAKE3_OUT_LEN;
}

Blake3::Blake3() { blake3_hasher_init(hasher_of(state_)); }
Blake3 Blake3::keyed(const ByteArray<32>& key) {
  Blake3 h{Uninitialised{}};
  blake3_hasher_init_keyed(hasher_of(h.state_), key.data());
  return h;
}
Blake3 Blake3::derive_key(std::string_view context) {
  thread_local DeriveKeyCache cache;
  Blake3 h{Uninitialised{}};
  std::memcpy(h.state_, cache.find(context), FRESH_BYTES);
  return h;
}
Blake3::Blake3(const Blake3& other) { std::memcpy(state_, other.state_, other.used_bytes()); }
Blake3& Blake3::operator=(const Blake3& other) {
  if (this != &other) {
    secure_wipe(state_, used_bytes());
    std::memcpy(state_, other.state_, other.used_bytes());
  }
  return *this;
}
Blake3::~Blake3() { secure_wipe(state_, used_bytes()); }
Blake3& Blake3::update(ByteSpan data) {
  blake3_hasher_update(hasher_of(state_), data.data(), data.size());
  return *this;
}
ByteArray<32> Blake3::finalize() const {
  ByteArray<32> out{};
  blake3_hasher_finalize(hasher_of(state_), out.data(), out.size());
  return out;
}
void Blake3::finalize_xof(std::span<std::uint8_t> out, std::uint64_t seek) const {
  blake3_hasher_finalize_seek(hasher_of(state_), seek, out.data(), out.size());
}

ByteArray<32> blake3(ByteSpan data) { return Blake3().update(data).finalize(); }
ByteArray<32> blake3_keyed(const ByteArray<32>& key, ByteSpan data) { return Blake3::keyed(key).update(data).finalize(); }
ByteArray<32> blake3_derive_key(std::string_view context, ByteSpan material) {
  return Blake3::derive_key(context).update(material).finalize();
}

}  // namespace keldo
