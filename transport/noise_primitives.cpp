#include "transport/noise_primitives.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "core/constant_time.h"
#include "core/panic.h"
#include "core/random.h"
#include "core/secret_marking.h"

namespace keldo::noise {
namespace {

// Fetched once: an explicit fetch spares OpenSSL the implicit provider lookup on every digest.
const EVP_MD* blake2s_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  if (md == nullptr) panic("BLAKE2s-256 is not available");
  return md;
}

class Blake2s {
 public:
  Blake2s() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, blake2s_md(), nullptr) != 1) panic("BLAKE2s init failed");
  }
  ~Blake2s() { EVP_MD_CTX_free(ctx_); }
  Blake2s(const Blake2s&) = delete;
  Blake2s& operator=(const Blake2s&) = delete;

  void update(ByteSpan data) {
    if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) panic("BLAKE2s update failed");
  }
  void finalize(ByteArray<HASH_LEN>& out) {
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != HASH_LEN) panic("BLAKE2s final failed");
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::array<std::uint8_t, 12> noise_nonce(std::uint64_t n) {
  std::array<std::uint8_t, 12> nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

}  // namespace

ByteArray<HASH_LEN> blake2s(std::initializer_list<ByteSpan> parts) {
  Blake2s h;
  for (ByteSpan p : parts) h.update(p);
  ByteArray<HASH_LEN> out{};
  h.finalize(out);
  return out;
}

void hmac_blake2s(const ByteArray<HASH_LEN>& key, std::initializer_list<ByteSpan> parts, ByteArray<HASH_LEN>& out) {
  // The key is shorter than the block, so it is zero-padded, never hashed.
  ByteArray<BLOCK_LEN> pad{};
  ByteArray<HASH_LEN> inner{};

  for (std::size_t i = 0; i < BLOCK_LEN; ++i) pad[i] = static_cast<std::uint8_t>((i < key.size() ? key[i] : 0) ^ 0x36);
  {
    Blake2s h;
    h.update(pad);
    for (ByteSpan p : parts) h.update(p);
    h.finalize(inner);
  }
  for (std::size_t i = 0; i < BLOCK_LEN; ++i) pad[i] = static_cast<std::uint8_t>((i < key.size() ? key[i] : 0) ^ 0x5c);
  {
    Blake2s h;
    h.update(pad);
    h.update(inner);
    h.finalize(out);
  }
  secure_wipe(pad.data(), pad.size());
  secure_wipe(inner.data(), inner.size());
}

void hkdf2(const ByteArray<HASH_LEN>& ck, ByteSpan input, ByteArray<HASH_LEN>& out1, ByteArray<HASH_LEN>& out2) {
  ByteArray<HASH_LEN> temp{};
  static constexpr std::uint8_t one = 0x01;
  static constexpr std::uint8_t two = 0x02;
  hmac_blake2s(ck, {input}, temp);
  hmac_blake2s(temp, {ByteSpan(&one, 1)}, out1);
  hmac_blake2s(temp, {ByteSpan(out1), ByteSpan(&two, 1)}, out2);
  secure_wipe(temp.data(), temp.size());
}

void x25519(const ByteArray<KEY_LEN>& secret, const ByteArray<KEY_LEN>& peer_public, ByteArray<KEY_LEN>& out) {
  ensure_sodium();
  // libsodium clamps a copy of the secret and masks bit 255 of the point. It refuses inputs of small order and
  // all-zero results; in both cases the ladder's result is the all-zero point, which is what is used here. The
  // refusal is masked in, not branched on: it comes out of the secret result.
  // The clamped form that libsodium makes on its stack, for the checks that look for it there.
  {
    SecretArray<KEY_LEN> clamped(secret);
    clamped.bytes()[0] &= 248;
    clamped.bytes()[31] = static_cast<std::uint8_t>((clamped.bytes()[31] & 127) | 64);
    ct::secret(clamped, "a clamped X25519 key");
  }
  const auto refused =
      static_cast<std::uint32_t>(crypto_scalarmult_curve25519(out.data(), secret.data(), peer_public.data()));
  // 0xff unless refused; the barrier keeps clang from branching on the refusal to zero the result.
  const auto keep = ct::value_barrier(static_cast<std::uint8_t>(((refused | (0U - refused)) >> 31) - 1));
  for (std::uint8_t& byte : out) byte &= keep;
  ct::secret(out, "a Diffie-Hellman output");
}

ByteArray<KEY_LEN> x25519_base(const ByteArray<KEY_LEN>& secret) {
  ensure_sodium();
  ByteArray<KEY_LEN> out{};
  if (crypto_scalarmult_curve25519_base(out.data(), secret.data()) != 0) panic("X25519 base multiplication failed");
  return out;
}

void chachapoly_encrypt(const ByteArray<KEY_LEN>& k, std::uint64_t n, ByteSpan ad, std::span<std::uint8_t> buffer) {
  if (buffer.size() < TAG_LEN) panic("no room for the authentication tag");
  ensure_sodium();
  const auto nonce = noise_nonce(n);
  const std::size_t len = buffer.size() - TAG_LEN;
  unsigned long long tag_len = 0;
  // Encrypting in place is allowed: the stream runs over the message before the tag is computed over the result.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(buffer.data(), buffer.data() + len, &tag_len, buffer.data(), len,
                                                     ad.data(), ad.size(), nullptr, nonce.data(), k.data());
}

bool chachapoly_decrypt(const ByteArray<KEY_LEN>& k, std::uint64_t n, ByteSpan ad, std::span<std::uint8_t> buffer) {
  if (buffer.size() < TAG_LEN) return false;
  ensure_sodium();
  const auto nonce = noise_nonce(n);
  const std::size_t len = buffer.size() - TAG_LEN;
  // With no output buffer libsodium only computes the tag and compares it in constant time; it would otherwise
  // zero the output on a mismatch, and a failed read must leave the message untouched.
  // The outcome of the tag check is public: a mismatch ends the session.
  const bool mismatch = crypto_aead_chacha20poly1305_ietf_decrypt_detached(nullptr, nullptr, buffer.data(), len,
                                                                           buffer.data() + len, ad.data(), ad.size(),
                                                                           nonce.data(), k.data()) != 0;
  ct::declassify(mismatch);
  if (mismatch) return false;
  // Block 0 keyed the MAC; the message stream starts at block 1, as in the AEAD.
  crypto_stream_chacha20_ietf_xor_ic(buffer.data(), buffer.data(), len, nonce.data(), 1U, k.data());
  return true;
}

bool is_zero_key(const ByteArray<KEY_LEN>& k) {
  ensure_sodium();
  // sodium_is_zero reads every byte; only the verdict, which ends the session when it holds, is public.
  return ct::revealed(sodium_is_zero(k.data(), k.size()) == 1);
}

}  // namespace keldo::noise
