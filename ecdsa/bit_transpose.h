#pragma once
// The row transposition of the OT extension: 64 OTs at a time, the 64 block vectors' 2-bit elements of those
// OTs become the 64 OT rows.

#include <cstdint>
#include <span>

namespace keldo {

// Transposes, in place, a 64 × 64 matrix of 2-bit elements held as 64 rows of 128 bits: row r is
// matrix[2r] (elements 0 … 31) and matrix[2r + 1] (elements 32 … 63), element e of a row at bits 2(e mod 32)
// (low) and 2(e mod 32) + 1 (high) of its word. Afterwards element e of row r is what element r of row e was.
// Done with swap steps of 64, 32, 16, 8, 4 and 2 bits; no branch or index depends on the contents.
void transpose_2bit_block(std::span<std::uint64_t, 128> matrix);

}  // namespace keldo
