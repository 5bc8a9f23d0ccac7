#pragma once
// The cryptographic steps under the Noise KK channel: BLAKE2s-256 (OpenSSL), HMAC and HKDF over it (own code,
// as the Noise framework defines them), X25519 and ChaCha20-Poly1305 with the Noise nonce (libsodium).
// Nothing here keeps state; the session bookkeeping is in noise_kk.h.

#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/bytes.h"

namespace keldo::noise {

inline constexpr std::size_t KEY_LEN = 32;    // public keys, private keys, DH outputs, cipher keys
inline constexpr std::size_t HASH_LEN = 32;   // BLAKE2s-256 output, chaining key, handshake hash
inline constexpr std::size_t BLOCK_LEN = 64;  // BLAKE2s block, the HMAC pad length
inline constexpr std::size_t TAG_LEN = 16;    // Poly1305 tag

// BLAKE2s-256 of the concatenation of the parts.
ByteArray<HASH_LEN> blake2s(std::initializer_list<ByteSpan> parts);

// HMAC (RFC 2104) over BLAKE2s-256 with a 32-byte key, over the concatenation of the parts.
void hmac_blake2s(const ByteArray<HASH_LEN>& key, std::initializer_list<ByteSpan> parts, ByteArray<HASH_LEN>& out);

// Noise HKDF with two outputs: temp = HMAC(ck, input); out1 = HMAC(temp, 0x01); out2 = HMAC(temp, out1 || 0x02).
void hkdf2(const ByteArray<HASH_LEN>& ck, ByteSpan input, ByteArray<HASH_LEN>& out1, ByteArray<HASH_LEN>& out2);

// X25519 (RFC 7748): the secret is clamped at use, bit 255 of the public key is ignored. A small-order peer key
// gives 32 zero bytes, which are used as they are.
void x25519(const ByteArray<KEY_LEN>& secret, const ByteArray<KEY_LEN>& peer_public, ByteArray<KEY_LEN>& out);

// X25519 of the clamped secret with the base point.
ByteArray<KEY_LEN> x25519_base(const ByteArray<KEY_LEN>& secret);

// ChaCha20-Poly1305 (RFC 8439) with the 96-bit nonce 00000000 || n as u64 little-endian.
// buffer = plaintext || 16 bytes of room; on return ciphertext || tag.
void chachapoly_encrypt(const ByteArray<KEY_LEN>& k, std::uint64_t n, ByteSpan ad, std::span<std::uint8_t> buffer);

// buffer = ciphertext || tag (at least 16 bytes). The tag is checked in constant time before anything is
// decrypted; on a mismatch the result is false and the buffer is left exactly as it was. On success the first
// buffer.size() - 16 bytes hold the plaintext and the tag bytes are unchanged.
[[nodiscard]] bool chachapoly_decrypt(const ByteArray<KEY_LEN>& k, std::uint64_t n, ByteSpan ad,
                                      std::span<std::uint8_t> buffer);

// Constant-time test for 32 zero bytes.
bool is_zero_key(const ByteArray<KEY_LEN>& k);

}  // namespace keldo::noise
