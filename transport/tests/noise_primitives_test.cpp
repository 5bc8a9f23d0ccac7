// The steps under the Noise channel, checked against OpenSSL's own HMAC and ChaCha20-Poly1305 (an
// implementation that is not ours) and against the RFC 7748 / RFC 7693 vectors.
#include "transport/noise_primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/random.h"
#include "core/secret_marking.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo::noise {
namespace {

using ::keldo::test::arr;
using ::keldo::test::h;

Bytes random_vec(std::size_t n) {
  Bytes b(n);
  if (n > 0) random_bytes(b);
  return b;
}

ByteArray<32> openssl_hmac_blake2s(ByteSpan key, ByteSpan data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "BLAKE2S-256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  ByteArray<32> out{};
  std::size_t len = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, data.data(), data.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &len, out.size()), 1);
  EXPECT_EQ(len, 32u);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

// OpenSSL's ChaCha20-Poly1305 with the same 12-byte nonce layout: ciphertext || tag.
Bytes openssl_seal(const ByteArray<32>& k, std::uint64_t n, ByteSpan ad, ByteSpan plaintext) {
  std::uint8_t nonce[12] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plaintext.size() + 16);
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, k.data(), nonce), 1);
  if (!ad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())), 1);
  }
  if (!plaintext.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())), 1);
  }
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &len), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(NoisePrimitives, Blake2sMatchesRfc7693) {
  EXPECT_EQ(to_hex(blake2s({as_bytes("abc")})), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // Parts are hashed as one concatenation.
  EXPECT_EQ(blake2s({as_bytes("a"), ByteSpan{}, as_bytes("bc")}), blake2s({as_bytes("abc")}));
}

TEST(NoisePrimitives, HmacBlake2sMatchesOpenSsl) {
  for (std::size_t len : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 200u}) {
    const auto key = random_array<32>();
    const Bytes data = random_vec(len);
    ByteArray<32> ours{};
    hmac_blake2s(key, {data}, ours);
    EXPECT_EQ(ours, openssl_hmac_blake2s(key, data)) << len;
  }
}

TEST(NoisePrimitives, Hkdf2IsTheNoiseConstruction) {
  const auto ck = random_array<32>();
  const Bytes input = random_vec(32);
  ByteArray<32> out1{}, out2{};
  hkdf2(ck, input, out1, out2);

  const auto temp = openssl_hmac_blake2s(ck, input);
  const std::uint8_t one = 1;
  EXPECT_EQ(out1, openssl_hmac_blake2s(temp, {&one, 1}));
  Bytes second(out1.begin(), out1.end());
  second.push_back(2);
  EXPECT_EQ(out2, openssl_hmac_blake2s(temp, second));
}

TEST(NoisePrimitives, X25519MatchesRfc7748) {
  KELDO_REQUIRE_VECTORS(text, "rfc7748_x25519.json");
  const auto j = nlohmann::json::parse(text);
  for (const auto& v : j.at("scalar_mult")) {
    ByteArray<32> out{};
    x25519(arr<32>(v.at("scalar").get<std::string>()), arr<32>(v.at("u_coordinate").get<std::string>()), out);
    EXPECT_EQ(to_hex(out), v.at("output").get<std::string>());
  }
  const auto& dh = j.at("diffie_hellman");
  const auto alice = arr<32>(dh.at("alice_private").get<std::string>());
  const auto bob = arr<32>(dh.at("bob_private").get<std::string>());
  EXPECT_EQ(to_hex(x25519_base(alice)), dh.at("alice_public").get<std::string>());
  EXPECT_EQ(to_hex(x25519_base(bob)), dh.at("bob_public").get<std::string>());
  ByteArray<32> shared{};
  x25519(alice, x25519_base(bob), shared);
  EXPECT_EQ(to_hex(shared), dh.at("shared_secret").get<std::string>());
}

TEST(NoisePrimitives, X25519SmallOrderPeerGivesZeros) {
  const auto secret = random_array<32>();
  ByteArray<32> out{};
  out.fill(0xAA);
  x25519(secret, ByteArray<32>{}, out);
  EXPECT_EQ(out, ByteArray<32>{});
  // 2^255 is 0 once bit 255 is masked; it is no refused encoding, and its DH result is still all zero.
  ByteArray<32> top{};
  top[31] = 0x80;
  out.fill(0xAA);
  x25519(secret, top, out);
  EXPECT_EQ(out, ByteArray<32>{});
}

TEST(NoisePrimitives, ChachapolyMatchesOpenSslAndRoundTrips) {
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 64u, 1000u}) {
    const auto k = random_array<32>();
    const std::uint64_t n = 0x0102030405060708ULL + len;
    const Bytes ad = random_vec(len % 7);
    const Bytes plaintext = random_vec(len);

    Bytes buffer = plaintext;
    buffer.resize(len + TAG_LEN, 0);
    chachapoly_encrypt(k, n, ad, buffer);
    EXPECT_EQ(buffer, openssl_seal(k, n, ad, plaintext)) << len;

    ASSERT_TRUE(chachapoly_decrypt(k, n, ad, buffer)) << len;
    EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), buffer.begin())) << len;
  }
}

