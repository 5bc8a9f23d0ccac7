/*
 * Encodes labels to bytes and hashes them under a parent tag to name sub-sessions. Each factory
 * fixes its own byte layout, and child_uc_tag hashes the parent's 32 bytes and then the label, so
 * changing a layout changes every tag derived from it.
 */
#include "session/uc_tag.h"

#include <limits>

#include "core/hash.h"
#include "core/panic.h"

namespace keldo {
namespace {

Bytes encoded_text(std::string_view text, std::size_t extra) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) panic("Failed to serialize tag");
  Bytes out;
  // Room for a length marker with up to four length bytes, the text, and the integers the caller
  // appends.
  out.reserve(5 + text.size() + extra);
  Writer writer(out);
  writer.write_length(text.size());
  writer.write(as_bytes(text));
  return out;
}

// Low byte first whatever the machine's byte order: 0x0102 becomes 02 01.
void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

UcLabel UcLabel::text(std::string_view text) { return UcLabel(encoded_text(text, 0)); }

UcLabel UcLabel::text(std::string_view text, std::uint16_t value) {
  Bytes out = encoded_text(text, 2);
  append_u16(out, value);
  return UcLabel(std::move(out));
}

UcLabel UcLabel::text(std::string_view text, std::uint16_t first, std::uint16_t second) {
  Bytes out = encoded_text(text, 4);
  append_u16(out, first);
  append_u16(out, second);
  return UcLabel(std::move(out));
}

UcLabel UcLabel::index(std::uint64_t index) {
  // Refused rather than truncated, since 2^32 would otherwise encode like 0.
  if (index > std::numeric_limits<std::uint32_t>::max()) panic("Failed to serialize tag");
  Bytes out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(index >> (8 * i));
  return UcLabel(std::move(out));
}

UcLabel UcLabel::version() { return UcLabel(Bytes(VERSION_LABEL.begin(), VERSION_LABEL.end())); }

UcLabel UcLabel::digest(const ByteArray<32>& digest) { return UcLabel(Bytes(digest.begin(), digest.end())); }

UcTag root_uc_tag() {
  const ByteArray<8> zeros{};
  return UcTag{blake3_derive_key(UC_TAG_CONTEXT, zeros)};
}

UcTag child_uc_tag(const UcTag& parent, const UcLabel& label) {
  // The parent has a fixed width, so the label needs no separator before it.
  return UcTag{Blake3::derive_key(UC_TAG_CONTEXT).update(parent.bytes).update(label.bytes()).finalize()};
}

}  // namespace keldo
