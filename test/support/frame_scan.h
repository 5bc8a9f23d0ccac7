#pragma once
// The coroutine frames of a test build, looked at for secrets (session/coroutine_frames.h): each frame as it
// is given back, once it is cleared, and on request the frames still alive, as a suspended coroutine holds
// them. For tests that link Asio (whose targets are compiled with KELDO_FRAME_WATCH in a test build).

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "session/coroutine_frames.h"
#include "test/support/freed_blocks.h"

namespace keldo::test {

class FrameScan final : public CoroutineFrameWatch {
 public:
  struct Counts {
    std::size_t released = 0;  // frames looked at as they were given back
    std::size_t hits = 0;      // copies found in them
  };

  // Watches every frame made or released from now on, with the needles of `sweep`, until it ends.
  explicit FrameScan(const SecretSweep& sweep) : sweep_(sweep) {
    CoroutineFrameWatch* expected = nullptr;
    if (!coroutine_frame_watch.compare_exchange_strong(expected, this)) std::abort();
  }
  ~FrameScan() { coroutine_frame_watch.store(nullptr); }
  FrameScan(const FrameScan&) = delete;
  FrameScan& operator=(const FrameScan&) = delete;

  void made(void* frame, std::size_t size) noexcept override {
    const std::lock_guard lock(mutex_);
    live_[frame] = size;
  }

  void released(void* frame, std::size_t size) noexcept override {
    std::vector<std::string> found = sweep_.find_in(frame, size);
    const std::lock_guard lock(mutex_);
    live_.erase(frame);
    ++counts_.released;
    counts_.hits += found.size();
    for (std::string& f : found) found_.push_back("a frame of " + std::to_string(size) + " bytes given back with " + f);
  }

  Counts counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
  }

  // Looks into every frame alive now, for copies: call while no coroutine runs (the runtime's workers held).
  // Returns the number of frames looked at; what it finds goes to `found`.
  std::size_t scan_live(std::vector<std::string>& found) const {
    const std::lock_guard lock(mutex_);
    for (const auto& [frame, size] : live_) {
      for (std::string& f : sweep_.find_in(frame, size)) found.push_back("a live frame of " + std::to_string(size) + " bytes holds " + f);
    }
    return live_.size();
  }

  // The copies found in frames given back, since the last call.
  std::vector<std::string> take_found() {
    const std::lock_guard lock(mutex_);
    return std::exchange(found_, {});
  }

 private:
  const SecretSweep& sweep_;
  mutable std::mutex mutex_;
  std::map<void*, std::size_t> live_;
  Counts counts_;
  std::vector<std::string> found_;
};

}  // namespace keldo::test
