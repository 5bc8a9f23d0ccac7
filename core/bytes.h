#pragma once
// Byte strings, hexadecimal text and self-wiping secret storage.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldo {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

template <std::size_t N>
using ByteArray = std::array<std::uint8_t, N>;

// The byte-wise order of two byte arrays, as std::array's own <=> gives it; a type that holds a byte array
// orders by this. (It dates from a macOS C++ library without <=> for std::array; libc++ 19 has it.)
template <std::size_t N>
constexpr std::strong_ordering compare_bytes(const ByteArray<N>& a, const ByteArray<N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (a[i] != b[i]) return a[i] <=> b[i];
  }
  return std::strong_ordering::equal;
}

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string to_hex(ByteSpan bytes);

// Accepts 0-9, a-f and A-F; nothing on an odd length or any other character (what was decoded is wiped
// first: the text may be a secret record).
std::optional<Bytes> from_hex(std::string_view text);

// Overwrites memory in a way the compiler may not elide.
void secure_wipe(void* data, std::size_t size);

// Whether two secret byte strings of one size are equal, in time that does not depend on where they differ.
bool secret_bytes_equal(const void* a, const void* b, std::size_t size);

// For a buffer that is kept a while and counted by its storage: one whose storage is more than twice its
// contents (a relay frame with bytes behind its payload, a reused send buffer) moves into storage of its own
// size, and the old contents are wiped. Returns the storage it then holds.
std::size_t fit_to_size(Bytes& bytes);

inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fixed-size secret bytes: wiped on destruction, never printed.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(const ByteArray<N>& bytes) : bytes_(bytes) {}
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { secure_wipe(bytes_.data(), N); }

  const ByteArray<N>& bytes() const { return bytes_; }
  ByteArray<N>& bytes() { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  friend bool operator==(const SecretArray& a, const SecretArray& b) {
    return secret_bytes_equal(a.bytes_.data(), b.bytes_.data(), N);
  }

 private:
  ByteArray<N> bytes_{};
};

// Grows the storage of `bytes` to hold at least `capacity` bytes. Storage it leaves is wiped before it is
// freed: the plain reserve would free it with its contents.
void reserve_wiping(Bytes& bytes, std::size_t capacity);

// Storage of a secret that is wiped whenever it is given up: on destruction, and before an assignment replaces
// it (the assigned contents may move into other storage, and the old would go back unwiped). What is wiped is
// the contents of a vector (its shrinking wipes what it cuts off), and the whole capacity of a string, whose
// inline buffer keeps a short text even once it is moved from.
template <class Container>
class Wiping {
 public:
  using Storage = Container;

  Wiping() = default;
  explicit Wiping(Container contents) : contents_(std::move(contents)) {}
  Wiping(const Wiping&) = default;
  Wiping(Wiping&& other) noexcept : contents_(std::move(other.contents_)) {}
  Wiping& operator=(const Wiping& other) {
    if (this != &other) {
      wipe();
      contents_ = other.contents_;
    }
    return *this;
  }
  Wiping& operator=(Wiping&& other) noexcept {
    if (this != &other) {
      wipe();
      contents_ = std::move(other.contents_);
    }
    return *this;
  }
  ~Wiping() { wipe(); }

  // Overwrites the contents with zeros; the size stays.
  void wipe() {
    if constexpr (requires { contents_.c_str(); }) {
      secure_wipe(contents_.data(), contents_.capacity());
    } else {
      secure_wipe(contents_.data(), contents_.size());
    }
  }

 protected:
  Container contents_;
};

// Growable secret bytes, wiped on destruction. The storage is reached only through what keeps that true:
// growth moves the contents to new storage and wipes the old (see reserve_wiping), shrinking wipes what
// it cuts off, the contents are read as a view (no plain copy is made by accident), and the storage leaves
// only sealed (release_sealed: encrypted in place first), wiped (release_wiped), or through the one escape
// for a taker that answers for wiping it (release_unprotected).
class SecretBytes : public Wiping<Bytes> {
 public:
  using Wiping::Wiping;

  ByteSpan bytes() const { return contents_; }
  std::uint8_t* data() { return contents_.data(); }
  const std::uint8_t* data() const { return contents_.data(); }
  std::size_t size() const { return contents_.size(); }
  // The storage held, which bounds on held messages count.
  std::size_t capacity() const { return contents_.capacity(); }

  void reserve(std::size_t capacity) { reserve_wiping(contents_, capacity); }
  // `more` must not lie in this storage.
  void append(ByteSpan more);
  // Shrinking wipes the bytes cut off; growing adds zeros.
  void resize(std::size_t size);
  // fit_to_size on the storage.
  std::size_t fit_to_size() { return keldo::fit_to_size(contents_); }
  // Runs `seal(Bytes&)`, which turns the contents into something that is no secret (encrypts them in place),
  // then hands the storage over and leaves this empty. If `seal` throws, the contents stay here, to be wiped.
  template <class Seal>
  Bytes release_sealed(Seal&& seal) {
    seal(contents_);
    return std::exchange(contents_, Bytes());
  }
  // Wipes the contents, then hands the storage over for reuse and leaves this empty.
  Bytes release_wiped() {
    wipe();
    return std::exchange(contents_, Bytes());
  }
  // Hands the contents over as they are and leaves this empty: the taker answers for wiping them. Only for a
  // taker that stands in for the wire (the in-memory network of local sessions).
  Bytes release_unprotected() { return std::exchange(contents_, Bytes()); }
};

// An allocator whose storage is wiped before it goes back: a container of secrets built with it leaves no copy
// in freed memory, its growth and its temporaries included.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// Text that is a secret (a bearer token, a proxy address with its password): every storage it has had is wiped
// when it is given back, the string's own inline buffer (short texts) as well as the heap's. Never printed.
class SecretString : public Wiping<std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>> {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : Wiping(Storage(text)) {}
  // A literal (tests' tokens) is no secret to wipe.
  SecretString(const char* text) : Wiping(Storage(text)) {}  // NOLINT: implicit on purpose
  // Takes the text of a plain string that arrived holding a secret, and wipes that string.
  SecretString(std::string&& text) : Wiping(Storage(text)) {  // NOLINT: implicit on purpose
    secure_wipe(text.data(), text.capacity());
    text.clear();
  }
  // (Destruction wipes the whole capacity: a moved-from string keeps a short text in its inline buffer.)

  std::string_view view() const { return contents_; }
  const char* data() const { return contents_.data(); }
  std::size_t size() const { return contents_.size(); }
  bool empty() const { return contents_.empty(); }
  void reserve(std::size_t capacity) { contents_.reserve(capacity); }
  SecretString& operator+=(std::string_view more) {
    contents_.append(more);
    return *this;
  }
  SecretString& operator+=(char c) {
    contents_.push_back(c);
    return *this;
  }
  friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SecretString& a, const SecretString& b) { return a.view() == b.view(); }
};

}  // namespace keldo
