#pragma once
// Every coroutine frame is cleared before it is given back. A frame holds each local that lives across a
// co_await (shares, nonces, keys, plaintexts) and the compiler's spills; Asio keeps small frames on the thread
// for the next coroutine and frees large ones, and neither clears them. Our coroutines are all
// awaitable<T, any_io_executor>, whose frames Asio allocates through awaitable_frame_base<any_io_executor>:
// its operator delete is specialised here to clear the frame, then give it back to Asio's recycling as
// before. The build includes this header ahead of every source that uses Asio (the keldo_asio target), so
// that no source sees the uncleared original.
//
// In test builds (KELDO_FRAME_WATCH) a watch may be told of each frame as it is made and as it is given
// back, cleared: the secret sweep looks into both.

#include <cstddef>
#include <cstring>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#if defined(KELDO_FRAME_WATCH)
#include <atomic>

namespace keldo {

// Told of the frames of our coroutines, on the thread that makes or releases them; must not throw.
class CoroutineFrameWatch {
 public:
  virtual void made(void* frame, std::size_t size) noexcept = 0;
  // The frame has been cleared and is about to be recycled or freed.
  virtual void released(void* frame, std::size_t size) noexcept = 0;

 protected:
  ~CoroutineFrameWatch() = default;
};

inline std::atomic<CoroutineFrameWatch*> coroutine_frame_watch{nullptr};

}  // namespace keldo
#endif

namespace boost::asio::detail {

template <>
inline void* awaitable_frame_base<any_io_executor>::operator new(std::size_t size) {
  void* frame = thread_info_base::allocate(thread_info_base::awaitable_frame_tag(),
                                           thread_context::top_of_thread_call_stack(), size);
#if defined(KELDO_FRAME_WATCH)
  if (auto* watch = keldo::coroutine_frame_watch.load(std::memory_order_acquire)) watch->made(frame, size);
#endif
  return frame;
}

// Only the frame's own bytes are cleared: Asio keeps its size mark in the byte after them.
template <>
inline void awaitable_frame_base<any_io_executor>::operator delete(void* pointer, std::size_t size) {
  std::memset(pointer, 0, size);
  __asm__ __volatile__("" : : "r"(pointer) : "memory");
#if defined(KELDO_FRAME_WATCH)
  if (auto* watch = keldo::coroutine_frame_watch.load(std::memory_order_acquire)) watch->released(pointer, size);
#endif
  thread_info_base::deallocate(thread_info_base::awaitable_frame_tag(), thread_context::top_of_thread_call_stack(),
                               pointer, size);
}

}  // namespace boost::asio::detail
