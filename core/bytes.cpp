#include "core/bytes.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace keldo {

std::string to_hex(ByteSpan bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // What was decoded so far may be most of a secret record.
      secure_wipe(out.data(), i);
      return std::nullopt;
    }
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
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
  const std::size_t size = bytes_.size() + more.size();
  // Doubling, as the vector itself would grow, so that appending byte by byte stays linear.
  if (size > bytes_.capacity()) reserve(std::max(size, 2 * bytes_.capacity()));
  bytes_.insert(bytes_.end(), more.begin(), more.end());
}

void SecretBytes::resize(std::size_t size) {
  if (size < bytes_.size()) {
    secure_wipe(bytes_.data() + size, bytes_.size() - size);
  } else {
    reserve(size);
  }
  bytes_.resize(size);
}

}  // namespace keldo