TEST(NoisePrimitives, FailedDecryptionLeavesTheBufferUntouched) {
  const auto k = random_array<32>();
  const Bytes ad = {1, 0, 2, 0};
  Bytes sealed = random_vec(300 + TAG_LEN);
  chachapoly_encrypt(k, 7, ad, sealed);

  struct Case {
    const char* what;
    std::size_t flip;  // byte index to flip, or SIZE_MAX for none
    std::uint64_t n;
    Bytes ad;
  };
  const Case cases[] = {
      {"ciphertext bit", 5, 7, ad},
      {"tag bit", sealed.size() - 1, 7, ad},
      {"other nonce", SIZE_MAX, 8, ad},
      {"other associated data", SIZE_MAX, 7, Bytes{2, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    Bytes buffer = sealed;
    if (c.flip != SIZE_MAX) buffer[c.flip] ^= 0x01;
    const Bytes before = buffer;
    EXPECT_FALSE(chachapoly_decrypt(k, c.n, c.ad, buffer)) << c.what;
    EXPECT_EQ(buffer, before) << c.what;
  }
  Bytes short_buffer(15, 0);
  EXPECT_FALSE(chachapoly_decrypt(k, 0, {}, short_buffer));
}

TEST(NoisePrimitives, ZeroKeyTest) {
  EXPECT_TRUE(is_zero_key(ByteArray<32>{}));
  ByteArray<32> k{};
  k[31] = 1;
  EXPECT_FALSE(is_zero_key(k));
}

// ---- constant time ----------------------------------------------------------------------------------------
// The key agreement, key derivation and cipher with their secrets marked (core/secret_marking.h), for
// checks/ct_memcheck/ct_memcheck.sh. Results are declassified before they are checked.

TEST(ConstantTimePrimitives, NoiseDiffieHellman) {
  ensure_sodium();
  const ByteArray<KEY_LEN> a = random_array<KEY_LEN>();
  const ByteArray<KEY_LEN> b = random_array<KEY_LEN>();
  const ByteArray<KEY_LEN> b_public = x25519_base(b);
  ByteArray<KEY_LEN> a_secret = a;
  ct::secret(a_secret);

  ByteArray<KEY_LEN> a_public = x25519_base(a_secret);
  ByteArray<KEY_LEN> shared{};
  x25519(a_secret, b_public, shared);
  ct::declassify(a_public);  // a public key
  ct::declassify(shared);    // declassified to check it only

  ByteArray<KEY_LEN> expected{};
  ASSERT_EQ(crypto_scalarmult_curve25519(expected.data(), b.data(), a_public.data()), 0);
  EXPECT_EQ(shared, expected);
}

// A small-order peer key gives the all-zero output, which is used as it is, without a branch on the secret.
TEST(ConstantTimePrimitives, NoiseDiffieHellmanWithSmallOrderPeer) {
  ByteArray<KEY_LEN> secret = random_array<KEY_LEN>();
  const ByteArray<KEY_LEN> small_order{};  // u = 0
  ByteArray<KEY_LEN> shared = random_array<KEY_LEN>();
  ct::secret(secret);
  x25519(secret, small_order, shared);
  ct::declassify(shared);
  EXPECT_EQ(shared, ByteArray<KEY_LEN>{});
}

TEST(ConstantTimePrimitives, NoiseKeyDerivation) {
  ByteArray<HASH_LEN> ck = random_array<HASH_LEN>();
  ByteArray<KEY_LEN> input = random_array<KEY_LEN>();
  const ByteArray<HASH_LEN> ck_public = ck;
  const ByteArray<KEY_LEN> input_public = input;
  ct::secret(ck);
  ct::secret(input);
  ByteArray<HASH_LEN> out1{};
  ByteArray<HASH_LEN> out2{};
  hkdf2(ck, input, out1, out2);
  ct::declassify(out1);
  ct::declassify(out2);

  const ByteArray<HASH_LEN> temp = openssl_hmac_blake2s(ck_public, input_public);
  const std::uint8_t one = 1;
  EXPECT_EQ(out1, openssl_hmac_blake2s(temp, ByteSpan(&one, 1)));
  Bytes second(out1.begin(), out1.end());
  second.push_back(2);
  EXPECT_EQ(out2, openssl_hmac_blake2s(temp, second));
}

TEST(ConstantTimePrimitives, NoiseCipher) {
  ensure_sodium();
  ByteArray<KEY_LEN> k = random_array<KEY_LEN>();
  const ByteArray<KEY_LEN> k_public = k;
  const Bytes plaintext = {'s', 'h', 'a', 'r', 'e', 0, 1, 2, 3};
  const Bytes ad = {'a', 'd'};
  Bytes buffer = plaintext;
  buffer.resize(plaintext.size() + TAG_LEN);
  ct::secret(k);
  ct::secret(std::span<std::uint8_t>(buffer.data(), plaintext.size()));
  chachapoly_encrypt(k, 7, ad, buffer);
  ct::declassify(buffer);  // the ciphertext and tag go on the wire

  // libsodium's combined AEAD opens it with the Noise nonce 00000000 || 7 (little-endian).
  std::array<std::uint8_t, 12> nonce{};
  nonce[4] = 7;
  Bytes opened(plaintext.size());
  unsigned long long opened_len = 0;
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &opened_len, nullptr, buffer.data(), buffer.size(),
                                                      ad.data(), ad.size(), nonce.data(), k_public.data()),
            0);
  EXPECT_EQ(opened, plaintext);

  // Reading it back with the key secret: the tag check's outcome is public, the plaintext is not.
  Bytes tampered = buffer;
  tampered[0] ^= 1;
  EXPECT_FALSE(chachapoly_decrypt(k, 7, ad, tampered));
  EXPECT_TRUE(chachapoly_decrypt(k, 7, ad, buffer));
  ct::declassify(buffer);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(plaintext.size())), plaintext);
}

}  // namespace
}  // namespace keldo::noise
