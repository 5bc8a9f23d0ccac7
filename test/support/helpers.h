#pragma once
// Small helpers that tests in every folder use alike: hex literals, party counts, message texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"
#include "core/party.h"

namespace keldo::test {

// Bytes from a hex literal the test trusts.
inline Bytes h(std::string_view hex) { return from_hex(hex).value(); }

// N bytes from a hex literal; a literal of another length fails the test.
template <std::size_t N>
ByteArray<N> arr(std::string_view hex) {
  const Bytes b = from_hex(hex).value();
  ByteArray<N> out{};
  EXPECT_EQ(b.size(), N) << hex;
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

inline constexpr PartyId P1{1}, P2{2}, P3{3};

inline NumberOfParties count(std::uint64_t n) { return NumberOfParties::try_from(n).value(); }

// A party count as a stored share of the earliest format gives it.
inline NumberOfParties legacy_count(std::uint16_t n) { return NumberOfParties::from_legacy(n).value(); }

// A message given as text.
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A plain copy of bytes that a test reads through a view (secret bytes show only views), to compare.
inline Bytes copy_of(ByteSpan view) { return Bytes(view.begin(), view.end()); }

}  // namespace keldo::test
