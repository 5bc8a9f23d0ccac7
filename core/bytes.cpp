#include "core/bytes.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "core/constant_time.h"
#include "core/secret_marking.h"

namespace keldo {

// Shares and keys pass through both: no table is indexed by a digit and nothing branches on one.
std::string to_hex(ByteSpan bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = hex_digit(static_cast<std::uint8_t>(bytes[i] >> 4));
    out[2 * i + 1] = hex_digit(static_cast<std::uint8_t>(bytes[i] & 0x0f));
  }
  return out;
}

std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  std::int32_t invalid = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int32_t hi = hex_digit_value(static_cast<std::uint8_t>(text[2 * i]));
    const std::int32_t lo = hex_digit_value(static_cast<std::uint8_t>(text[2 * i + 1]));
    invalid |= hi | lo;  // negative once any digit was not one
    out[i] = static_cast<std::uint8_t>(((hi & 0x0f) << 4) | (lo & 0x0f));
  }
  // Whether the text is hexadecimal is the outcome of a check, reported to the caller: its sign bit alone,
  // since the other bits hold the digits' values.
  const std::uint32_t refused = ct::revealed(static_cast<std::uint32_t>(invalid) >> 31);
  if (refused != 0) {
    secure_wipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

bool secret_bytes_equal(const void* a, const void* b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

std::size_t fit_to_size(Bytes& bytes) {
  // Twice the size and a page: a received frame keeps its 48 bytes of tag and MAC, a message its headroom.
  if (bytes.capacity() - bytes.size() > bytes.size() + 4096) {
    Bytes fitted(bytes.begin(), bytes.end());
    secure_wipe(bytes.data(), bytes.size());
    bytes.swap(fitted);
  }
  return bytes.capacity();
}

void reserve_wiping(Bytes& bytes, std::size_t capacity) {
  if (capacity <= bytes.capacity()) return;
  Bytes grown;
  grown.reserve(capacity);
  grown.assign(bytes.begin(), bytes.end());
  secure_wipe(bytes.data(), bytes.size());
  bytes.swap(grown);
}

void SecretBytes::append(ByteSpan more) {
  const std::size_t size = contents_.size() + more.size();
  // Doubling, as the vector itself would grow, so that appending byte by byte stays linear.
  if (size > contents_.capacity()) reserve(std::max(size, 2 * contents_.capacity()));
  contents_.insert(contents_.end(), more.begin(), more.end());
}

void SecretBytes::resize(std::size_t size) {
  if (size < contents_.size()) {
    secure_wipe(contents_.data() + size, contents_.size() - size);
  } else {
    reserve(size);
  }
  contents_.resize(size);
}

}  // namespace keldo
