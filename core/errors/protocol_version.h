#pragma once
// ProtocolVersion: the version a party announces and the parties agree on, one byte on the wire. The
// operation error shows it in its version kinds, which is why it lives down here.
//
// Bytes 0 and 2 to 6 name NotSet and v1.0.2 to v1.3.0; every other byte is UnknownVersion carrying it.
// Decoding never fails. Versions order by their byte.

#include <compare>
#include <cstdint>
#include <string>

namespace keldo {

class ProtocolVersion {
 public:
  static constexpr ProtocolVersion not_set() { return ProtocolVersion(0); }
  static constexpr ProtocolVersion v1_0_2() { return ProtocolVersion(2); }
  static constexpr ProtocolVersion v1_0_3() { return ProtocolVersion(3); }
  static constexpr ProtocolVersion v1_1_0() { return ProtocolVersion(4); }
  static constexpr ProtocolVersion v1_2_0() { return ProtocolVersion(5); }
  static constexpr ProtocolVersion v1_3_0() { return ProtocolVersion(6); }
  static constexpr ProtocolVersion from_byte(std::uint8_t byte) { return ProtocolVersion(byte); }

  constexpr std::uint8_t byte() const { return byte_; }
  constexpr bool is_known() const { return byte_ == 0 || (byte_ >= 2 && byte_ <= 6); }

  // "NotSet", "v1.0.2", ..., "v1.3.0", or "UnknownVersion(7)".
  std::string text() const;

  friend constexpr auto operator<=>(const ProtocolVersion&, const ProtocolVersion&) = default;

 private:
  constexpr explicit ProtocolVersion(std::uint8_t byte) : byte_(byte) {}
  std::uint8_t byte_;
};

// The version this build announces.
inline constexpr ProtocolVersion OWN_PROTOCOL_VERSION = ProtocolVersion::v1_3_0();
// An agreed version below this one is refused.
inline constexpr ProtocolVersion MIN_PROTOCOL_VERSION = ProtocolVersion::v1_1_0();

}  // namespace keldo
