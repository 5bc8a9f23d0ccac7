#pragma once
// The Keccak-f[1600] permutation: 24 rounds over a 1600-bit state. The STROBE-128 duplex of the Merlin
// transcripts runs on it; neither OpenSSL nor libsodium exposes the bare permutation.

#include <array>
#include <cstdint>

#include "core/bytes.h"

namespace keldo {

// The state as 25 lanes; lane (x, y) is at index x + 5·y.
using KeccakLanes = std::array<std::uint64_t, 25>;

void keccak_f1600(KeccakLanes& lanes);

// The same permutation on the 200-byte form of the state: lane after lane, each lane little-endian.
void keccak_f1600(ByteArray<200>& state);

}  // namespace keldo
