#pragma once
// STROBE-128 over Keccak-f[1600], reduced to the operations a Merlin transcript uses: meta-AD, AD, PRF and
// KEY, with no transport operations. Every operation begins with the STROBE framing (the previous
// operation's start position and the operation's flags are absorbed); with `more` set, the call continues
// the previous operation instead, which must have the same flags.
//
// The 200-byte duplex state is wiped on destruction. Not thread-safe: one owner at a time.

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace keldo {

class Strobe128 {
 public:
  // Initialises the sponge for STROBE v1.0.2 at 128-bit security and absorbs the protocol label as meta-AD.
  explicit Strobe128(ByteSpan protocol_label);

  Strobe128(const Strobe128&) = default;
  Strobe128& operator=(const Strobe128&) = default;
  ~Strobe128() = default;

  void meta_ad(ByteSpan data, bool more);
  void ad(ByteSpan data, bool more);
  // Fills out with pseudo-random bytes that depend on everything absorbed so far.
  void prf(std::span<std::uint8_t> out, bool more);
  // Overwrites the state with key material, so that later output no longer depends on what it replaced.
  void key(ByteSpan data, bool more);

 private:
  void begin_op(std::uint8_t flags, bool more);
  void absorb(ByteSpan data);
  void overwrite(ByteSpan data);
  void squeeze(std::span<std::uint8_t> out);
  void run_f();

  SecretArray<200> state_;
  std::uint8_t pos_ = 0;
  std::uint8_t pos_begin_ = 0;
  std::uint8_t cur_flags_ = 0;
};

}  // namespace keldo
