/*
 * Serves random words from a 64-word buffer of ChaCha8 keystream. index_ is the next unread word,
 * and BUFFER_WORDS means that none is left, which makes the next draw call refill. All draws
 * advance the same index, so the sequence and sizes of the calls decide what each one returns.
 */
#include "session/executor_rng.h"

#include <algorithm>
#include <cstring>

#include "core/chacha8.h"
#include "core/hash.h"
#include "core/secret_marking.h"

namespace keldo {

ExecutorRng::ExecutorRng(const SecretArray<32>& executor_key, const UcTag& tag) {
  SecretArray<32> chacha_key(blake3_keyed(executor_key.bytes(), tag.bytes));
  key_ = chacha_key_words(chacha_key.data());
}

ExecutorRng::ExecutorRng(const SecretArray<32>& chacha_key) : key_(chacha_key_words(chacha_key.data())) {}

// The stream continues here from the same position. Wiping the source keeps two generators from
// handing out the same words; it must not be drawn from afterwards.
ExecutorRng::ExecutorRng(ExecutorRng&& other) noexcept
    : key_(other.key_), counter_(other.counter_), stream_(other.stream_), index_(other.index_) {
  std::memcpy(buffer_, other.buffer_, sizeof(buffer_));
  other.wipe();
}

ExecutorRng& ExecutorRng::operator=(ExecutorRng&& other) noexcept {
  if (this != &other) {
    key_ = other.key_;
    counter_ = other.counter_;
    stream_ = other.stream_;
    index_ = other.index_;
    std::memcpy(buffer_, other.buffer_, sizeof(buffer_));
    other.wipe();
  }
  return *this;
}

ExecutorRng::~ExecutorRng() { wipe(); }

void ExecutorRng::wipe() {
  secure_wipe(key_.data(), sizeof(key_));
  secure_wipe(buffer_, sizeof(buffer_));
  // Marks the buffer as spent, so that wiped words are not handed out as output.
  index_ = BUFFER_WORDS;
}

// Fills 4 blocks of 16 words and moves counter_ on by 4. Unread words are overwritten, so callers
// come here only when none is left or after saving the last.
void ExecutorRng::refill() {
  for (std::size_t block = 0; block < 4; ++block) {
    chacha_block(key_, counter_, stream_, CHACHA8_ROUNDS, buffer_ + 16 * block);
    ++counter_;
  }
  // Every draw is a secret (nonces, masks, OT choices, shares' coefficients) until the protocol makes it
  // public: marked for the constant-time check, nothing in shipped builds.
  KELDO_SECRET(buffer_, sizeof(buffer_));
  index_ = 0;
}

void ExecutorRng::fill_bytes(std::span<std::uint8_t> out) {
  std::size_t written = 0;
  while (written < out.size()) {
    if (index_ >= BUFFER_WORDS) refill();
    // For 10 bytes at index 62, the first pass takes the 8 bytes left, and after a refill the
    // second takes 2 bytes and moves index_ to 1. Only the final pass can end inside a word.
    const std::size_t bytes = std::min((BUFFER_WORDS - index_) * 4, out.size() - written);
    const std::size_t words = (bytes + 3) / 4;
    for (std::size_t i = 0; i < bytes; ++i) {
      out[written + i] = static_cast<std::uint8_t>(buffer_[index_ + i / 4] >> (8 * (i % 4)));
    }
    index_ += words;
    written += bytes;
  }
}

std::uint32_t ExecutorRng::next_u32() {
  if (index_ >= BUFFER_WORDS) refill();
  return buffer_[index_++];
}

// The earlier word is the low half in all three cases: two words left, none, or one.
std::uint64_t ExecutorRng::next_u64() {
  if (index_ + 1 < BUFFER_WORDS) {
    const std::uint64_t value = static_cast<std::uint64_t>(buffer_[index_ + 1]) << 32 | buffer_[index_];
    index_ += 2;
    return value;
  }
  if (index_ >= BUFFER_WORDS) {
    refill();
    index_ = 2;
    return static_cast<std::uint64_t>(buffer_[1]) << 32 | buffer_[0];
  }
  // One word left: it is the low half, the first word of the next blocks the high half.
  const std::uint64_t low = buffer_[BUFFER_WORDS - 1];
  // Overwrites the whole buffer, which is why the last word was copied to low first.
  refill();
  index_ = 1;
  return static_cast<std::uint64_t>(buffer_[0]) << 32 | low;
}

}  // namespace keldo
