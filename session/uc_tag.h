#pragma once
// UcTag: the 32-byte name of a session or sub-session. Tags form a tree: the root is a constant and every
// child is a BLAKE3 derive-key hash of its parent and a short label, so every party derives the same tags
// without exchanging anything.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/bytes.h"
#include "core/compact_encoding.h"

namespace keldo {

inline constexpr std::string_view UC_TAG_CONTEXT = "UC_TAG KELDO v0.1";

struct UcTag {
  ByteArray<32> bytes{};

  KELDO_FIELDS(bytes)
  friend bool operator==(const UcTag&, const UcTag&) = default;
  friend std::strong_ordering operator<=>(const UcTag& a, const UcTag& b) { return compare_bytes(a.bytes, b.bytes); }
};

// Tags in the routing tables may be chosen by a peer; the tables' sizes are bounded, so a plain fold of the
// bytes is enough.
struct UcTagHash {
  std::size_t operator()(const UcTag& tag) const noexcept {
    std::uint64_t words[4];
    std::memcpy(words, tag.bytes.data(), sizeof(words));
    return static_cast<std::size_t>(words[0] ^ (words[1] * 0x9E3779B97F4A7C15ull) ^ (words[2] >> 7) ^ words[3]);
  }
};

// The label of a child tag, held as the bytes that are hashed after the parent tag.
class UcLabel {
 public:
  // Compact length, then the text.
  static UcLabel text(std::string_view text);
  // The text as above, then each value as 2 bytes little-endian.
  static UcLabel text(std::string_view text, std::uint16_t value);
  static UcLabel text(std::string_view text, std::uint16_t first, std::uint16_t second);
  // 4 bytes little-endian.
  static UcLabel index(std::uint64_t index);
  // The fixed 21 bytes of the version-agreement sub-session, with no length in front.
  static UcLabel version();
  // An agreement digest, its 32 bytes as they stand.
  static UcLabel digest(const ByteArray<32>& digest);

  ByteSpan bytes() const { return bytes_; }

 private:
  explicit UcLabel(Bytes bytes) : bytes_(std::move(bytes)) {}
  Bytes bytes_;
};

// 0D 00 00 00 00 00 00 00 followed by "Keldo Version".
inline constexpr std::array<std::uint8_t, 21> VERSION_LABEL = {0x0D, 0,   0,   0,   0,   0,   0,
                                                               0,    'K', 'e', 'l', 'd', 'o', ' ',
                                                               'V',  'e', 'r', 's', 'i', 'o', 'n'};

// The same for every session and every party: derive-key over eight zero bytes.
UcTag root_uc_tag();

UcTag child_uc_tag(const UcTag& parent, const UcLabel& label);

}  // namespace keldo
