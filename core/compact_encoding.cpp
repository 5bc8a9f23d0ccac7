/*
 * Holds the parts of the encoding that need no template: error texts, variable-length counts, the
 * reader's cursor and heap budget, and the strict decoders for bool, non-zero numbers and text.
 * Decoding moves one cursor forward through a borrowed view, and a failure leaves by throwing
 * DeserializeError. A decoder that allocates by a length from the input charges the budget first,
 * so the order is read the length, charge, then copy.
 */
#include "core/compact_encoding.h"

#include <limits>

#include "core/secret_marking.h"

namespace keldo {

std::string DeserializeError::display() const {
  switch (kind) {
    case Kind::OutOfBounds:
      return "Out of bounds";
    case Kind::HeapSizeLimitExceeded:
      return "Heap size limit exceeded";
    case Kind::InvalidVarIntEncoding:
      return "Invalid varint encoding";
    case Kind::Custom:
      return std::string(message);
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

std::string DeserializeError::debug() const {
  switch (kind) {
    case Kind::OutOfBounds:
      return "OutOfBounds";
    case Kind::HeapSizeLimitExceeded:
      return "HeapSizeLimitExceeded";
    case Kind::InvalidVarIntEncoding:
      return "InvalidVarIntEncoding";
    case Kind::Custom:
      return "Custom(\"" + std::string(message) + "\")";
  }
  return {};
}

std::string SerializeError::display() const {
  return kind == Kind::OutOfBounds ? "Out of bounds" : std::string(message);
}

std::string SerializeError::debug() const {
  return kind == Kind::OutOfBounds ? "OutOfBounds" : "Custom(\"" + std::string(message) + "\")";
}

void Writer::write_length(std::uint64_t n) {
  // Checked before any byte goes out, so a refused length leaves the output as it was.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    throw SerializeError{SerializeError::Kind::Custom, USIZE_LIMIT_TEXT};
  }
  if (n <= 251) {
    write_byte(static_cast<std::uint8_t>(n));
    return;
  }
  // k is the fewest bytes that hold n, and the marker 251 + k announces it. For 300 (0x012C) k is
  // 2 and the bytes are 253, 0x2C, 0x01.
  std::uint8_t k = 1;
  while (k < 4 && (n >> (8 * k)) != 0) ++k;
  std::uint8_t bytes[5];
  bytes[0] = static_cast<std::uint8_t>(251 + k);
  for (std::uint8_t i = 0; i < k; ++i) bytes[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  write({bytes, static_cast<std::size_t>(1 + k)});
}

void Writer::write_u32_usize(std::uint64_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    throw SerializeError{SerializeError::Kind::Custom, USIZE_LIMIT_TEXT};
  }
  Codec<std::uint32_t>::encode(*this, static_cast<std::uint32_t>(n));
}

ByteSpan Reader::read_exact(std::size_t n) {
  // Comparing n with what remains avoids cursor_ + n, which could overflow for a huge n.
  if (remaining() < n) throw DeserializeError{DeserializeError::Kind::OutOfBounds, {}};
  // A view into the input, not a copy: it is valid only as long as the input is.
  const ByteSpan out = data_.subspan(cursor_, n);
  cursor_ += n;
  return out;
}

std::uint32_t Reader::read_length() {
  if (remaining() == 0) throw DeserializeError{DeserializeError::Kind::OutOfBounds, {}};
  // A length is public: the ciphertext's own length shows it.
  KELDO_DECLASSIFY(data_.data() + cursor_, std::min<std::size_t>(remaining(), 5));
  const std::uint8_t m = data_[cursor_];
  if (m < 0xFC) {
    ++cursor_;
    return m;
  }
  // Markers 252 to 255 give k from 1 to 4, so the value fits 32 bits.
  const std::size_t k = m - 251;
  if (remaining() < 1 + k) throw DeserializeError{DeserializeError::Kind::OutOfBounds, {}};
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < k; ++i) v |= static_cast<std::uint32_t>(data_[cursor_ + 1 + i]) << (8 * i);
  // Refuses any form longer than needed, which keeps one encoding per length: 252, 200 should have
  // been the single byte 200, and 253, 44, 0 has a zero top byte.
  if ((k == 1 && v < 252) || data_[cursor_ + k] == 0) {
    throw DeserializeError{DeserializeError::Kind::InvalidVarIntEncoding, {}};
  }
  cursor_ += 1 + k;
  return v;
}

void Reader::charge(std::uint64_t count, std::uint64_t element_size) {
  // Without a limit nothing is counted, and heap_used() stays 0.
  if (!heap_limit_) return;
  std::uint64_t add = 0;
  if (element_size != 0 && count > std::numeric_limits<std::uint64_t>::max() / element_size) {
    add = std::numeric_limits<std::uint64_t>::max();
  } else {
    add = count * element_size;
  }
  // Both the product and the sum stick at the maximum, as a wrapped total could slip back under
  // the limit.
  heap_used_ = (heap_used_ > std::numeric_limits<std::uint64_t>::max() - add) ? std::numeric_limits<std::uint64_t>::max()
                                                                              : heap_used_ + add;
  if (heap_used_ > *heap_limit_) throw DeserializeError{DeserializeError::Kind::HeapSizeLimitExceeded, {}};
}

bool Codec<bool>::decode(Reader& r) {
  const std::uint8_t b = r.read_byte();
  if (b > 1) throw DeserializeError::custom("Invalid bool encoding");
  return b == 1;
}

NonZeroU16 Codec<NonZeroU16>::decode(Reader& r) {
  std::uint16_t v = Codec<std::uint16_t>::decode(r);
  // Party ids and counts are public.
  ct::declassify(v);
  if (v == 0) throw DeserializeError::custom("Zero value in a NonZero type");
  return {v};
}

bool is_valid_utf8(ByteSpan s) {
  std::size_t i = 0;
  // Each pass takes one whole character: the lead byte gives its length and top bits, and each
  // continuation byte adds six more. E2 82 AC gives 2, then 0x82, then 0x20AC.
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte with no lead before it (0x80 to 0xBF), or 0xF8 and above.
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t j = 1; j < len; ++j) {
      if ((s[i + j] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string Codec<std::string>::decode(Reader& r) {
  const std::uint32_t n = r.read_length();
  // Charged before the bytes are read, so a length over the budget reports the heap limit even
  // when the input is also too short.
  r.charge(n, 1);
  const ByteSpan b = r.read_exact(n);
  if (!is_valid_utf8(b)) throw DeserializeError::custom("Invalid utf8 string");
  return std::string(b.begin(), b.end());
}

}  // namespace keldo
