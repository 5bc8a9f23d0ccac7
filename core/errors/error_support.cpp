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

void EchoText::append(std::string_view piece) {
  for (const char c : piece) {
    if (cut_) return;
    // A byte that starts a code point (anything but 10xxxxxx) opens a new character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      if (characters_ == ECHO_LIMIT) {
        cut_ = true;
        return;
      }
      ++characters_;
    }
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
