#pragma once
// Watches what the heap takes back, for tests that check that secrets were wiped before their storage was
// freed: reading the storage afterwards would be a use after free, so each freed block is looked at on its way
// out instead, for every needle at once.
//
// A test binary that uses it puts KELDO_WATCH_FREED_BLOCKS() in one of its test files at namespace scope.
// With glibc and no AddressSanitizer that defines `free` and `realloc` for the process, forwarding to glibc's
// own: every block goes back through them, whether std::allocator freed it (sized and unsized operator
// delete and their aligned forms all end in free), an Asio coroutine frame (aligned_alloc, then free), or a C
// library (OpenSSL, libsodium). A block that realloc would move is copied and freed through `free` here, so
// its old storage is seen too; realloc grows nothing in place beyond the block's usable size. The whole usable
// size of a block is looked at, since the caller's size is not known to free.
//
// Under AddressSanitizer (which owns the malloc family) and off glibc (macOS test executables are compiled,
// not run) only the sized operator delete is replaced, as std::allocator frees: the block's size is the
// caller's. There a test that needs to see everything (full_sweep_available() is false) skips.
//
// Not seen in any case: copies on stacks and in registers, blocks still alive at the end of a watch (a thread's
// recycled coroutine frames are freed only when the thread ends), glibc's frees of its own blocks, and memory
// given back by munmap outside the malloc family. A block freed before its secret is watched is seen only while
// the sweep still holds it (keep_bytes, rescan()).
//
// A block whose memory held a secret when it was freed before, and was handed out again without being
// overwritten there, shows that secret again when it is freed: the copy is real, but the step it is counted in
// may be a later one.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELDO_FREED_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDO_FREED_BLOCKS_ASAN 1
#endif
#endif

#if defined(__GLIBC__) && !defined(KELDO_FREED_BLOCKS_ASAN)
#define KELDO_FREED_BLOCKS_FULL 1
#endif

namespace keldo::test {

// True where every freed block is seen (glibc, no AddressSanitizer); else only sized operator delete.
constexpr bool full_sweep_available() {
#if defined(KELDO_FREED_BLOCKS_FULL)
  return true;
#else
  return false;
#endif
}

// While one lives, looks at every block freed on any thread for any of its needles: the byte strings a secret
// can stand in memory as. One at a time; needles may be added while it runs, from any thread (a secret that the
// code marks where it is born, core/secret_marking.h, is added from the thread that makes it), and stay until
// it ends. Nothing it does while a block is being freed allocates.
//
// A secret is watched in every form it takes: its bytes, the bytes reversed (a scalar's little-endian form and
// limbs), the hex of both in lower and upper case, and every 16-byte window of each of these (a piece of a
// value copied on its own: a half, a limb pair, a line of hex). A window whose bytes are mostly alike (a run of
// zeros in a record) would match by chance and is left out.
class SecretSweep {
 public:
  static constexpr std::size_t MAX_NEEDLES = std::size_t{1} << 24;
  static constexpr std::size_t MAX_LONG_NEEDLES = 8192;
  static constexpr std::size_t MAX_NEEDLE_BYTES = 160;
  static constexpr std::size_t MIN_NEEDLE_BYTES = 8;
  static constexpr std::size_t WINDOW_BYTES = 16;
  static constexpr std::size_t LONG_MARK_BYTES = 256;
  // A marked value's hex windows start at every fourth byte: a hex copy of 11 of its bytes in a row is found.
  static constexpr std::size_t MARK_HEX_STEP = 4;
  static constexpr std::size_t MAX_RECORDED_HITS = 64;
  static constexpr std::size_t MAX_FRAMES = 16;
  static constexpr std::size_t MAX_KEPT_BLOCKS = std::size_t{1} << 22;

  struct Counts {
    std::size_t blocks = 0;   // blocks looked at
    std::size_t bytes = 0;    // their bytes
    std::size_t secrets = 0;  // secrets watched (each with its forms), marked ones included
    std::size_t hits = 0;     // blocks with a needle in them
    std::size_t marked = 0;   // of the secrets, those the code marked where they were born
    std::size_t needles = 0;  // byte strings searched for
    // Blocks given back to the heap from the hold before a rescan looked at them again: a copy of a secret
    // learnt at the step's end could have been in them. Any is a failure of the check.
    std::size_t evicted_unchecked = 0;
    std::size_t held_peak_bytes = 0;  // the most the hold held between the last two rescans
  };

  // One freed block that held a needle: the secret's name and form, the block's size and where it was freed.
  struct Hit {
    std::string secret;
    std::string form;
    std::size_t block_size = 0;
    std::size_t offset = 0;  // of the copy in the block
    std::vector<void*> frames;
  };

