#pragma once
// Buffers for outgoing messages, kept between messages. A message is encoded into one of them, gets its tag
// and its Noise MAC appended in place, and is written to the socket from it; the writer then gives it back.
// Allocating each message afresh would hand large blocks back to the system between two messages and fault
// the pages in again on the next one (a signing sends a 106 KB message several times over).
//
// Shared by every session of the process and safe to use from any thread. Only ciphertext comes back: a
// buffer is returned once its plaintext has been encrypted in place.

#include <cstddef>
#include <mutex>
#include <vector>

#include "core/bytes.h"

namespace keldo {

// What the message path appends behind an encoded body: the 32-byte tag of the sub-session, then the 16-byte
// Noise MAC. A body taken with this much spare room is never moved on its way to the socket.
inline constexpr std::size_t SEND_HEADROOM = 32 + 16;

class SendBuffers {
 public:
  // Buffers kept at most, and the largest kept: a Noise message is at most 1,048,575 bytes.
  static constexpr std::size_t MAX_KEPT = 16;
  static constexpr std::size_t MAX_KEPT_BYTES = 4u << 20;
  static constexpr std::size_t MAX_BUFFER_BYTES = 1u << 20;

  // An empty buffer with room for at least `capacity` bytes: the smallest kept one that fits, else a new one.
  Bytes take(std::size_t capacity);
  // Keeps the buffer's storage for a later take, within the limits above; its contents are dropped.
  void give(Bytes buffer);

  std::size_t kept() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> free_;
  std::size_t kept_bytes_ = 0;
};

// The process's buffers.
SendBuffers& send_buffers();

}  // namespace keldo
