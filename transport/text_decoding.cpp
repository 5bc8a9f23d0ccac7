/*
 * Turns body bytes into UTF-8 text in two stages: choose an encoding, then run its decoder.
 * decode_body_text looks for a byte-order mark first and only without one asks charset_of for the
 * label, which encoding_for maps to an Encoding. The decoders work byte by byte or unit by unit
 * and emit non-ASCII output through append_utf8. Nothing is shared between calls except constant
 * tables, and bad input produces replacement characters instead of an error.
 */
#include "transport/text_decoding.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace keldo::transport {
namespace {

// One value per decoding strategy, not per charset. AsciiCompatible covers many labels and loses
// only the non-ASCII bytes, while Replacement discards the whole content.
enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252, AsciiCompatible, Replacement };

std::string lower_trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f");
  std::string out(s.substr(first, last - first + 1));
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
  // values other than EOF, which a signed char above 0x7F would give.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr std::string_view utf8_labels[] = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                                            "x-unicode20utf8"};
constexpr std::string_view utf16be_labels[] = {"unicodefffe", "utf-16be"};
constexpr std::string_view utf16le_labels[] = {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
                                               "utf-16", "utf-16le"};
constexpr std::string_view windows1252_labels[] = {
    "ansi_x3.4-1968", "ascii",      "cp1252",   "cp819", "csisolatin1", "ibm819",   "iso-8859-1",
    "iso-ir-100",     "iso8859-1",  "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
    "us-ascii",       "windows-1252", "x-cp1252"};
constexpr std::string_view replacement_labels[] = {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
                                                   "iso-2022-kr", "replacement"};
// Further labels of the standard's legacy encodings; all of them keep ASCII as it is.
constexpr std::string_view other_known_labels[] = {
    "866", "cp866", "csibm866", "ibm866", "csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592",
    "iso_8859-2", "iso_8859-2:1987", "l2", "latin2", "csisolatin3", "iso-8859-3", "iso-8859-4", "iso-8859-5",
    "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14",
    "iso-8859-15", "iso-8859-16", "koi8-r", "koi8-u", "koi8-ru", "macintosh", "mac", "x-mac-roman", "windows-874",
    "windows-1250", "windows-1251", "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257",
    "windows-1258", "x-mac-cyrillic", "gbk", "gb2312", "gb18030", "big5", "big5-hkscs", "euc-jp", "iso-2022-jp",
    "shift_jis", "sjis", "ms932", "windows-31j", "euc-kr", "ks_c_5601-1987", "windows-949", "x-user-defined"};

template <std::size_t N>
bool in(const std::string_view (&labels)[N], std::string_view label) {
  return std::find(std::begin(labels), std::end(labels), label) != std::end(labels);
}

// Matching is exact, so the label must already be lower-cased and trimmed, as charset_of returns
// it. A bare "utf-16" counts as little-endian.
Encoding encoding_for(std::string_view label) {
  if (in(utf16be_labels, label)) return Encoding::Utf16Be;
  if (in(utf16le_labels, label)) return Encoding::Utf16Le;
  if (in(windows1252_labels, label)) return Encoding::Windows1252;
  if (in(replacement_labels, label)) return Encoding::Replacement;
  if (in(other_known_labels, label)) return Encoding::AsciiCompatible;
  return Encoding::Utf8;  // utf-8 labels, unknown labels and no label
}

// Picks the length from the size of cp, then spreads its bits six at a time over the trailing
// bytes: 0x20AC becomes E2 82 AC. It doesn't check for surrogates or values above 0x10FFFF, so
// callers must keep those out.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

