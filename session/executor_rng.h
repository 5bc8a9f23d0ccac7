#pragma once
// ExecutorRng: the deterministic generator of one executor handle. ChaCha8 keyed by the BLAKE3 keyed hash
// of the session's secret executor key over the handle's UcTag, so two handles of one session with the same
// tag draw the same stream and handles with different tags draw unrelated ones. Protocol code takes its
// randomness from here.
//
// Output is the keystream read as little-endian 32-bit words, four blocks computed at a time. A request for
// n bytes consumes ceil(n/4) whole words; the unused bytes of the last word are dropped.

#include <cstdint>
#include <limits>
#include <span>

#include "core/bytes.h"
#include "session/uc_tag.h"

namespace keldo {

class ExecutorRng {
 public:
  using result_type = std::uint32_t;

  ExecutorRng(const SecretArray<32>& executor_key, const UcTag& tag);
  // Keyed directly with the 32 ChaCha key bytes (stream 0, counter 0).
  explicit ExecutorRng(const SecretArray<32>& chacha_key);
  ExecutorRng(const ExecutorRng&) = delete;
  ExecutorRng& operator=(const ExecutorRng&) = delete;
  ExecutorRng(ExecutorRng&& other) noexcept;
  ExecutorRng& operator=(ExecutorRng&& other) noexcept;
  ~ExecutorRng();

  void fill_bytes(std::span<std::uint8_t> out);
  std::uint32_t next_u32();
  std::uint64_t next_u64();

  template <std::size_t N>
  ByteArray<N> array() {
    ByteArray<N> out{};
    fill_bytes(out);
    return out;
  }

  // UniformRandomBitGenerator, for the standard distributions.
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() { return next_u32(); }

 private:
  static constexpr std::size_t BUFFER_WORDS = 64;
  void refill();
  void wipe();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::uint64_t stream_ = 0;
  std::uint32_t buffer_[BUFFER_WORDS]{};
  std::size_t index_ = BUFFER_WORDS;
};

}  // namespace keldo
