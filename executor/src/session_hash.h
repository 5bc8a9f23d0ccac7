#pragma once
// What each networked operation appends to its session hash after n and t, and the operation's key for the
// relay's join query. Appends are raw: no lengths and no separators, so the order below is the format.
// Every party of a run must append the same bytes; any difference ends the run at the Noise handshakes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/hash.h"
#include "core/party.h"

namespace keldo::runner {

// Which room-session procedure an operation opens its room with.
enum class RoomProcedure : std::uint8_t { NewKeys, KnownKeys };

// An operation's relay key (the join query's op) and the name it appends last.
struct OperationName {
  std::string_view op_key;
  std::string_view name;
  RoomProcedure procedure;
};

namespace operations {
using enum RoomProcedure;
inline constexpr OperationName ECDSA_KEYGEN{"ecdsa_keygen", "ECDSA KEYGEN", NewKeys};
inline constexpr OperationName ECDSA_SIGN{"ecdsa_sign", "ECDSA SIGNING", KnownKeys};
inline constexpr OperationName ECDSA_REFRESH{"ecdsa_refresh", "ECDSA REFRESH", KnownKeys};
inline constexpr OperationName ECDSA_RESHARE{"ecdsa_reshare", "ECDSA RESHARE", NewKeys};
inline constexpr OperationName ECDSA_EXTRACT{"ecdsa_extract", "ECDSA Full private-key extraction", KnownKeys};
inline constexpr OperationName ECDSA_IMPORT{"ecdsa_import", "ECDSA Full Private Key Import", NewKeys};

inline constexpr OperationName ED25519_KEYGEN{"ed25519_keygen", "ED25519 KEYGEN", NewKeys};
inline constexpr OperationName ED25519_SIGN{"ed25519_sign", "ED25519 SIGNING", KnownKeys};
inline constexpr OperationName ED25519_REFRESH{"ed25519_refresh", "ED25519 REFRESH", KnownKeys};
inline constexpr OperationName ED25519_RESHARE{"ed25519_reshare", "ED25519 RESHARE", NewKeys};
inline constexpr OperationName ED25519_EXTRACT{"ed25519_extract", "ED25519 Full private-key extraction", KnownKeys};
inline constexpr OperationName ED25519_IMPORT{"ed25519_import", "ED25519 Full Private Key Import", NewKeys};

// Sampling and receipt share key and name, so a sampling party and receiving parties hash alike.
inline constexpr OperationName EXPORTABLE_ED25519_SAMPLE_KEY{"exportable_ed25519_sample_key",
                                                             "exportable_ed25519_sample_key", NewKeys};
inline constexpr OperationName EXPORTABLE_ED25519_SIGN{"exportable_ed25519_sign", "exportable_ed25519_sign", KnownKeys};
inline constexpr OperationName EXPORTABLE_ED25519_REFRESH{"exportable_ed25519_refresh", "exportable_ed25519_refresh",
                                                          KnownKeys};
inline constexpr OperationName EXPORTABLE_ED25519_RESHARE{"exportable_ed25519_reshare", "exportable_ed25519_reshare",
                                                          NewKeys};
inline constexpr OperationName EXPORTABLE_ED25519_EXPORT{"exportable_ed25519_export", "exportable_ed25519_export",
                                                         KnownKeys};
inline constexpr OperationName EXPORTABLE_ED25519_IMPORT{"exportable_ed25519_import", "exportable_ed25519_import",
                                                         NewKeys};

inline constexpr OperationName SR25519_KEYGEN{"sr25519_keygen", "sr25519 KEYGEN", NewKeys};
inline constexpr OperationName SR25519_SIGN{"sr25519_sign", "sr25519 SIGNING", KnownKeys};
inline constexpr OperationName SR25519_REFRESH{"sr25519_refresh", "sr25519 REFRESH", KnownKeys};
inline constexpr OperationName SR25519_RESHARE{"sr25519_reshare", "sr25519 RESHARE", NewKeys};
inline constexpr OperationName SR25519_EXPORT{"sr25519_export", "sr25519 Full private-key extraction", KnownKeys};
inline constexpr OperationName SR25519_IMPORT{"sr25519_import", "sr25519 Full Private Key Import", NewKeys};

inline constexpr OperationName BIP340_KEYGEN{"bip340_keygen", "BIP340 KEYGEN", NewKeys};
inline constexpr OperationName BIP340_SIGN{"bip340_sign", "BIP340 SIGNING", KnownKeys};
inline constexpr OperationName BIP340_REFRESH{"bip340_refresh", "BIP340 REFRESH", KnownKeys};
inline constexpr OperationName BIP340_RESHARE{"bip340_reshare", "BIP340 RESHARE", NewKeys};
inline constexpr OperationName BIP340_EXTRACT{"bip340_extract", "BIP340 Full private-key extraction", KnownKeys};
inline constexpr OperationName BIP340_IMPORT{"bip340_import", "BIP340 Full Private Key Import", NewKeys};
}  // namespace operations

// Appends a 16-bit value, little-endian.
void append_u16(Blake3& hash, std::uint16_t value);

// The name alone: key generation, reshare (both sides), import (both sides).
void append_name(Blake3& hash, const OperationName& operation);

// ECDSA signing: the derived public key (65-byte uncompressed SEC1), the message hash, the 64-bit
// little-endian values 64 and 2, then "ECDSA SIGNING".
void append_ecdsa_sign(Blake3& hash, const ByteArray<65>& derived_public_key, const ByteArray<32>& message_hash);

// Refresh: the group public key (65-byte uncompressed for ECDSA, 32 bytes for the others), then the name.
void append_refresh(Blake3& hash, ByteSpan group_public_key, const OperationName& operation);

// Online extraction: the group public key, the 32-byte export id, then the name.
void append_extraction(Blake3& hash, ByteSpan group_public_key, const ByteArray<32>& export_id,
                       const OperationName& operation);

// Ed25519, exportable Ed25519 and sr25519 signing: the 32-byte public key, every byte of the message (nothing
// for an empty one, and no length), then the name.
void append_schnorr_sign(Blake3& hash, const ByteArray<32>& public_key, ByteSpan message,
                         const OperationName& operation);

// BIP-340 signing: the x-only public key, the message, the tweak or 32 zero bytes, then "BIP340 SIGNING".
void append_bip340_sign(Blake3& hash, const ByteArray<32>& x_only_public_key, ByteSpan message,
                        const std::optional<ByteArray<32>>& tweak);

// Exportable key sampling and receipt: the name, then n and t again (2 bytes little-endian each).
void append_exportable_sample(Blake3& hash, NumberOfParties n, NumberOfParties t);

}  // namespace keldo::runner
