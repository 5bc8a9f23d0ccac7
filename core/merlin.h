#pragma once
// Merlin transcripts: a STROBE-128 duplex into which a protocol absorbs labelled messages and from which it
// squeezes labelled challenge bytes. It is the standard construction, byte for byte, so that challenges
// agree with every other sr25519 implementation.
//
// Labels are fixed ASCII strings chosen by the protocol. A message or challenge is at most 2^32 − 1 bytes
// long; a longer one is a broken invariant of the caller and panics. The state is wiped on destruction.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.h"
#include "core/strobe.h"

namespace keldo {

class MerlinTranscript {
 public:
  // Starts a transcript for the protocol named by label (absorbed under "dom-sep").
  explicit MerlinTranscript(std::string_view label);

  void append_message(std::string_view label, ByteSpan message);
  // The value as 8 bytes little-endian.
  void append_u64(std::string_view label, std::uint64_t value);
  // Fills out with challenge bytes bound to every message appended so far and to label and out.size().
  void challenge_bytes(std::string_view label, std::span<std::uint8_t> out);

 private:
  Strobe128 strobe_;
};

}  // namespace keldo
