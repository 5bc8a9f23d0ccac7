#pragma once
// The gadget vector of the two-party multiplication and the seed expanders of its punctured-PRF set-up.
#include <array>
#include <string_view>

#include "core/bytes.h"
#include "core/secp256k1.h"

namespace keldo {

inline constexpr std::size_t GADGET_LEN = 416;
inline constexpr std::string_view GADGET_CONTEXT = "KELDO ECDSA 2PMUL GADGET SEED V0";
inline constexpr std::string_view DOUBLING_PRG_CONTEXT = "KELDO ote-length doubling prg-v0";
inline constexpr std::string_view TRIPLING_PRG_CONTEXT = "KELDO ote-length tripling prg-v0";

using GadgetVector = std::array<Secp256k1Scalar, GADGET_LEN>;

// The process-wide table: g_0 … g_255 are the bits of a big-endian byte string (g_0 = 2^248, g_255 = 2^7),
// g_256 … g_415 come from BLAKE3's extendable output under GADGET_CONTEXT. Built on first use and published
// once by compare-and-swap; the reference stays valid until the process ends.
const GadgetVector& gadget_vector();

// Left child (bytes 0-31) and right child (bytes 32-63).
ByteArray<64> ote_doubling_prg(const ByteArray<32>& seed);
// a, b and s, 32 bytes each.
ByteArray<96> ote_tripling_prg(const ByteArray<32>& seed);

}  // namespace keldo
