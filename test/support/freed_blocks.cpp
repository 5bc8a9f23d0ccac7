#include "test/support/freed_blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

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

// The lower-case hex of `bytes` into `out`, on the stack: a heap copy would be freed unwiped.
ByteSpan hex_into(ByteSpan bytes, std::span<std::uint8_t> out) {
  static constexpr char digits[] = "0123456789abcdef";
  if (bytes.size() * 2 > out.size()) std::abort();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(digits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<std::uint8_t>(digits[bytes[i] & 15]);
  }
  return ByteSpan(out.data(), bytes.size() * 2);
}

}  // namespace

SecretSweep::SecretSweep(bool with_backtraces, std::size_t keep_bytes)
    : with_backtraces_(with_backtraces),
      needles_(MAX_NEEDLES),
      filter_(std::size_t{1} << (FILTER_BITS - 6)),
      buckets_(std::size_t{1} << BUCKET_BITS),
      recorded_(MAX_RECORDED_HITS),
      keep_bytes_(full_sweep_available() ? keep_bytes : 0) {
  names_.reserve(1024);
  if (keep_bytes_ > 0) kept_.resize(MAX_KEPT_BLOCKS);
  for (auto& b : buckets_) b.store(-1);
#if defined(KELDO_FREED_BLOCKS_BACKTRACE)
  // The first backtrace loads the unwinder, which allocates: done here, not while a block is being freed.
  void* warm[2];
  backtrace(warm, 2);
#endif
  SecretSweep* expected = nullptr;
  if (!current.compare_exchange_strong(expected, this)) std::abort();
}