  // `with_backtraces` records the freeing stack of the first hits. With `keep_bytes` above 0 (and every free
  // seen), freed blocks are held back from the heap, the newest up to that many bytes, so that rescan() can
  // look at them again for secrets watched since: a secret is known only once the step that makes it is over,
  // and that step's own frees came before. `watch_marks` makes the sweep the receiver of the code's secret
  // marks while it lives (in a build with KELDO_SECRET_WATCH).
  explicit SecretSweep(bool with_backtraces = true, std::size_t keep_bytes = 0, bool watch_marks = false);
  ~SecretSweep();
  SecretSweep(const SecretSweep&) = delete;
  SecretSweep& operator=(const SecretSweep&) = delete;

  // A secret in every form (above). Bytes shorter than MIN_NEEDLE_BYTES are refused (abort): they would match
  // by chance.
  void watch(std::string_view name, ByteSpan secret);
  // A secret the code marked: every form as watch(), its hex windows from every MARK_HEX_STEP-th byte; whole
  // forms only for a value shorter than a window (its windows cover the rest), and nothing for fewer than
  // MIN_NEEDLE_BYTES bytes or bytes mostly alike. A value longer than LONG_MARK_BYTES is watched as its raw bytes only, by windows from every
  // eighth byte: any copy of 23 of its bytes in a row is found.
  void watch_marked(std::string_view name, ByteSpan secret);
  // A text form given as it is written (an extended key's Base58), searched for as its bytes.
  void watch_text(std::string_view name, std::string_view text);
  // Exactly these bytes, no other form.
  void watch_exact(std::string_view name, ByteSpan bytes);

  // Looks at the held blocks again, for the needles added since the last rescan. Call with no other thread
  // freeing (between runs).
  void rescan();

  // Looks at memory that is not being freed (a thread's stack, a coroutine frame) for every needle, and
  // returns each copy found as "secret (form) at byte N". Counts nothing; it allocates only for a copy found.
  std::vector<std::string> find_in(const void* memory, std::size_t size) const;

  // For a watcher that does its own freeing (the JavaScript tests' preloaded one, test/js/fixtures): the first
  // copy in [bytes, bytes + size) of a needle added as the `from_needle`-th or later, as the needle's number
  // and the copy's offset. Allocates nothing, and may run while needles are added.
  bool find_needle(const std::uint8_t* bytes, std::size_t size, std::size_t from_needle, std::uint32_t& needle,
                   std::size_t& at) const {
    return contains_needle(bytes, size, from_needle, needle, at);
  }
  // The needles added so far: the next one added is the needles()-th.
  std::size_t needles() const { return needle_count_.load(); }
  // Which secret a needle found stands for (the same for all its forms), and its text: "secret (form)".
  std::uint32_t secret_of(std::uint32_t needle) const { return needles_.data[needle].secret; }
  std::string describe(std::uint32_t needle) const;

  Counts counts() const;
  std::size_t hits() const { return hits_.load(); }
  std::size_t seen() const { return blocks_.load(); }
  // The first MAX_RECORDED_HITS hits. Call only once the frees of interest are done.
  std::vector<Hit> recorded_hits() const;
  // The hits as text, one per line, each with its frames symbolised where the binary's symbols allow.
  std::string report() const;

  // Called for each block on its way back (by the replaced free or operator delete). True when the sweep
  // keeps the block, to give it back to the heap itself later.
  bool inspect(void* block, std::size_t size);

 private:
  // One needle: up to WINDOW_BYTES inline, a longer one in long_bytes_. Kept in memory mapped at the start,
  // whose untouched pages cost nothing: an index of 0 ends a chain, so needle i is stored at i + 1.
  struct Needle {
    std::uint64_t prefix = 0;
    std::array<std::uint8_t, WINDOW_BYTES> bytes{};
    std::uint32_t secret = 0;     // index into names_
    std::uint32_t long_at = 0;    // index into long_bytes_ + 1, or 0
    std::uint16_t size = 0;
    std::uint16_t window = 0;     // where the window starts in its form
    std::uint8_t form = 0;        // index into the form names
    std::uint8_t windowed = 0;
    std::atomic<std::uint32_t> next{0};  // the bucket's chain
  };
  struct RecordedHit {
    std::uint32_t needle = 0;
    std::size_t block_size = 0;
    std::size_t offset = 0;
    std::array<void*, MAX_FRAMES> frames{};
    int frame_count = 0;
  };
  static constexpr unsigned FILTER_BITS = 27;
  static constexpr unsigned BUCKET_BITS = 22;

  std::size_t add_forms(std::uint32_t secret, ByteSpan secret_bytes, bool whole_forms, bool guarded,
                        std::size_t hex_step);
  void add_needle(std::uint32_t secret, std::uint8_t form, ByteSpan bytes, bool windowed = false,
                  std::size_t window = 0);
  std::uint32_t add_secret(std::string_view name, bool marked);
  const std::uint8_t* needle_bytes(const Needle& n) const;
  static std::string form_of(const Needle& n);  // its form's name, and the window's place
  bool contains_needle(const std::uint8_t* bytes, std::size_t size, std::size_t from_needle, std::uint32_t& found,
                       std::size_t& at) const;
  void record_hit(std::uint32_t needle, std::size_t size, std::size_t at, bool with_frames);
  void release_kept_until(std::size_t bytes, bool counted);

