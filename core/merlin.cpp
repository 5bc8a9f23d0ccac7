/*
 * Frames each transcript operation as metadata, the label and then a 4-byte length, followed by
 * the data or a squeeze. All operations advance the one duplex in strobe_, so two sides get equal
 * challenges only after the same calls in the same order.
 */
#include "core/merlin.h"

#include <limits>

#include "core/panic.h"

namespace keldo {
namespace {

ByteArray<4> length_u32_le(std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) panic("Merlin message or challenge longer than u32");
  const auto n = static_cast<std::uint32_t>(length);
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

}  // namespace

MerlinTranscript::MerlinTranscript(std::string_view label) : strobe_(as_bytes("Merlin v1.0")) {
  append_message("dom-sep", as_bytes(label));
}

void MerlinTranscript::append_message(std::string_view label, ByteSpan message) {
  const ByteArray<4> length = length_u32_le(message.size());
  strobe_.meta_ad(as_bytes(label), false);
  // The true flag continues the operation the label began, so both form one metadata item; a
  // 300-byte message has the length bytes 2c 01 00 00.
  strobe_.meta_ad(length, true);
  strobe_.ad(message, false);
}

void MerlinTranscript::append_u64(std::string_view label, std::uint64_t value) {
  ByteArray<8> bytes;
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  append_message(label, bytes);
}

void MerlinTranscript::challenge_bytes(std::string_view label, std::span<std::uint8_t> out) {
  const ByteArray<4> length = length_u32_le(out.size());
  strobe_.meta_ad(as_bytes(label), false);
  strobe_.meta_ad(length, true);
  strobe_.prf(out, false);
}

}  // namespace keldo
