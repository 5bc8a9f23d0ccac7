#include "core/errors/error_support.h"

#include <cstdio>

namespace keldo {

std::string fill_text(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 32);
  auto next = args.begin();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' && next != args.end()) {
      out.append(*next++);
      i += 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

namespace {

// What a byte that opens a character asks of the bytes after it (well-formed UTF-8: the Unicode Standard's
// table 3-7): how many continuation bytes, and the range of the first of them, narrower than 80..BF after E0
// (no overlong forms), ED (no surrogates), F0 (no overlong forms) and F4 (nothing above U+10FFFF). A byte
// that is no lead byte (ASCII, a stray continuation byte, C0, C1, F5..FF) asks for none.
struct Lead {
  int continuations;
  unsigned char low;
  unsigned char high;
};

constexpr Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  return {0, 0x80, 0xBF};
}

}  // namespace

// The state carries over from one piece to the next: the echo is of the pieces joined.
void EchoText::append(std::string_view piece) {
  for (const char c : piece) {
    if (cut_) return;
    const auto b = static_cast<unsigned char>(c);
    if (continuations_ > 0 && b >= low_ && b <= high_) {
      --continuations_;
      low_ = 0x80;
      high_ = 0xBF;
      text_.push_back(c);
      continue;
    }
    // Any other byte opens a character, ending a sequence that was cut short.
    if (characters_ == ECHO_LIMIT) {
      cut_ = true;
      return;
    }
    ++characters_;
    const Lead lead = lead_of(b);
    continuations_ = lead.continuations;
    low_ = lead.low;
    high_ = lead.high;
    text_.push_back(c);
  }
}

std::string EchoText::take() && {
  if (cut_) text_.append(ECHO_CUT_MARK);
  return std::move(text_);
}

std::string echo_text(std::string_view value) {
  EchoText echo;
  echo.append(value);
  return std::move(echo).take();
}

std::string debug_tuple(std::string_view name, std::initializer_list<std::string_view> fields) {
  std::string out(name);
  if (fields.size() == 0) return out;
  out.push_back('(');
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out.append(", ");
    out.append(f);
    first = false;
  }
  out.push_back(')');
  return out;
}

std::string debug_struct(std::string_view name, std::initializer_list<DebugField> fields) {
  std::string out(name);
  out.append(" { ");
  bool first = true;
  for (const DebugField& f : fields) {
    if (!first) out.append(", ");
    out.append(f.name);
    out.append(": ");
    out.append(f.value);
    first = false;
  }
  out.append(" }");
  return out;
}

std::string client_id_debug(std::uint16_t id) { return "ClientId(" + std::to_string(id) + ")"; }

std::string bytes_debug(ByteSpan bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append(std::to_string(bytes[i]));
  }
  out.push_back(']');
  return out;
}

std::string string_debug(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (b < 0x20 || b == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", b);
          out.append(buf);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// integer part, then the fraction of `unit` without trailing zeros
std::string decimal_with_unit(std::uint64_t whole, std::uint64_t fraction, std::uint64_t unit,
                              std::string_view suffix) {
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    std::string digits;
    for (std::uint64_t u = unit / 10; u > 0; u /= 10) {
      digits.push_back(static_cast<char>('0' + (fraction / u) % 10));
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out.push_back('.');
    out.append(digits);
  }
  out.append(suffix);
  return out;
}

}  // namespace

std::string duration_debug(std::chrono::nanoseconds duration) {
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (ns >= 1'000'000'000) return decimal_with_unit(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return decimal_with_unit(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return decimal_with_unit(ns / 1'000, ns % 1'000, 1'000, "\u00b5s");
  return std::to_string(ns) + "ns";
}

}  // namespace keldo
