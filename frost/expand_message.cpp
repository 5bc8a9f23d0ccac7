/*
 * Stretches a message into a requested number of bytes by chained SHA-256 and reduces 48 such
 * bytes to a secp256k1 scalar. Message, length and domain tag are first absorbed into one digest,
 * from which the output blocks are chained in order. Each hash runs in a small state object that
 * initialises itself on construction, is finalised once and wipes itself on leaving scope.
 */
#include "frost/expand_message.h"

#include <sodium.h>

#include <string_view>

#include "core/panic.h"

namespace keldo {
namespace {

constexpr std::size_t B_IN_BYTES = 32;
constexpr std::size_t S_IN_BYTES = 64;

struct Sha256State {
  crypto_hash_sha256_state s;
  Sha256State() { crypto_hash_sha256_init(&s); }
  ~Sha256State() { sodium_memzero(&s, sizeof s); }
  Sha256State& update(ByteSpan d) {
    crypto_hash_sha256_update(&s, d.data(), d.size());
    return *this;
  }
  Sha256State& byte(std::uint8_t b) { return update(ByteSpan(&b, 1)); }
  ByteArray<32> final() {
    ByteArray<32> out{};
    crypto_hash_sha256_final(&s, out.data());
    return out;
  }
};

}  // namespace

SecretBytes expand_message_xmd_sha256(ByteSpan message, ByteSpan dst_in, std::size_t len_in_bytes) {
  // 48 bytes need (48 + 31) / 32 = 2 blocks; 0 bytes need none, so the loop is skipped and the
  // result is empty.
  const std::size_t ell = (len_in_bytes + B_IN_BYTES - 1) / B_IN_BYTES;
  // The block index is written as one byte, which caps ell at 255. The second test also stops a
  // length so large that the rounding sum above wraps to a small ell.
  if (ell > 255 || len_in_bytes > 65535) {
    panic("should never return error according to error cases described in ExpandMsgXmd");
  }
  Bytes dst(dst_in.begin(), dst_in.end());
  if (dst.size() > 255) {
    static constexpr std::string_view oversize = "H2C-OVERSIZE-DST-";
    Sha256State h;
    h.update(ByteSpan(reinterpret_cast<const std::uint8_t*>(oversize.data()), oversize.size())).update(dst_in);
    const auto digest = h.final();
    dst.assign(digest.begin(), digest.end());
  }
  // Fits one byte: a longer tag has just been replaced by its 32-byte digest.
  const auto dst_len = static_cast<std::uint8_t>(dst.size());
  const ByteArray<S_IN_BYTES> z_pad{};
  Sha256State h0;
  h0.update(z_pad).update(message);
  h0.byte(static_cast<std::uint8_t>(len_in_bytes >> 8)).byte(static_cast<std::uint8_t>(len_in_bytes));
  h0.byte(0).update(dst).byte(dst_len);
  // b0 gives every output block, so it is as secret as the output (nonces are hashed through here).
  SecretArray<32> b0(h0.final());

  SecretBytes out;
  out.reserve(ell * B_IN_BYTES);
  SecretArray<32> previous;
  SecretArray<32> input;
  // Block i hashes b0 XOR block i − 1, so the blocks must be made in order; the first has no
  // predecessor and hashes b0 alone.
  for (std::size_t i = 1; i <= ell; ++i) {
    for (std::size_t k = 0; k < 32; ++k) {
      input.bytes()[k] = static_cast<std::uint8_t>(b0.bytes()[k] ^ (i == 1 ? 0 : previous.bytes()[k]));
    }
    Sha256State hi;
    hi.update(i == 1 ? ByteSpan(b0.bytes()) : ByteSpan(input.bytes())).byte(static_cast<std::uint8_t>(i));
    hi.update(dst).byte(dst_len);
    previous.bytes() = hi.final();
    out.append(previous.bytes());
  }
  // Cuts off (and wipes) the rest of the last block.
  out.resize(len_in_bytes);
  return out;
}

Secp256k1Scalar hash_to_secp256k1_scalar(ByteSpan message, ByteSpan dst) {
  const SecretBytes wide = expand_message_xmd_sha256(message, dst, 48);
  // value = hi·2^256 + lo, with 2^256 ≡ 2^256 − n (mod n). Never destroyed: the runtime's threads may still run
  // while the process exits.
  static const Secp256k1Scalar& two_256 = *new Secp256k1Scalar(*Secp256k1Scalar::from_bytes(
      ByteArray<32>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                    0x45, 0x51, 0x23, 0x19, 0x50, 0xB7, 0x5F, 0xC4, 0x40, 0x2D, 0xA1, 0x73, 0x2F, 0xC9, 0xBE, 0xBF}));
  ByteArray<32> hi{};
  ByteArray<32> lo{};
  // Bytes 0 to 15 are right-aligned, so hi stays below 2^128; the other 32 bytes fill lo, which
  // may exceed n and is therefore reduced too.
  std::copy_n(wide.data(), 16, hi.begin() + 16);
  std::copy_n(wide.data() + 16, 32, lo.begin());
  Secp256k1Scalar result = Secp256k1Scalar::from_bytes_mod_order(hi) * two_256 + Secp256k1Scalar::from_bytes_mod_order(lo);
  secure_wipe(hi.data(), hi.size());
  secure_wipe(lo.data(), lo.size());
  return result;
}

}  // namespace keldo