// UTF-8 decode with one U+FFFD per maximal ill-formed subpart.
std::string decode_utf8(ByteSpan b) {
  std::string out;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t needed = 0;
    char32_t cp = 0;
    // Range allowed for the next continuation byte. The narrower limits below affect only the
    // first one: after E0 or F0 they reject overlong forms, after ED surrogates, and after F4 code
    // points above 0x10FFFF.
    std::uint8_t lower_bound = 0x80, upper_bound = 0xBF;
    // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      needed = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (c == 0xE0) lower_bound = 0xA0;
      if (c == 0xED) upper_bound = 0x9F;
      needed = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (c == 0xF0) lower_bound = 0x90;
      if (c == 0xF4) upper_bound = 0x8F;
      needed = 3;
      cp = c & 0x07;
    } else {
      append_utf8(out, REPLACEMENT);
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= needed; ++j) {
      if (i + j >= b.size() || b[i + j] < lower_bound || b[i + j] > upper_bound) break;
      cp = (cp << 6) | (b[i + j] & 0x3F);
      lower_bound = 0x80;
      upper_bound = 0xBF;
    }
    if (j <= needed) {
      append_utf8(out, REPLACEMENT);
      // j counts the lead byte and the continuation bytes accepted so far, so the offending byte
      // is read again as a new start. E2 82 41 stops with j = 2 and gives one U+FFFD followed by
      // "A".
      i += j;
    } else {
      append_utf8(out, cp);
      i += needed + 1;
    }
  }
  return out;
}

// Holds a high surrogate in lead until the next unit shows whether it is paired.
std::string decode_utf16(ByteSpan b, bool big_endian) {
  std::string out;
  std::optional<char32_t> lead;
  std::size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    const char32_t unit = big_endian ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The held surrogate had no partner. Only that one is replaced; the current unit falls
      // through and is handled in its own right, possibly as a new lead.
      append_utf8(out, REPLACEMENT);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, REPLACEMENT);
    } else {
      append_utf8(out, unit);
    }
  }
  // A pending surrogate and an odd last byte together still yield a single U+FFFD.
  if (lead || i < b.size()) append_utf8(out, REPLACEMENT);
  return out;
}

// Indexed by byte minus 0x80, covering 0x80 to 0x9F. From 0xA0 up, the byte value is itself the
// code point, so no entries are needed.
constexpr std::array<char32_t, 32> windows1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string charset_of(std::string_view content_type) {
  // Starting at the first semicolon skips the media type, so it is never read as a parameter.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    std::string_view param = content_type.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && lower_trim(param.substr(0, eq)) == "charset") {
      std::string value = lower_trim(param.substr(eq + 1));
      // The size check keeps a lone quote from matching as both front and back, which would make
      // size() - 2 wrap around. Space inside the quotes is trimmed too.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = lower_trim(value.substr(1, value.size() - 2));
      // The first charset parameter wins, even when its value is empty; later ones are not looked
      // at.
      return value;
    }
    pos = next;
  }
  return {};
}

std::string decode_body_text(ByteSpan body, std::string_view content_type) {
  // The size tests guard the indexing for short bodies. The mark is cut off before decoding, so it
  // does not show up in the text as U+FEFF.
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) return decode_utf8(body.subspan(3));
  if (body.size() >= 2 && body[0] == 0xFE && body[1] == 0xFF) return decode_utf16(body.subspan(2), true);
  if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) return decode_utf16(body.subspan(2), false);
  switch (encoding_for(charset_of(content_type))) {
    case Encoding::Utf8:
      return decode_utf8(body);
    case Encoding::Utf16Le:
      return decode_utf16(body, false);
    case Encoding::Utf16Be:
      return decode_utf16(body, true);
    case Encoding::Windows1252: {
      std::string out;
      for (std::uint8_t c : body) {
        append_utf8(out, c >= 0x80 && c < 0xA0 ? windows1252_high[c - 0x80] : static_cast<char32_t>(c));
      }
      return out;
    }
    case Encoding::AsciiCompatible: {
      std::string out;
      // Works on single bytes, so a multi-byte character gives one U+FFFD per high byte, and a
      // trailing byte in the ASCII range stays as a letter: 83 41 under shift_jis becomes U+FFFD
      // and "A".
      for (std::uint8_t c : body) append_utf8(out, c < 0x80 ? static_cast<char32_t>(c) : REPLACEMENT);
      return out;
    }
    case Encoding::Replacement: {
      std::string out;
      // One U+FFFD stands for the entire body, whatever its length; an empty body stays empty.
      if (!body.empty()) append_utf8(out, REPLACEMENT);
      return out;
    }
  }
  return {};
}

}  // namespace keldo::transport
