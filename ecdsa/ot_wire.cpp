#include "ecdsa/ot_wire.h"

#include <cstring>

#include "core/chacha8.h"
#include "core/panic.h"
#include "core/secret_marking.h"

namespace keldo {

boost::asio::awaitable<Result<SecretBytes, ErrorObject>> receive_body_from(ExecutorHandle& handle, PartyId peer) {
  std::vector<PartyId> awaited;
  awaited.push_back(peer);
  handle.open_round(std::move(awaited));
  auto message = co_await handle.next_awaited();
  if (!message) co_return fail(std::move(message.error()));
  if (!*message) panic("a round awaiting one party ended without its message");
  co_return std::move((*message)->body);
}

namespace {

void chacha20_apply(const ByteArray<32>& key, std::uint64_t counter, std::uint64_t stream,
                    std::span<std::uint8_t> data, bool xor_in) {
  auto words = chacha_key_words(key.data());
  std::uint32_t block[16];
  std::uint8_t bytes[64];
  for (std::size_t offset = 0; offset < data.size(); offset += 64, ++counter) {
    chacha_block(words, counter, stream, 20, block);
    for (int i = 0; i < 16; ++i) {
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(block[i] >> (8 * b));
    }
    const std::size_t n = std::min<std::size_t>(64, data.size() - offset);
    for (std::size_t i = 0; i < n; ++i) data[offset + i] = xor_in ? (data[offset + i] ^ bytes[i]) : bytes[i];
  }
  secure_wipe(bytes, sizeof(bytes));
  secure_wipe(block, sizeof(block));
  secure_wipe(words.data(), sizeof(words));
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

void chacha20_xor_ietf(const ByteArray<32>& key, const ByteArray<12>& nonce, std::span<std::uint8_t> data) {
  // Word 12 is the 32-bit counter and words 13 to 15 the nonce; the block function takes words 12-13 as a
  // 64-bit counter and 14-15 as the stream number.
  const std::uint64_t counter = std::uint64_t{load_le32(nonce.data())} << 32;
  const std::uint64_t stream = std::uint64_t{load_le32(nonce.data() + 4)} | std::uint64_t{load_le32(nonce.data() + 8)} << 32;
  chacha20_apply(key, counter, stream, data, true);
}

void chacha20_stream(const ByteArray<32>& key, std::span<std::uint8_t> out) { chacha20_apply(key, 0, 0, out, false); }

Secp256k1Scalar draw_scalar(ExecutorRng& rng) {
  SecretArray<32> bytes;
  for (;;) {
    rng.fill_bytes(bytes.bytes());
    // A rejected draw tells nothing about the one kept (from_bytes makes the rejection public).
    auto value = Secp256k1Scalar::from_bytes(bytes.bytes());
    if (value) {
      // Every caller's value is born here: nonces, multiplication masks, polynomial coefficients.
      ct::secret(*value, "a scalar drawn from the protocol generator");
      return *value;
    }
  }
}

Secp256k1Scalar draw_nonzero_scalar(ExecutorRng& rng) {
  for (;;) {
    Secp256k1Scalar value = draw_scalar(rng);
    bool rejected = value.is_zero();
    ct::declassify(rejected);
    if (!rejected) return value;
  }
}

Secp256k1Scalar scalar_from_wide(std::span<const std::uint8_t, 64> big_endian) {
  // 2^256 mod n: n lies above 2^255, so this is 2^256 − n. Never destroyed: the runtime's threads may still run
  // while the process exits.
  static const Secp256k1Scalar& two_256 = *new Secp256k1Scalar(Secp256k1Scalar::from_bytes_mod_order(ByteArray<32>{
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x45, 0x51, 0x23, 0x19, 0x50, 0xB7, 0x5F, 0xC4, 0x40,
      0x2D, 0xA1, 0x73, 0x2F, 0xC9, 0xBE, 0xBF}));
  SecretArray<32> hi, lo;
  std::memcpy(hi.data(), big_endian.data(), 32);
  std::memcpy(lo.data(), big_endian.data() + 32, 32);
  Secp256k1Scalar result = Secp256k1Scalar::from_bytes_mod_order(hi.bytes());
  result *= two_256;
  result += Secp256k1Scalar::from_bytes_mod_order(lo.bytes());
  return result;
}

Secp256k1Scalar scalar_from_bit(std::uint64_t bit) {
  ByteArray<32> bytes{};
  bytes[31] = static_cast<std::uint8_t>(bit & 1);
  return Secp256k1Scalar::from_bytes_mod_order(bytes);
}

}  // namespace keldo
