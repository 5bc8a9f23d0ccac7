#pragma once
// The compact byte encoding: the one binary format of every protocol message, relay frame, hashed label and
// stored record. It is not self-describing; each value has exactly one encoding and the reader refuses
// anything else. Decodes of peer messages run under a heap budget so that a hostile length cannot make a
// party allocate without limit.
//
// A type takes part by specialising Codec<T> with
//   static void encode(Writer&, const T&);
//   static T decode(Reader&);            // throws DeserializeError, caught by decode()/decode_budgeted()
// or, for records, by listing its fields in declaration order with KELDO_FIELDS(a, b, c).
// HeapCharge<T> is what one element of a list of T charges against the budget (sizeof(T) unless specialised).

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"

namespace keldo {

inline constexpr std::uint64_t HEAP_BUDGET = 4'194'304;

struct DeserializeError {
  enum class Kind : std::uint8_t { OutOfBounds, HeapSizeLimitExceeded, InvalidVarIntEncoding, Custom };
  Kind kind = Kind::OutOfBounds;
  std::string_view message;  // the fixed text of Custom; empty otherwise

  static DeserializeError custom(std::string_view text) { return {Kind::Custom, text}; }
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const DeserializeError&, const DeserializeError&) = default;
};

struct SerializeError {
  enum class Kind : std::uint8_t { Custom, OutOfBounds };
  Kind kind = Kind::Custom;
  std::string_view message;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const SerializeError&, const SerializeError&) = default;
};

inline constexpr std::string_view USIZE_LIMIT_TEXT = "usize is limited to u32";

// A machine-size count or index stored in a message or label: written as 4 bytes little-endian.
struct Usize {
  std::uint64_t value = 0;
  friend auto operator<=>(const Usize&, const Usize&) = default;
};

// A non-zero u16 (party ids, relay client ids): 2 bytes little-endian, 0 refused on reading.
struct NonZeroU16 {
  std::uint16_t value = 1;
  friend auto operator<=>(const NonZeroU16&, const NonZeroU16&) = default;
};

template <class T, class Enable = void>
struct Codec;

template <class T>
struct HeapCharge {
  static constexpr std::uint64_t value = sizeof(T);
};

class Writer {
 public:
  // Counting writer: measures what would be written.
  Writer() = default;
  explicit Writer(Bytes& out) : out_(&out) {}
  // Writes into secret storage, which wipes what it leaves as it grows.
  explicit Writer(SecretBytes& out) : secret_out_(&out) {}

  void write(ByteSpan bytes) {
    if (out_ != nullptr) out_->insert(out_->end(), bytes.begin(), bytes.end());
    if (secret_out_ != nullptr) secret_out_->append(bytes);
    count_ += bytes.size();
  }
  void write_byte(std::uint8_t b) {
    if (out_ != nullptr) out_->push_back(b);
    if (secret_out_ != nullptr) secret_out_->append(ByteSpan(&b, 1));
    ++count_;
  }
  // Throws SerializeError Custom "usize is limited to u32" above 4,294,967,295.
  void write_length(std::uint64_t n);
  void write_u32_usize(std::uint64_t n);

  template <class T>
  void put(const T& value) {
    Codec<T>::encode(*this, value);
  }

  std::size_t count() const { return count_; }

 private:
  Bytes* out_ = nullptr;
  SecretBytes* secret_out_ = nullptr;
  std::size_t count_ = 0;
};

class Reader {
 public:
  explicit Reader(ByteSpan bytes, std::optional<std::uint64_t> heap_limit = std::nullopt)
      : data_(bytes), heap_limit_(heap_limit) {}

  // The next n bytes; OutOfBounds (nothing consumed) when fewer remain.
  ByteSpan read_exact(std::size_t n);
  std::uint8_t read_byte() { return read_exact(1)[0]; }
  std::uint32_t read_length();
  // Adds count × element_size (saturating) to the heap total; HeapSizeLimitExceeded above the limit.
  void charge(std::uint64_t count, std::uint64_t element_size);

  template <class T>
  T get() {
    return Codec<T>::decode(*this);
  }

  std::size_t remaining() const { return data_.size() - cursor_; }
  std::size_t position() const { return cursor_; }
  std::uint64_t heap_used() const { return heap_used_; }

 private:
  ByteSpan data_;
  std::size_t cursor_ = 0;
  std::uint64_t heap_used_ = 0;
  std::optional<std::uint64_t> heap_limit_;
};

