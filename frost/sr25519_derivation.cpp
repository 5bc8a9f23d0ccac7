/*
 * Turns a path of text junctions into a moved public key and the summed tweak that moves a
 * matching secret the same way. Each junction is checked, encoded as a 32-byte chain code and fed
 * with the current key to a transcript that yields the step's scalar. Only public values enter, so
 * every holder of a share gets the same result from the same path.
 */
#include "frost/sr25519_derivation.h"

#include <algorithm>

#include "core/hash.h"
#include "core/merlin.h"

namespace keldo {
namespace {

// Digits only, with at most one leading '+', whose value fits in 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, a next digit 5 gives
    // exactly UINT64_MAX and passes, while 6 is refused; the junction is then encoded as text.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The compact length prefix of a byte string of this length.
Bytes compact_length(std::uint64_t len) {
  if (len <= 63) return {static_cast<std::uint8_t>(len << 2)};
  // The low two bits hold the mode and the rest the length: 100 becomes 401, written as 0x91 0x01.
  if (len <= 16383) {
    const auto v = static_cast<std::uint16_t>((len << 2) | 1);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  }
  if (len < (1ULL << 30)) {
    const auto v = static_cast<std::uint32_t>((len << 2) | 2);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
  }
  // Mode 3 with zero upper bits announces four length bytes. The cast keeps only 32 bits, which
  // loses nothing for junctions that passed the length check in hdkd_soft_derive.
  const auto v = static_cast<std::uint32_t>(len);
  return {0x03, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

std::string JunctionPathError::display() const {
  switch (kind) {
    case Kind::PathTooLong:
      return "Invalid derivation path length, " + std::to_string(len) + " > " + std::to_string(MAX_JUNCTION_LENGTH);
    case Kind::HardJunction:
      return "Invalid derivation path, hard(starting with '//') derivation junctions are not allowed";
  }
  return {};
}

std::string JunctionPathError::debug() const {
  switch (kind) {
    case Kind::PathTooLong:
      return "PathTooLong { len: " + std::to_string(len) + " }";
    case Kind::HardJunction:
      return "HardJunction";
  }
  return {};
}

std::string derive_path_error_display(const JunctionPathError& error) { return error.display(); }

bool is_hard_junction(std::string_view junction) { return !junction.empty() && junction.front() == '/'; }

ByteArray<32> junction_chain_code(std::string_view junction) {
  ByteArray<32> code{};
  // The number is tried first, so "7" and "+7" give the same code, a 7 followed by 31 zero bytes.
  if (const auto number = parse_decimal_u64(junction)) {
    for (std::size_t i = 0; i < 8; ++i) code[i] = static_cast<std::uint8_t>(*number >> (8 * i));
    return code;
  }
  Bytes encoded = compact_length(junction.size());
  encoded.insert(encoded.end(), junction.begin(), junction.end());
  // Short junctions have a one-byte prefix, so up to 31 bytes of text fit unhashed; 32 bytes
  // encode to 33 and are hashed.
  if (encoded.size() <= code.size()) {
    std::copy(encoded.begin(), encoded.end(), code.begin());
    return code;
  }
  return blake2b256(encoded);
}

RistrettoScalar hdkd_soft_tweak(const ByteArray<32>& chain_code, const RistrettoPoint& public_key) {
  // The transcript lives only in this scope, so its state is wiped as soon as the scalar is drawn.
  MerlinTranscript transcript("SchnorrRistrettoHDKD");
  // The empty message still enters the transcript with its label and length. Dropping it, or
  // changing a label or the order, would change every derived key.
  transcript.append_message("sign-bytes", {});
  transcript.append_message("chain-code", chain_code);
  transcript.append_message("public-key", public_key.to_bytes());
  SecretArray<64> wide;
  transcript.challenge_bytes("HDKD-scalar", wide.bytes());
  return RistrettoScalar::from_bytes_mod_order_wide(wide.bytes());
}

Result<Sr25519SoftDerivation, JunctionPathError> hdkd_soft_derive(const RistrettoPoint& public_key,
                                                                  std::span<const std::string> junctions) {
  Sr25519SoftDerivation out{public_key, RistrettoScalar::zero()};
  for (const std::string& junction : junctions) {
    if (junction.size() > MAX_JUNCTION_LENGTH) {
      return fail(JunctionPathError{JunctionPathError::Kind::PathTooLong, junction.size()});
    }
    if (is_hard_junction(junction)) return fail(JunctionPathError{JunctionPathError::Kind::HardJunction});
    // The tweak depends on the key as moved by the earlier junctions, so the order of the path
    // matters and t must be computed before the key moves. After each step out.public_key equals
    // the starting key plus out.tweak times the base point.
    const RistrettoScalar t = hdkd_soft_tweak(junction_chain_code(junction), out.public_key);
    out.tweak += t;
    out.public_key += RistrettoPoint::mul_base(t);
  }
  return out;
}

}  // namespace keldo
