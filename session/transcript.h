#pragma once
// Transcript: a domain-separated running hash into which a protocol feeds the values it sent and received;
// its 32-byte digest seeds later derivations.

#include <string_view>

#include "core/compact_encoding.h"
#include "core/hash.h"
#include "core/panic.h"

namespace keldo {

inline constexpr std::string_view TRANSCRIPT_CONTEXT = "KELDO Transcript V0";

class Transcript {
 public:
  Transcript() : hasher_(Blake3::derive_key(TRANSCRIPT_CONTEXT)) {}

  // Raw bytes, as they stand.
  Transcript& append_bytes(ByteSpan bytes) {
    hasher_.update(bytes);
    return *this;
  }

  ByteArray<32> digest() const { return hasher_.finalize(); }

 private:
  Blake3 hasher_;
};

// Feeds the value's compact encoding. The encoding is a copy of what is often a message body, and is wiped
// like one.
template <class T>
void transcript_append(Transcript& transcript, const T& value) {
  auto bytes = encode(value);
  if (!bytes) panic("Shouldn't happen");
  const SecretBytes encoded(std::move(*bytes));
  transcript.append_bytes(encoded.bytes());
}

}  // namespace keldo