// Exact number of bytes encode() writes.
template <class T>
std::size_t encoded_size(const T& value) {
  Writer counter;
  try {
    counter.put(value);
  } catch (const SerializeError&) {
  }
  return counter.count();
}

// Appends the encoding to `buffer`, plain or secret; on failure cuts it back to its size before (secret
// storage wipes the cut).
template <class T, class Buffer>
  requires std::same_as<Buffer, Bytes> || std::same_as<Buffer, SecretBytes>
Result<void, SerializeError> encode_into(Buffer& buffer, const T& value) {
  const std::size_t start = buffer.size();
  Writer writer(buffer);
  try {
    writer.put(value);
  } catch (const SerializeError& e) {
    buffer.resize(start);
    return fail(e);
  }
  return {};
}

template <class T>
Result<Bytes, SerializeError> encode(const T& value) {
  Bytes out;
  out.reserve(encoded_size(value));
  if (auto r = encode_into(out, value); !r) return fail(r.error());
  return out;
}

// Reads one T from the front of bytes; trailing bytes are ignored.
template <class T>
Result<T, DeserializeError> decode(ByteSpan bytes) {
  Reader reader(bytes);
  try {
    return reader.get<T>();
  } catch (const DeserializeError& e) {
    return fail(e);
  }
}

// The same under HEAP_BUDGET: every protocol message received from another party is decoded this way.
template <class T>
Result<T, DeserializeError> decode_budgeted(ByteSpan bytes) {
  Reader reader(bytes, HEAP_BUDGET);
  try {
    return reader.get<T>();
  } catch (const DeserializeError& e) {
    return fail(e);
  }
}

// Records: KELDO_FIELDS(a, b, c) inside the struct lists the fields in declaration order.
#define KELDO_FIELDS(...)                                   \
  auto fields() { return std::tie(__VA_ARGS__); }           \
  auto fields() const { return std::tie(__VA_ARGS__); }

template <class T>
concept Record = requires(T& t, const T& c) {
  t.fields();
  c.fields();
};

template <Record T>
struct Codec<T> {
  static void encode(Writer& w, const T& value) {
    std::apply([&](const auto&... f) { (w.put(f), ...); }, value.fields());
  }
  static T decode(Reader& r) {
    T value{};
    std::apply([&](auto&... f) { ((f = r.get<std::remove_cvref_t<decltype(f)>>()), ...); }, value.fields());
    return value;
  }
};

// ---- fixed-width integers -------------------------------------------------------------------------------

template <std::unsigned_integral T>
struct Codec<T> {
  static void encode(Writer& w, T value) {
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    w.write({bytes, sizeof(T)});
  }
  static T decode(Reader& r) {
    const ByteSpan b = r.read_exact(sizeof(T));
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
    return value;
  }
};

template <>
struct Codec<bool> {
  static void encode(Writer& w, bool value) { w.write_byte(value ? 1 : 0); }
  static bool decode(Reader& r);
};

template <>
struct Codec<Usize> {
  static void encode(Writer& w, Usize value) { w.write_u32_usize(value.value); }
  static Usize decode(Reader& r) { return {Codec<std::uint32_t>::decode(r)}; }
};

template <>
struct Codec<NonZeroU16> {
  static void encode(Writer& w, NonZeroU16 value) { Codec<std::uint16_t>::encode(w, value.value); }
  static NonZeroU16 decode(Reader& r);
};

// ---- fixed arrays: elements back to back, no length -----------------------------------------------------

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void encode(Writer& w, const std::array<T, N>& value) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      w.write(value);
    } else {
      for (const auto& e : value) w.put(e);
    }
  }
  static std::array<T, N> decode(Reader& r) {
    std::array<T, N> value{};
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      const ByteSpan b = r.read_exact(N);
      std::copy(b.begin(), b.end(), value.begin());
    } else {
      for (auto& e : value) e = r.get<T>();
    }
    return value;
  }
};

// ---- lists, byte strings, texts -------------------------------------------------------------------------

template <class T>
struct Codec<std::vector<T>> {
  static void encode(Writer& w, const std::vector<T>& value) {
    w.write_length(value.size());
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      w.write(value);
    } else {
      for (const auto& e : value) w.put(e);
    }
  }
  static std::vector<T> decode(Reader& r) {
    const std::uint32_t n = r.read_length();
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      r.charge(n, 1);
      const ByteSpan b = r.read_exact(n);
      return std::vector<T>(b.begin(), b.end());
    } else {
      r.charge(n, HeapCharge<T>::value);
      // Grows as elements arrive; never reserved for n up front.
      std::vector<T> out;
      for (std::uint32_t i = 0; i < n; ++i) out.push_back(r.get<T>());
      return out;
    }
  }
};