SecretSweep::~SecretSweep() {
  current.store(nullptr);
  while (inspecting.load() != 0) {
  }
  release_kept_until(0);
  // The needles are the secrets: a later sweep would find them in this storage.
  for (Needle& n : needles_) secure_wipe(n.bytes.data(), n.bytes.size());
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
void SecretSweep::release_kept_until(std::size_t bytes) {
#if defined(KELDO_FREED_BLOCKS_FULL)
  while (kept_count_ > 0 && (kept_total_ > bytes || kept_count_ == kept_.size())) {
    Kept& oldest = kept_[kept_first_];
    __libc_free(oldest.block);
    kept_total_ -= oldest.size;
    kept_first_ = (kept_first_ + 1) % kept_.size();
    --kept_count_;
  }
#else
  (void)bytes;
#endif
}

void SecretSweep::rescan() {
  OwnFrees own;
  const std::size_t from = rescanned_needles_;
  rescanned_needles_ = needle_count_.load();
  SpinLock lock(kept_lock_);
  for (std::size_t i = 0; i < kept_count_; ++i) {
    const Kept& k = kept_[(kept_first_ + i) % kept_.size()];
    std::uint32_t needle = 0;
    std::size_t at = 0;
    if (contains_needle(static_cast<const std::uint8_t*>(k.block), k.size, from, needle, at)) {
      record_hit(needle, k.size, at, false);
    }
  }
}

std::uint32_t SecretSweep::add_secret(std::string_view name) {
  names_.emplace_back(name);
  secrets_.fetch_add(1);
  return static_cast<std::uint32_t>(names_.size() - 1);
}

void SecretSweep::add_needle(std::uint32_t secret, const char* form, ByteSpan bytes) {
  if (bytes.size() < MIN_NEEDLE_BYTES || bytes.size() > MAX_NEEDLE_BYTES) std::abort();
  const std::size_t index = needle_count_.load();
  if (index >= MAX_NEEDLES) std::abort();
  // A form already watched (a secret equal to its own reverse, a key watched twice) is not added again.
  for (std::size_t i = 0; i < index; ++i) {
    if (needles_[i].size == bytes.size() && std::equal(bytes.begin(), bytes.end(), needles_[i].bytes.begin())) return;
  }
  Needle& n = needles_[index];
  std::copy(bytes.begin(), bytes.end(), n.bytes.begin());
  n.size = bytes.size();
  n.prefix = load64(n.bytes.data());
  n.secret = secret;
  n.form = form;
  const std::uint64_t h = mix(n.prefix);
  const std::size_t bit = h >> (64 - FILTER_BITS);
  const std::size_t bucket = h >> (64 - BUCKET_BITS);
  n.next.store(buckets_[bucket].load());
  filter_[bit >> 6].fetch_or(std::uint64_t{1} << (bit & 63));
  needle_count_.store(index + 1);
  buckets_[bucket].store(static_cast<std::int32_t>(index));
}

void SecretSweep::watch(std::string_view name, ByteSpan secret) {
  OwnFrees own;
  const std::uint32_t id = add_secret(name);
  if (secret.size() * 2 > MAX_NEEDLE_BYTES) std::abort();
  std::array<std::uint8_t, MAX_NEEDLE_BYTES / 2> reversed{};
  std::reverse_copy(secret.begin(), secret.end(), reversed.begin());
  const ByteSpan back(reversed.data(), secret.size());
  std::array<std::uint8_t, MAX_NEEDLE_BYTES> hex{};
  add_needle(id, "raw", secret);
  add_needle(id, "raw reversed", back);
  add_needle(id, "hex", hex_into(secret, hex));
  add_needle(id, "hex reversed", hex_into(back, hex));
  std::fill(reversed.begin(), reversed.end(), 0);
  std::fill(hex.begin(), hex.end(), 0);
}

void SecretSweep::watch_text(std::string_view name, std::string_view text) {
  OwnFrees own;
  add_needle(add_secret(name), "text", ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretSweep::watch_exact(std::string_view name, ByteSpan bytes) {
  OwnFrees own;
  add_needle(add_secret(name), "raw", bytes);
}

bool SecretSweep::contains_needle(const std::uint8_t* bytes, std::size_t size, std::size_t from_needle,
                                  std::uint32_t& found, std::size_t& at) const {
  if (size < MIN_NEEDLE_BYTES) return false;
  for (std::size_t i = 0; i + MIN_NEEDLE_BYTES <= size; ++i) {
    const std::uint64_t word = load64(bytes + i);
    const std::uint64_t h = mix(word);
    const std::size_t bit = h >> (64 - FILTER_BITS);
    if ((filter_[bit >> 6].load(std::memory_order_relaxed) & (std::uint64_t{1} << (bit & 63))) == 0) continue;
    for (std::int32_t k = buckets_[h >> (64 - BUCKET_BITS)].load(); k >= 0; k = needles_[static_cast<std::size_t>(k)].next.load()) {
      const Needle& n = needles_[static_cast<std::size_t>(k)];
      if (static_cast<std::size_t>(k) >= from_needle && n.prefix == word && i + n.size <= size &&
          std::memcmp(bytes + i, n.bytes.data(), n.size) == 0) {
        found = static_cast<std::uint32_t>(k);
        at = i;
        return true;
      }
    }
  }
  return false;
}

std::vector<std::string> SecretSweep::find_in(const void* memory, std::size_t size) const {
  std::vector<std::string> found;
  const auto* bytes = static_cast<const std::uint8_t*>(memory);
  std::size_t from = 0;
  std::uint32_t needle = 0;
  std::size_t at = 0;
  while (from < size && contains_needle(bytes + from, size - from, 0, needle, at)) {
    const Needle& n = needles_[needle];
    found.push_back(names_[n.secret] + " (" + n.form + ") at byte " + std::to_string(from + at));
    from += at + n.size;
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
  release_kept_until(keep_bytes_ > size ? keep_bytes_ - size : 0);
  kept_[(kept_first_ + kept_count_) % kept_.size()] = Kept{block, size};
  ++kept_count_;
  kept_total_ += size;
  return true;
}

SecretSweep::Counts SecretSweep::counts() const {
  return Counts{blocks_.load(), bytes_.load(), secrets_.load(), hits_.load()};
}

std::vector<SecretSweep::Hit> SecretSweep::recorded_hits() const {
  std::vector<Hit> out;
  const std::size_t n = std::min(hits_.load(), recorded_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const RecordedHit& r = recorded_[i];
    const Needle& needle = needles_[r.needle];
    out.push_back(Hit{names_[needle.secret], needle.form, r.block_size, r.offset,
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
