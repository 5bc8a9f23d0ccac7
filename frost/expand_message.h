#pragma once
// expand_message_xmd over SHA-256 and hash_to_field into the secp256k1 scalar field (RFC 9380), as the
// BIP-340 signing suite hashes its nonces and binding factors.
#include <cstddef>
#include "core/bytes.h"
#include "core/secp256k1.h"

namespace keldo {

// len_in_bytes uniform bytes; len_in_bytes ≤ 255·32 and the message any length. A DST over 255 bytes is
// first hashed as the standard says. The bytes wipe themselves: nonces are derived from them.
SecretBytes expand_message_xmd_sha256(ByteSpan message, ByteSpan dst, std::size_t len_in_bytes);

// 48 expanded bytes read big-endian and reduced modulo n.
Secp256k1Scalar hash_to_secp256k1_scalar(ByteSpan message, ByteSpan dst);

}  // namespace keldo
