/*
 * Keeps the storage of used message buffers in a pool: take hands out a kept buffer or allocates
 * one, and give puts storage back within the limits on number and total size. One mutex guards the
 * list and its byte total, which change together, so kept_bytes_ stays the sum of the kept
 * capacities.
 */
#include "session/send_buffers.h"

#include <algorithm>

namespace keldo {

Bytes SendBuffers::take(std::size_t capacity) {
  {
    const std::lock_guard lock(mutex_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->capacity() >= capacity && (best == free_.end() || it->capacity() < best->capacity())) best = it;
    }
    if (best != free_.end()) {
      Bytes out = std::move(*best);
      kept_bytes_ -= out.capacity();
      *best = std::move(free_.back());
      free_.pop_back();
      return out;
    }
  }
  // Allocated after the lock is released, so a slow allocation holds up no other thread.
  Bytes out;
  out.reserve(capacity);
  return out;
}

void SendBuffers::give(Bytes buffer) {
  const std::size_t capacity = buffer.capacity();
  if (capacity == 0 || capacity > MAX_BUFFER_BYTES) return;
  buffer.clear();
  const std::lock_guard lock(mutex_);
  if (free_.size() == MAX_KEPT || kept_bytes_ + capacity > MAX_KEPT_BYTES) {
    // Full: the smallest kept buffer makes way for a larger one, so that the large messages keep theirs.
    const auto smallest = std::min_element(free_.begin(), free_.end(),
                                           [](const Bytes& a, const Bytes& b) { return a.capacity() < b.capacity(); });
    // Replacing must gain capacity and still respect the byte total; otherwise the incoming buffer
    // is simply freed on return.
    if (smallest == free_.end() || smallest->capacity() >= capacity ||
        kept_bytes_ - smallest->capacity() + capacity > MAX_KEPT_BYTES) {
      return;
    }
    kept_bytes_ -= smallest->capacity();
    *smallest = std::move(buffer);
    kept_bytes_ += capacity;
    return;
  }
  kept_bytes_ += capacity;
  free_.push_back(std::move(buffer));
}

std::size_t SendBuffers::kept() const {
  const std::lock_guard lock(mutex_);
  return free_.size();
}

SendBuffers& send_buffers() {
  // Never destroyed: writers may give buffers back while the process exits.
  static SendBuffers* const buffers = new SendBuffers();
  return *buffers;
}

}  // namespace keldo
