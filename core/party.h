#pragma once
// Party ids, party counts and the small error types that several subsystems' messages carry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/compact_encoding.h"
#include "core/result.h"

namespace keldo {

// The largest party set that any executor or party numbering accepts.
inline constexpr std::uint16_t MAX_PARTIES = 8192;

// A party's number in a session, from 1. As a message destination, 0 means every other party of the
// sub-session. On the wire it is 2 bytes little-endian and never 0.
struct PartyId {
  std::uint16_t value = 0;
  friend auto operator<=>(const PartyId&, const PartyId&) = default;
  // "PartyId(3)".
  std::string debug() const { return "PartyId(" + std::to_string(value) + ")"; }
};

inline constexpr PartyId EVERY_OTHER_PARTY{0};

inline std::string to_string(PartyId id) { return std::to_string(id.value); }

template <>
struct Codec<PartyId> {
  static void encode(Writer& w, PartyId id) { Codec<std::uint16_t>::encode(w, id.value); }
  static PartyId decode(Reader& r) { return {Codec<NonZeroU16>::decode(r).value}; }
};

struct InvalidNumberOfParties {
  std::uint64_t count = 0;
  // "invalid number of parties: {count} (must be between 1..=8192)".
  std::string display() const;
  // "InvalidNumberOfParties({count})".
  std::string debug() const;
  friend bool operator==(const InvalidNumberOfParties&, const InvalidNumberOfParties&) = default;
};

// A number of parties n or a threshold t: never 0. Counts that come from callers and from current share
// records lie in 1..=MAX_PARTIES; legacy share records may carry larger ones.
class NumberOfParties {
 public:
  constexpr NumberOfParties() = default;  // 1

  static constexpr Result<NumberOfParties, InvalidNumberOfParties> try_from(std::uint64_t count) {
    if (count < 1 || count > MAX_PARTIES) return fail(InvalidNumberOfParties{count});
    return NumberOfParties(static_cast<std::uint16_t>(count));
  }
  // For the fixed-width legacy records, whose counts are only checked to be non-zero.
  static constexpr std::optional<NumberOfParties> from_legacy(std::uint16_t count) {
    if (count == 0) return std::nullopt;
    return NumberOfParties(count);
  }

  constexpr std::uint16_t value() const { return value_; }
  // "NumberOfParties(3)".
  std::string debug() const { return "NumberOfParties(" + std::to_string(value_) + ")"; }
  friend auto operator<=>(const NumberOfParties&, const NumberOfParties&) = default;

 private:
  constexpr explicit NumberOfParties(std::uint16_t value) : value_(value) {}
  std::uint16_t value_ = 1;
};

inline std::string to_string(NumberOfParties n) { return std::to_string(n.value()); }

inline constexpr std::string_view INVALID_NUMBER_OF_PARTIES_TEXT = "Invalid number of parties";

// 2 bytes little-endian; reading refuses a count outside 1..=MAX_PARTIES.
template <>
struct Codec<NumberOfParties> {
  static void encode(Writer& w, NumberOfParties n) { Codec<std::uint16_t>::encode(w, n.value()); }
  static NumberOfParties decode(Reader& r);
};

// Reading an exportable Ed25519 key pair given as 64 hexadecimal characters.
struct ExportableEd25519KeypairError {
  enum class Kind : std::uint8_t { InvalidLength, InvalidHex, KeyMismatch };

  Kind kind = Kind::InvalidHex;
  std::size_t found = 0;  // InvalidLength: the number of characters found

  static ExportableEd25519KeypairError invalid_length(std::size_t n) { return {Kind::InvalidLength, n}; }
  static ExportableEd25519KeypairError invalid_hex() { return {Kind::InvalidHex, 0}; }
  static ExportableEd25519KeypairError key_mismatch() { return {Kind::KeyMismatch, 0}; }

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ExportableEd25519KeypairError&, const ExportableEd25519KeypairError&) = default;
};

// Decoding a message received from the relay server.
struct MessageDeserializeError {
  enum class Kind : std::uint8_t { Legacy, Zerid, Unknown };

  Kind kind = Kind::Unknown;
  std::string legacy;          // Legacy: the legacy fixed-width decoder's error text
  DeserializeError zerid{};    // Zerid: the compact decoder's error

  static MessageDeserializeError from_legacy(std::string text) { return {Kind::Legacy, std::move(text), {}}; }
  static MessageDeserializeError from_zerid(DeserializeError e) { return {Kind::Zerid, {}, e}; }
  static MessageDeserializeError unknown() { return {Kind::Unknown, {}, {}}; }

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const MessageDeserializeError&, const MessageDeserializeError&) = default;
};

// Expanding an Ed25519 preimage into a key failed; met only inside a fatal internal error.
struct InvalidEd25519PrivateKey {
  std::string reason;
  std::string display() const { return reason; }
  // "InvalidEd25519PrivateKey(\"...\")".
  std::string debug() const;
  friend bool operator==(const InvalidEd25519PrivateKey&, const InvalidEd25519PrivateKey&) = default;
};

}  // namespace keldo

template <>
struct std::hash<keldo::PartyId> {
  std::size_t operator()(keldo::PartyId id) const noexcept { return std::hash<std::uint16_t>{}(id.value); }
};
