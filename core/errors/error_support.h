#pragma once
// What the error catalogue shares: the table row of one variant (its name and its display text with "{}"
// where a field goes), filling those placeholders, the diagnostic renderings that several error types use,
// `Boxed<E>` for a lower error that its holder names as its source, and `PlatformError` for an error of a
// platform facility (TLS, WebSocket, HTTP, I/O) whose text is captured when the error is made.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.h"
#include "core/errors/error_object.h"

namespace keldo {

// The shape of an error that is one kind with at most one carried lower error (its source). Each such type
// derives from this, names its kinds and makes its values through its own factories.
template <class KindEnum>
class KindWithInner {
 public:
  using Kind = KindEnum;

  Kind kind() const { return kind_; }
  // The carried lower error (its concrete type follows from the kind), else nullptr.
  const ErrorObject* inner() const { return inner_ ? &*inner_ : nullptr; }
  const ErrorObject* source() const { return inner(); }

 protected:
  explicit KindWithInner(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;
};

// One row of an error type's table: the variant's name (its diagnostic rendering) and its display text.
struct VariantText {
  std::string_view name;
  std::string_view text;
};

// Replaces each "{}" of `text`, left to right, by the next argument. Inserted text is never scanned again,
// so a carried text that itself holds "{}" stays as it is. Placeholders without an argument stay "{}".
std::string fill_text(std::string_view text, std::initializer_list<std::string_view> args);

// How much of a caller's value an error text shows. A value of at most ECHO_LIMIT characters is shown as it
// is; a longer one as its first ECHO_LIMIT characters followed by ECHO_CUT_MARK, so that a megabyte of input
// never comes back as a megabyte of message. Characters are counted as a UTF-8 decoder that replaces bad input
// shows them (Node.js's, when the text becomes a JavaScript string): a well-formed sequence is one character,
// and so is each stretch of bytes that cannot be part of one (a stray continuation byte, an invalid lead byte,
// a sequence cut short: the longest start of a well-formed sequence). A cut never splits a well-formed
// sequence, and a cut echo holds at most 4 × ECHO_LIMIT bytes before the mark.
inline constexpr std::size_t ECHO_LIMIT = 64;
inline constexpr std::string_view ECHO_CUT_MARK = "\u2026";

// Builds the echo of a value given in pieces (a path's elements and separators), keeping no more than the
// echo needs: callers can stop appending once full() says the cut is decided.
class EchoText {
 public:
  void append(std::string_view piece);
  // More than ECHO_LIMIT characters were appended: the echo ends in the mark whatever follows.
  bool full() const { return cut_; }
  // The value as shown: whole, or cut with the mark.
  std::string take() &&;

 private:
  std::string text_;
  std::size_t characters_ = 0;
  // The continuation bytes the last character still takes, and the range the next one must fall in.
  int continuations_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  bool cut_ = false;
};

// The echo of a value given whole.
std::string echo_text(std::string_view value);

// "Name" alone, or "Name(a, b)".
std::string debug_tuple(std::string_view name, std::initializer_list<std::string_view> fields);

struct DebugField {
  std::string_view name;
  std::string_view value;
};
// "Name { a: 1, b: 2 }".
std::string debug_struct(std::string_view name, std::initializer_list<DebugField> fields);

// "ClientId(5)": the relay's number of a client in a room.
std::string client_id_debug(std::uint16_t id);

// "[2, 0, 255]": every byte in decimal.
std::string bytes_debug(ByteSpan bytes);

// A quoted string literal: \" \\ \n \r \t \0 escaped, other control characters as \u{..}.
std::string string_debug(std::string_view text);

// The debug notation of a duration: "100ms", "30s", "1.5s", "250µs", "7ns" (fraction without trailing
// zeros, no space before the unit).
std::string duration_debug(std::chrono::nanoseconds duration);

// An owned lower error of a known type. It is kept inside an ErrorObject so that its holder can hand it out
// as its source with its type identity intact.
template <DisplayError E>
class Boxed {
 public:
  explicit Boxed(E error) : object_(std::move(error)) {}

  const E& get() const { return *object_.template get_if<E>(); }
  const E* operator->() const { return &get(); }
  const ErrorObject& object() const { return object_; }

  friend bool operator==(const Boxed& a, const Boxed& b)
    requires std::equality_comparable<E>
  {
    return a.get() == b.get();
  }

 private:
  ErrorObject object_;
};

// An error reported by a platform facility, reduced to its text when the error is made.
struct PlatformError {
  std::string text;

  std::string display() const { return text; }
  std::string debug() const { return string_debug(text); }
  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace keldo