  template <class T>
  struct Mapped {
    T* data = nullptr;
    std::size_t count = 0;
  };
  template <class T>
  static Mapped<T> map(std::size_t count);
  template <class T>
  static void unmap(Mapped<T>& m);

  bool with_backtraces_;
  bool watch_marks_;
  std::vector<std::string> names_;  // grown only by watch*, under add_lock_
  Mapped<Needle> needles_;          // MAX_NEEDLES + 1, never moved
  Mapped<std::array<std::uint8_t, MAX_NEEDLE_BYTES>> long_bytes_;
  std::size_t long_count_ = 0;
  std::atomic<std::size_t> needle_count_{0};
  Mapped<std::atomic<std::uint64_t>> filter_;
  Mapped<std::atomic<std::uint32_t>> buckets_;
  std::vector<RecordedHit> recorded_;
  std::atomic<std::size_t> blocks_{0};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> hits_{0};
  std::atomic<std::size_t> secrets_{0};
  std::atomic<std::size_t> marked_{0};
  std::atomic_flag add_lock_;
  // The held blocks, oldest first, as a ring; guarded by kept_lock_. A block's epoch is the count of rescans
  // before it was freed.
  struct Kept {
    void* block = nullptr;
    std::size_t size = 0;
    std::size_t epoch = 0;
  };
  std::size_t keep_bytes_;
  Mapped<Kept> kept_;
  std::size_t kept_first_ = 0;
  std::size_t kept_count_ = 0;
  std::size_t kept_total_ = 0;
  std::size_t kept_peak_ = 0;  // since the last rescan
  std::size_t step_peak_ = 0;  // between the last two rescans
  std::size_t epoch_ = 0;
  std::size_t evicted_unchecked_ = 0;
  std::size_t rescanned_needles_ = 0;
  mutable std::atomic_flag kept_lock_;
};

// One needle, raw, as the wipe tests of single buffers use it.
class FreedBlockWatch {
 public:
  explicit FreedBlockWatch(ByteSpan needle) : sweep_(false) { sweep_.watch_exact("needle", needle); }
  std::string report() const { return sweep_.report(); }
  std::size_t hits() const { return sweep_.hits(); }
  // Freed blocks seen at all, so that a test can tell that it watched something.
  std::size_t seen() const { return sweep_.seen(); }

 private:
  SecretSweep sweep_;
};

// Looks at the block with the sweep in force, if any. The replaced deallocation functions call it first; true
// when the sweep keeps the block (only where free is replaced).
bool freed_block_seen(void* block, std::size_t size) noexcept;
// Looks at the block, then frees it as the default operator delete does.
void freed_block(void* block, std::size_t size) noexcept;

// 64 bytes that turn up nowhere else in the process: a needle for a watch. A test that leaves its needle in
// freed memory on purpose gives the next test another `seed`, since a block that reuses the memory could hold
// it still.
inline Bytes marker_bytes(std::uint8_t seed) {
  Bytes out(64);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed ^ (i * 37 + 11));
  return out;
}

// `contents` in storage of exactly their size, so that anything appended has to move them.
inline Bytes without_spare_room(ByteSpan contents) {
  Bytes out;
  out.reserve(contents.size());
  out.assign(contents.begin(), contents.end());
  return out;
}

}  // namespace keldo::test

#if defined(KELDO_FREED_BLOCKS_FULL)
#include <malloc.h>
#include <cstring>
extern "C" {
void __libc_free(void*);
void* __libc_malloc(std::size_t);
}
// free looks at the block first; realloc keeps a block in place only within its usable size, else moves it
// through malloc and this free.
#define KELDO_WATCH_FREED_BLOCKS()                                                                            \
  extern "C" void free(void* block) noexcept {                                                                \
    if (block != nullptr && keldo::test::freed_block_seen(block, malloc_usable_size(block))) return;          \
    __libc_free(block);                                                                                        \
  }                                                                                                           \
  extern "C" void* realloc(void* block, std::size_t size) noexcept {                                          \
    if (block == nullptr) return __libc_malloc(size);                                                          \
    if (size == 0) {                                                                                          \
      free(block);                                                                                            \
      return nullptr;                                                                                         \
    }                                                                                                         \
    const std::size_t usable = malloc_usable_size(block);                                                     \
    if (size <= usable) return block;                                                                         \
    void* moved = __libc_malloc(size);                                                                        \
    if (moved == nullptr) return nullptr;                                                                     \
    std::memcpy(moved, block, usable);                                                                        \
    free(block);                                                                                              \
    return moved;                                                                                             \
  }
#else
#define KELDO_WATCH_FREED_BLOCKS()                                                                            \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wsized-deallocation\"") void            \
  operator delete(void* block, std::size_t size) noexcept {                                                   \
    keldo::test::freed_block(block, size);                                                                    \
  }                                                                                                           \
  _Pragma("GCC diagnostic pop")
#endif
