#pragma once
// Small pieces shared by the oblivious-transfer layers and the signing protocol: one message from one peer,
// the ChaCha20 keystream forms, and scalars drawn from a handle's generator.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/errors/error_object.h"
#include "core/party.h"
#include "core/result.h"
#include "core/secp256k1.h"
#include "session/executor_handle.h"
#include "session/executor_rng.h"

namespace keldo {

// One message from `peer` on `handle`: arms a round awaiting only that peer and returns its body, which wipes
// itself when dropped.
boost::asio::awaitable<Result<SecretBytes, ErrorObject>> receive_body_from(ExecutorHandle& handle, PartyId peer);

// A decoded value of `body`, or its decoding error as an error object.
template <class T>
Result<T, ErrorObject> decode_body(ByteSpan body) {
  auto value = decode_budgeted<T>(body);
  if (!value) return fail(ErrorObject(value.error()));
  return std::move(*value);
}

// XORs `data` with the ChaCha20 keystream (20 rounds) under `key`, with a 32-bit block counter from 0 and the
// 12-byte nonce `nonce`. The keystream is wiped after use.
void chacha20_xor_ietf(const ByteArray<32>& key, const ByteArray<12>& nonce, std::span<std::uint8_t> data);

// The first bytes of the ChaCha20 keystream under `key` with a zero nonce and a 64-bit counter from 0.
void chacha20_stream(const ByteArray<32>& key, std::span<std::uint8_t> out);

// A scalar from the handle's generator: 32 bytes big-endian, drawn again while not below n (zero accepted).
Secp256k1Scalar draw_scalar(ExecutorRng& rng);
// The same, drawn again also while zero.
Secp256k1Scalar draw_nonzero_scalar(ExecutorRng& rng);

// A 512-bit big-endian value reduced modulo n.
Secp256k1Scalar scalar_from_wide(std::span<const std::uint8_t, 64> big_endian);

// 0 or 1 as a scalar, without a branch on the bit.
Secp256k1Scalar scalar_from_bit(std::uint64_t bit);

}  // namespace keldo
