/*
 * Each helper feeds one operation's inputs into a Blake3 state that the caller owns and finalizes.
 * The signing, refresh and extraction helpers write their fixed or variable fields first and close
 * with the operation's name through append_name. Integers go through the two append_u helpers,
 * which fix their width and byte order.
 */
#include "executor/src/session_hash.h"

namespace keldo::runner {

namespace {

void append_u64(Blake3& hash, std::uint64_t value) {
  std::uint8_t bytes[8];
  // Shifting gives the same bytes on any host: 64 becomes 0x40, then seven zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash.update(ByteSpan(bytes, 8));
}

}  // namespace

void append_u16(Blake3& hash, std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  hash.update(ByteSpan(bytes, 2));
}

// Only the name is hashed; a changed op_key or procedure leaves the hash as it was.
void append_name(Blake3& hash, const OperationName& operation) { hash.update(operation.name); }

void append_ecdsa_sign(Blake3& hash, const ByteArray<65>& derived_public_key, const ByteArray<32>& message_hash) {
  hash.update(derived_public_key);
  hash.update(message_hash);
  append_u64(hash, 64);
  append_u64(hash, 2);
  append_name(hash, operations::ECDSA_SIGN);
}

void append_refresh(Blake3& hash, ByteSpan group_public_key, const OperationName& operation) {
  hash.update(group_public_key);
  append_name(hash, operation);
}

void append_extraction(Blake3& hash, ByteSpan group_public_key, const ByteArray<32>& export_id,
                       const OperationName& operation) {
  hash.update(group_public_key);
  hash.update(export_id);
  append_name(hash, operation);
}

void append_schnorr_sign(Blake3& hash, const ByteArray<32>& public_key, ByteSpan message,
                         const OperationName& operation) {
  hash.update(public_key);
  hash.update(message);
  append_name(hash, operation);
}

void append_bip340_sign(Blake3& hash, const ByteArray<32>& x_only_public_key, ByteSpan message,
                        const std::optional<ByteArray<32>>& tweak) {
  hash.update(x_only_public_key);
  // The tweak fills 32 bytes even when absent, so the message's end can be counted back from the
  // name.
  hash.update(message);
  // No tweak hashes as the all-zero tweak.
  hash.update(tweak ? *tweak : ByteArray<32>{});
  append_name(hash, operations::BIP340_SIGN);
}

void append_exportable_sample(Blake3& hash, NumberOfParties n, NumberOfParties t) {
  // Here the name comes first: n = 3, t = 2 adds 03 00 02 00 after it.
  append_name(hash, operations::EXPORTABLE_ED25519_SAMPLE_KEY);
  append_u16(hash, n.value());
  append_u16(hash, t.value());
}

}  // namespace keldo::runner
