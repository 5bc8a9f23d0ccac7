#include "test/support/freed_blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include <sys/mman.h>

#include "core/secret_marking.h"

#if defined(__GLIBC__)
#include <execinfo.h>
#define KELDO_FREED_BLOCKS_BACKTRACE 1
#endif
#if defined(KELDO_FREED_BLOCKS_FULL)
extern "C" void __libc_free(void*);
#endif

namespace keldo::test {

namespace {
std::atomic<SecretSweep*> current{nullptr};
// Frees in flight through a sweep, so that its end waits for them.
std::atomic<int> inspecting{0};
// Set while this thread is inside the sweep (taking a backtrace may allocate and free).
thread_local bool inside_sweep = false;

// The sweep's own copies of a secret (its hex, while a needle is made) are freed unseen.
struct OwnFrees {
  bool outer = inside_sweep;
  OwnFrees() { inside_sweep = true; }
  ~OwnFrees() { inside_sweep = outer; }
};

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t mix(std::uint64_t v) { return v * 0x9E3779B97F4A7C15ull; }

// The hex of `bytes` into `out`, on the stack: a heap copy would be freed unwiped.
ByteSpan hex_into(ByteSpan bytes, std::span<std::uint8_t> out, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (bytes.size() * 2 > out.size()) std::abort();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(digits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<std::uint8_t>(digits[bytes[i] & 15]);
  }
  return ByteSpan(out.data(), bytes.size() * 2);
}

constexpr const char* FORM_NAMES[] = {"raw", "raw reversed", "hex", "hex reversed", "HEX", "HEX reversed", "text"};
constexpr std::uint8_t FORM_TEXT = 6;

// Fewer distinct bytes than this in a window (a run of zeros, a padded field) would match by chance.
constexpr std::size_t MIN_DISTINCT_IN_WINDOW = 6;

std::size_t distinct_bytes(ByteSpan bytes) {
  std::array<bool, 256> seen{};
  std::size_t n = 0;
  for (std::uint8_t b : bytes) {
    if (!seen[b]) ++n;
    seen[b] = true;
  }
  return n;
}

// How often the most common byte occurs: a value that is mostly one byte (zeros with a small number at the
// end, a masked-out slot) is no secret that a copy could be told by.
std::size_t most_common_byte_count(ByteSpan bytes) {
  std::array<std::size_t, 256> counts{};
  for (std::uint8_t b : bytes) ++counts[b];
  return *std::max_element(counts.begin(), counts.end());
}

// The receiver of the code's marks: the sweep that asked for them, while it lives.
std::atomic<SecretSweep*> marks_receiver{nullptr};

#if defined(KELDO_SECRET_WATCH)
void on_marked_secret(const void* bytes, std::size_t size, const char* what) {
  if (inside_sweep) return;
  inspecting.fetch_add(1);
  if (SecretSweep* sweep = marks_receiver.load()) {
    sweep->watch_marked(what, ByteSpan(static_cast<const std::uint8_t*>(bytes), size));
  }
  inspecting.fetch_sub(1);
}
#endif

}  // namespace

template <class T>
SecretSweep::Mapped<T> SecretSweep::map(std::size_t count) {
  // Fresh anonymous pages read as zeros and take memory only once written: the tables are sized for the most
  // needles a run can add, not for what it adds.
  void* p = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  return Mapped<T>{static_cast<T*>(p), count};
}

template <class T>
void SecretSweep::unmap(Mapped<T>& m) {
  if (m.data != nullptr) munmap(m.data, m.count * sizeof(T));
  m = Mapped<T>{};
}

SecretSweep::SecretSweep(bool with_backtraces, std::size_t keep_bytes, bool watch_marks)
    : with_backtraces_(with_backtraces),
      watch_marks_(watch_marks),
      needles_(map<Needle>(MAX_NEEDLES + 1)),
      long_bytes_(map<std::array<std::uint8_t, MAX_NEEDLE_BYTES>>(MAX_LONG_NEEDLES)),
      filter_(map<std::atomic<std::uint64_t>>(std::size_t{1} << (FILTER_BITS - 6))),
      buckets_(map<std::atomic<std::uint32_t>>(std::size_t{1} << BUCKET_BITS)),
      recorded_(MAX_RECORDED_HITS),
      keep_bytes_(full_sweep_available() ? keep_bytes : 0) {
  names_.reserve(1024);
  if (keep_bytes_ > 0) kept_ = map<Kept>(MAX_KEPT_BLOCKS);
#if defined(KELDO_FREED_BLOCKS_BACKTRACE)
  // The first backtrace loads the unwinder, which allocates: done here, not while a block is being freed.
  void* warm[2];
  backtrace(warm, 2);
#endif
  SecretSweep* expected = nullptr;
  if (!current.compare_exchange_strong(expected, this)) std::abort();
#if defined(KELDO_SECRET_WATCH)
  if (watch_marks_) {
    marks_receiver.store(this);
    ct::secret_watcher.store(&on_marked_secret);
  }
#endif
}

SecretSweep::~SecretSweep() {
#if defined(KELDO_SECRET_WATCH)
  if (watch_marks_) {
    ct::secret_watcher.store(nullptr);
    marks_receiver.store(nullptr);
  }
#endif
  current.store(nullptr);
  while (inspecting.load() != 0) {
  }
  release_kept_until(0, false);
  // The needles are the secrets, and munmap gives their pages back unwiped.
  const std::size_t n = needle_count_.load();
  secure_wipe(needles_.data, (n + 1) * sizeof(Needle));
  secure_wipe(long_bytes_.data, long_count_ * sizeof(long_bytes_.data[0]));
  unmap(needles_);
  unmap(long_bytes_);
  unmap(filter_);
  unmap(buckets_);
  unmap(kept_);
}

namespace {
struct SpinLock {
  std::atomic_flag& flag;
  explicit SpinLock(std::atomic_flag& f) : flag(f) {
    while (flag.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SpinLock() { flag.clear(std::memory_order_release); }
};
}  // namespace

// Gives the oldest held blocks back to the heap until at most `bytes` are held. With kept_lock_ held.
// `counted`: a block that no rescan has looked at yet counts as evicted unchecked.
void SecretSweep::release_kept_until(std::size_t bytes, bool counted) {
#if defined(KELDO_FREED_BLOCKS_FULL)
  while (kept_count_ > 0 && (kept_total_ > bytes || kept_count_ == kept_.count)) {
    Kept& oldest = kept_.data[kept_first_];
    if (counted && oldest.epoch == epoch_) ++evicted_unchecked_;
    __libc_free(oldest.block);
    kept_total_ -= oldest.size;
    kept_first_ = (kept_first_ + 1) % kept_.count;
    --kept_count_;
  }
#else
  (void)bytes;
  (void)counted;
#endif
}

void SecretSweep::rescan() {
  OwnFrees own;
  const std::size_t from = rescanned_needles_;
  rescanned_needles_ = needle_count_.load();
  SpinLock lock(kept_lock_);
  for (std::size_t i = 0; i < kept_count_; ++i) {
    const Kept& k = kept_.data[(kept_first_ + i) % kept_.count];
    std::uint32_t needle = 0;
    std::size_t at = 0;
    if (contains_needle(static_cast<const std::uint8_t*>(k.block), k.size, from, needle, at)) {
      record_hit(needle, k.size, at, false);
    }
  }
  ++epoch_;
  step_peak_ = kept_peak_;
  kept_peak_ = kept_total_;
}

std::uint32_t SecretSweep::add_secret(std::string_view name, bool marked) {
  names_.emplace_back(name);
  secrets_.fetch_add(1);
  if (marked) marked_.fetch_add(1);
  return static_cast<std::uint32_t>(names_.size() - 1);
}

const std::uint8_t* SecretSweep::needle_bytes(const Needle& n) const {
  return n.long_at != 0 ? long_bytes_.data[n.long_at - 1].data() : n.bytes.data();
}

// With add_lock_ held.
void SecretSweep::add_needle(std::uint32_t secret, std::uint8_t form, ByteSpan bytes, bool windowed,
                             std::size_t window) {
  if (bytes.size() < MIN_NEEDLE_BYTES || bytes.size() > MAX_NEEDLE_BYTES) std::abort();
  const std::uint64_t prefix = load64(bytes.data());
  const std::uint64_t h = mix(prefix);
  const std::size_t bit = h >> (64 - FILTER_BITS);
  std::atomic<std::uint32_t>& bucket = buckets_.data[h >> (64 - BUCKET_BITS)];
  // A form already watched (a secret equal to its own reverse, a key watched twice) is not added again.
  for (std::uint32_t k = bucket.load(); k != 0; k = needles_.data[k].next.load()) {
    const Needle& other = needles_.data[k];
    if (other.size == bytes.size() && other.prefix == prefix &&
        std::memcmp(needle_bytes(other), bytes.data(), bytes.size()) == 0) {
      return;
    }
  }
  const std::size_t index = needle_count_.load() + 1;
  if (index > MAX_NEEDLES) std::abort();
  Needle& n = needles_.data[index];
  if (bytes.size() > WINDOW_BYTES) {
    if (long_count_ == MAX_LONG_NEEDLES) std::abort();
    std::copy(bytes.begin(), bytes.end(), long_bytes_.data[long_count_].begin());
    n.long_at = static_cast<std::uint32_t>(++long_count_);
  } else {
    std::copy(bytes.begin(), bytes.end(), n.bytes.begin());
  }
  n.size = static_cast<std::uint16_t>(bytes.size());
  n.prefix = prefix;
  n.secret = secret;
  n.form = form;
  n.windowed = windowed ? 1 : 0;
  n.window = static_cast<std::uint16_t>(window);
  n.next.store(bucket.load());
  filter_.data[bit >> 6].fetch_or(std::uint64_t{1} << (bit & 63));
  needle_count_.store(index);
  bucket.store(static_cast<std::uint32_t>(index));
}

// With add_lock_ held. Every form of the secret: its whole forms (when `whole_forms`) and their 16-byte windows
// (hex ones from every `hex_step`-th byte, not each digit: a hex copy of a piece starts at a byte). `guarded`
// leaves out whole forms of bytes mostly alike, not only windows. Returns the windows added.
std::size_t SecretSweep::add_forms(std::uint32_t id, ByteSpan secret, bool whole_forms, bool guarded,
                                   std::size_t hex_step) {
  std::size_t windows = 0;
  std::vector<std::uint8_t> reversed(secret.rbegin(), secret.rend());
  const ByteSpan forward_back[] = {secret, ByteSpan(reversed)};
  std::array<std::uint8_t, 2 * WINDOW_BYTES> window_hex{};
  std::array<std::uint8_t, MAX_NEEDLE_BYTES> whole_hex{};
  const bool whole_ok = !guarded || distinct_bytes(secret) >= std::min<std::size_t>(MIN_DISTINCT_IN_WINDOW, secret.size() / 2);
  for (std::uint8_t direction = 0; direction < 2; ++direction) {
    const ByteSpan bytes = forward_back[direction];
    if (whole_forms && whole_ok) {
      add_needle(id, direction, bytes);
      if (bytes.size() * 2 <= MAX_NEEDLE_BYTES) {
        add_needle(id, static_cast<std::uint8_t>(2 + direction), hex_into(bytes, whole_hex));
        add_needle(id, static_cast<std::uint8_t>(4 + direction), hex_into(bytes, whole_hex, true));
      }
    }
    if (bytes.size() >= WINDOW_BYTES) {
      for (std::size_t at = 0; at + WINDOW_BYTES <= bytes.size(); ++at) {
        const ByteSpan window = bytes.subspan(at, WINDOW_BYTES);
        if (distinct_bytes(window) < MIN_DISTINCT_IN_WINDOW) continue;
        add_needle(id, direction, window, true, at);
        ++windows;
      }
    }
    // Hex windows: WINDOW_BYTES digits, the hex of WINDOW_BYTES / 2 bytes.
    if (bytes.size() * 2 >= WINDOW_BYTES) {
      for (std::size_t at = 0; at + WINDOW_BYTES / 2 <= bytes.size(); at += hex_step) {
        const ByteSpan piece = bytes.subspan(at, WINDOW_BYTES / 2);
        if (distinct_bytes(piece) < MIN_DISTINCT_IN_WINDOW / 2 + 1) continue;
        ++windows;
        add_needle(id, static_cast<std::uint8_t>(2 + direction), hex_into(piece, window_hex), true, 2 * at);
        add_needle(id, static_cast<std::uint8_t>(4 + direction), hex_into(piece, window_hex, true), true, 2 * at);
      }
    }
  }
  secure_wipe(reversed.data(), reversed.size());
  secure_wipe(window_hex.data(), window_hex.size());
  secure_wipe(whole_hex.data(), whole_hex.size());
  return windows;
}

void SecretSweep::watch(std::string_view name, ByteSpan secret) {
  OwnFrees own;
  SpinLock lock(add_lock_);
  if (secret.size() < MIN_NEEDLE_BYTES || secret.size() * 2 > MAX_NEEDLE_BYTES) std::abort();
  add_forms(add_secret(name, false), secret, true, false, 1);
}

void SecretSweep::watch_marked(std::string_view name, ByteSpan secret) {
  if (secret.size() < MIN_NEEDLE_BYTES) return;
  OwnFrees own;
  SpinLock lock(add_lock_);
  const std::uint32_t id = add_secret(name, true);
  if (secret.size() <= LONG_MARK_BYTES) {
    // Windows cover every whole form of 16 bytes or more; a shorter value is watched whole. So is a value whose
    // windows are all too alike to be told from chance, but whose whole is not (choice bits, one per byte).
    const std::size_t windows = add_forms(id, secret, secret.size() < WINDOW_BYTES, true, MARK_HEX_STEP);
    if (windows == 0 && secret.size() >= WINDOW_BYTES && secret.size() <= MAX_NEEDLE_BYTES &&
        most_common_byte_count(secret) * 4 <= secret.size() * 3) {
      add_needle(id, 0, secret);
    }
    return;
  }
  // A long value (a record's text, a message's plaintext) as it is copied, a run of bytes: its windows from
  // every eighth byte, so that any copy of WINDOW_BYTES + 7 of its bytes is found, at an eighth of the needles.
  for (std::size_t at = 0; at + WINDOW_BYTES <= secret.size(); at += 8) {
    const ByteSpan window = secret.subspan(at, WINDOW_BYTES);
    if (distinct_bytes(window) >= MIN_DISTINCT_IN_WINDOW) add_needle(id, 0, window, true, at);
  }
}

void SecretSweep::watch_text(std::string_view name, std::string_view text) {
  OwnFrees own;
  SpinLock lock(add_lock_);
  add_needle(add_secret(name, false), FORM_TEXT, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretSweep::watch_exact(std::string_view name, ByteSpan bytes) {
  OwnFrees own;
  SpinLock lock(add_lock_);
  add_needle(add_secret(name, false), 0, bytes);
}

bool SecretSweep::contains_needle(const std::uint8_t* bytes, std::size_t size, std::size_t from_needle,
                                  std::uint32_t& found, std::size_t& at) const {
  if (size < MIN_NEEDLE_BYTES) return false;
  for (std::size_t i = 0; i + MIN_NEEDLE_BYTES <= size; ++i) {
    const std::uint64_t word = load64(bytes + i);
    const std::uint64_t h = mix(word);
    const std::size_t bit = h >> (64 - FILTER_BITS);
    if ((filter_.data[bit >> 6].load(std::memory_order_relaxed) & (std::uint64_t{1} << (bit & 63))) == 0) continue;
    for (std::uint32_t k = buckets_.data[h >> (64 - BUCKET_BITS)].load(); k != 0; k = needles_.data[k].next.load()) {
      const Needle& n = needles_.data[k];
      if (k - 1 >= from_needle && n.prefix == word && i + n.size <= size &&
          std::memcmp(bytes + i, needle_bytes(n), n.size) == 0) {
        found = k;
        at = i;
        return true;
      }
    }
  }
  return false;
}

std::string SecretSweep::form_of(const Needle& n) {
  std::string form = FORM_NAMES[n.form];
  if (n.windowed) form += ", the window at " + std::to_string(n.window);
  return form;
}

std::string SecretSweep::describe(std::uint32_t needle) const {
  const Needle& n = needles_.data[needle];
  return names_[n.secret] + " (" + form_of(n) + ")";
}

std::vector<std::string> SecretSweep::find_in(const void* memory, std::size_t size) const {
  std::vector<std::string> found;
  const auto* bytes = static_cast<const std::uint8_t*>(memory);
  std::size_t from = 0;
  std::uint32_t needle = 0;
  std::size_t at = 0;
  while (from < size && contains_needle(bytes + from, size - from, 0, needle, at)) {
    found.push_back(describe(needle) + " at byte " + std::to_string(from + at));
    from += at + needles_.data[needle].size;
  }
  return found;
}

void SecretSweep::record_hit(std::uint32_t needle, std::size_t size, std::size_t at, bool with_frames) {
  const std::size_t slot = hits_.fetch_add(1);
  if (slot >= recorded_.size()) return;
  RecordedHit& hit = recorded_[slot];
  hit.needle = needle;
  hit.block_size = size;
  hit.offset = at;
#if defined(KELDO_FREED_BLOCKS_BACKTRACE)
  if (with_frames && with_backtraces_) hit.frame_count = backtrace(hit.frames.data(), static_cast<int>(hit.frames.size()));
#else
  (void)with_frames;
#endif
}

bool SecretSweep::inspect(void* block, std::size_t size) {
  // Nothing here may allocate: its free would come back here.
  blocks_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(size, std::memory_order_relaxed);
  std::uint32_t needle = 0;
  std::size_t at = 0;
  if (contains_needle(static_cast<const std::uint8_t*>(block), size, 0, needle, at)) record_hit(needle, size, at, true);
  if (keep_bytes_ == 0) return false;
  SpinLock lock(kept_lock_);
  release_kept_until(keep_bytes_ > size ? keep_bytes_ - size : 0, true);
  kept_.data[(kept_first_ + kept_count_) % kept_.count] = Kept{block, size, epoch_};
  ++kept_count_;
  kept_total_ += size;
  kept_peak_ = std::max(kept_peak_, kept_total_);
  return true;
}

SecretSweep::Counts SecretSweep::counts() const {
  Counts out{blocks_.load(), bytes_.load(), secrets_.load(), hits_.load(), marked_.load(), needle_count_.load()};
  SpinLock lock(kept_lock_);
  out.evicted_unchecked = evicted_unchecked_;
  out.held_peak_bytes = step_peak_;
  return out;
}

std::vector<SecretSweep::Hit> SecretSweep::recorded_hits() const {
  std::vector<Hit> out;
  const std::size_t n = std::min(hits_.load(), recorded_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const RecordedHit& r = recorded_[i];
    const Needle& needle = needles_.data[r.needle];
    out.push_back(Hit{names_[needle.secret], form_of(needle), r.block_size, r.offset,
                      std::vector<void*>(r.frames.begin(), r.frames.begin() + r.frame_count)});
  }
  return out;
}

std::string SecretSweep::report() const {
  std::ostringstream out;
  for (const Hit& hit : recorded_hits()) {
    out << "freed with a copy of " << hit.secret << " (" << hit.form << ") at byte " << hit.offset << " of a block of "
        << hit.block_size << " bytes, freed at\n";
#if defined(KELDO_FREED_BLOCKS_BACKTRACE)
    if (!hit.frames.empty()) {
      char** symbols = backtrace_symbols(hit.frames.data(), static_cast<int>(hit.frames.size()));
      for (std::size_t i = 0; i < hit.frames.size(); ++i) {
        out << "    " << (symbols != nullptr ? symbols[i] : "?") << "\n";
      }
      std::free(symbols);
    }
#endif
  }
  if (hits_.load() > recorded_.size()) out << "(" << hits_.load() - recorded_.size() << " more)\n";
  return out.str();
}

bool freed_block_seen(void* block, std::size_t size) noexcept {
  if (block == nullptr || inside_sweep || current.load() == nullptr) return false;
  inside_sweep = true;
  inspecting.fetch_add(1);
  bool kept = false;
  // Checked again: a sweep that ended meanwhile is not touched.
  if (SecretSweep* sweep = current.load()) kept = sweep->inspect(block, size);
  inspecting.fetch_sub(1);
  inside_sweep = false;
  return kept;
}

void freed_block(void* block, std::size_t size) noexcept {
  // Only a sweep that sees every free keeps blocks: this one is freed here.
  (void)freed_block_seen(block, size);
  ::operator delete(block);
}

}  // namespace keldo::test