// A view of bytes (secret ones, read in place) is written as the byte list it shows; it is never decoded.
template <>
struct Codec<ByteSpan> {
  static void encode(Writer& w, ByteSpan value) {
    w.write_length(value.size());
    w.write(value);
  }
};

template <>
struct Codec<std::string> {
  static void encode(Writer& w, const std::string& value) {
    w.write_length(value.size());
    w.write(as_bytes(value));
  }
  static std::string decode(Reader& r);
};

bool is_valid_utf8(ByteSpan bytes);

// ---- optional, tuples, variants (enumerations), maps ----------------------------------------------------

inline constexpr std::string_view INVALID_DISCRIMINANT_TEXT = "Invalid discriminant";

template <class T>
struct Codec<std::optional<T>> {
  static void encode(Writer& w, const std::optional<T>& value) {
    if (!value) {
      w.write_length(0);
    } else {
      w.write_length(1);
      w.put(*value);
    }
  }
  static std::optional<T> decode(Reader& r) {
    switch (r.read_length()) {
      case 0:
        return std::nullopt;
      case 1:
        return r.get<T>();
      default:
        throw DeserializeError::custom(INVALID_DISCRIMINANT_TEXT);
    }
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void encode(Writer& w, const std::pair<A, B>& value) {
    w.put(value.first);
    w.put(value.second);
  }
  static std::pair<A, B> decode(Reader& r) {
    A a = r.get<A>();
    B b = r.get<B>();
    return {std::move(a), std::move(b)};
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static void encode(Writer& w, const std::tuple<Ts...>& value) {
    std::apply([&](const auto&... f) { (w.put(f), ...); }, value);
  }
  static std::tuple<Ts...> decode(Reader& r) {
    // Braced initialisation evaluates left to right: fields are read in order.
    return std::tuple<Ts...>{r.get<Ts>()...};
  }
};

template <class... Ts>
struct Codec<std::variant<Ts...>> {
  static void encode(Writer& w, const std::variant<Ts...>& value) {
    w.write_length(value.index());
    std::visit([&](const auto& v) { w.put(v); }, value);
  }
  static std::variant<Ts...> decode(Reader& r) {
    const std::uint32_t index = r.read_length();
    if (index >= sizeof...(Ts)) throw DeserializeError::custom(INVALID_DISCRIMINANT_TEXT);
    return decode_at<0>(r, index);
  }

 private:
  template <std::size_t I>
  static std::variant<Ts...> decode_at(Reader& r, std::uint32_t index) {
    if constexpr (I < sizeof...(Ts)) {
      if (index == I) return std::variant<Ts...>(std::in_place_index<I>, r.get<std::variant_alternative_t<I, std::variant<Ts...>>>());
      return decode_at<I + 1>(r, index);
    } else {
      throw DeserializeError::custom(INVALID_DISCRIMINANT_TEXT);
    }
  }
};

// A variant alternative without fields.
struct Unit {
  friend bool operator==(const Unit&, const Unit&) = default;
};
template <>
struct Codec<Unit> {
  static void encode(Writer&, const Unit&) {}
  static Unit decode(Reader&) { return {}; }
};

inline constexpr std::string_view NOT_SORTED_TEXT = "Collection is not sorted";

template <class K, class V, class C>
struct Codec<std::map<K, V, C>> {
  static void encode(Writer& w, const std::map<K, V, C>& value) {
    w.write_length(value.size());
    for (const auto& [k, v] : value) {
      w.put(k);
      w.put(v);
    }
  }
  static std::map<K, V, C> decode(Reader& r) {
    const std::uint32_t n = r.read_length();
    std::map<K, V, C> out;
    std::optional<K> previous;
    for (std::uint32_t i = 0; i < n; ++i) {
      K key = r.get<K>();
      if (previous && C{}(key, *previous)) throw DeserializeError::custom(NOT_SORTED_TEXT);
      V val = r.get<V>();
      previous = key;
      // An equal key keeps the later value.
      out.insert_or_assign(std::move(key), std::move(val));
    }
    return out;
  }
};

}  // namespace keldo
