#include "core/base58.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/constant_time.h"
#include "core/hash.h"
#include "core/panic.h"
#include "core/room_id.h"
#include "core/secret_marking.h"

namespace keldo {
namespace {

// Digit value of an ASCII byte, or -1 when it is not in the alphabet.
constexpr std::int32_t digit_of(std::uint8_t byte) {
  const std::int32_t c = byte;
  struct Span {
    std::int32_t lo, hi, base;
  };
  constexpr Span spans[] = {{'1', '9', 0}, {'A', 'H', 9}, {'J', 'N', 17}, {'P', 'Z', 22}, {'a', 'k', 33}, {'m', 'z', 44}};
  std::int32_t value = 0;
  std::int32_t valid = 0;
  for (const Span& s : spans) {
    const std::int32_t mask = -in_range(c, s.lo, s.hi);
    value |= mask & (c - s.lo + s.base);
    valid |= mask;
  }
  return (value & valid) | ~valid;
}

// Alphabet character of a digit 0..57.
constexpr char char_of(std::uint8_t digit) {
  const std::int32_t d = digit;
  struct Span {
    std::int32_t lo, hi, first;
  };
  constexpr Span spans[] = {{0, 8, '1'}, {9, 16, 'A'}, {17, 21, 'J'}, {22, 32, 'P'}, {33, 43, 'a'}, {44, 57, 'm'}};
  std::int32_t c = 0;
  for (const Span& s : spans) c |= -in_range(d, s.lo, s.hi) & (d - s.lo + s.first);
  return static_cast<char>(c);
}

constexpr bool alphabet_round_trips() {
  for (std::size_t i = 0; i < BASE58_ALPHABET.size(); ++i) {
    if (char_of(static_cast<std::uint8_t>(i)) != BASE58_ALPHABET[i]) return false;
    if (digit_of(static_cast<std::uint8_t>(BASE58_ALPHABET[i])) != static_cast<std::int32_t>(i)) return false;
  }
  std::size_t valid = 0;
  for (int c = 0; c < 128; ++c) valid += digit_of(static_cast<std::uint8_t>(c)) >= 0 ? 1 : 0;
  return valid == 58;
}
static_assert(alphabet_round_trips());

ByteArray<4> checksum_of(ByteSpan payload) {
  ByteArray<32> first = sha256(payload);
  ByteArray<32> second = sha256(first);
  ByteArray<4> out{};
  std::copy_n(second.begin(), 4, out.begin());
  secure_wipe(first.data(), first.size());
  secure_wipe(second.data(), second.size());
  return out;
}

std::string byte_list(const ByteArray<4>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

}  // namespace

std::string Base58Error::display() const {
  switch (kind) {
    case Kind::BufferTooSmall:
      return "buffer provided to decode base58 encoded string into was too small";
    case Kind::InvalidCharacter:
      return "provided string contained invalid character " + debug_char(character) + " at byte " +
             std::to_string(index);
    case Kind::NonAsciiCharacter:
      return "provided string contained non-ascii character starting at byte " + std::to_string(index);
    case Kind::InvalidChecksum:
      return "invalid checksum, calculated checksum: '" + byte_list(checksum) +
             "', expected checksum: " + byte_list(expected_checksum);
    case Kind::NoChecksum:
      return "provided string is too small to contain a checksum";
  }
  return {};
}

std::string Base58Error::debug() const {
  switch (kind) {
    case Kind::BufferTooSmall:
      return "BufferTooSmall";
    case Kind::InvalidCharacter:
      return "InvalidCharacter { character: " + debug_char(character) + ", index: " + std::to_string(index) + " }";
    case Kind::NonAsciiCharacter:
      return "NonAsciiCharacter { index: " + std::to_string(index) + " }";
    case Kind::InvalidChecksum:
      return "InvalidChecksum { checksum: " + byte_list(checksum) +
             ", expected_checksum: " + byte_list(expected_checksum) + " }";
    case Kind::NoChecksum:
      return "NoChecksum";
  }
  return {};
}

std::optional<std::size_t> base58_encode_into(ByteSpan data, std::span<char> out) {
  // The data may be a secret (an extended private key): every byte costs one pass over the whole buffer, the
  // digits are built least significant first as values 0..57, and nothing branches on a byte or a digit. Only
  // the text's length is public, as the text's length is.
  const std::size_t room = out.size();
  std::fill(out.begin(), out.end(), '\0');
  auto fail_wiped = [&]() -> std::optional<std::size_t> {
    secure_wipe(out.data(), room);
    return std::nullopt;
  };
  std::uint32_t lost = 0;  // a carry out of the buffer: the value does not fit
  std::uint32_t leading = 1;  // 1 while every byte so far was zero
  std::size_t leading_zeros = 0;
  for (const std::uint8_t byte : data) {
    std::uint32_t carry = byte;
    for (std::size_t i = 0; i < room; ++i) {
      carry += static_cast<std::uint32_t>(static_cast<std::uint8_t>(out[i])) << 8;
      out[i] = static_cast<char>(carry % 58);
      carry /= 58;
    }
    lost |= carry;
    leading &= static_cast<std::uint32_t>(in_range(byte, 0, 0));
    leading_zeros += leading;
  }
  // The value's digits, and every leading zero byte becomes one more, a leading '1' (digits above the value's
  // are zeros already).
  std::size_t significant = 0;
  for (std::size_t i = 0; i < room; ++i) {
    const std::size_t nonzero = static_cast<std::size_t>(in_range(static_cast<std::uint8_t>(out[i]), 1, 57));
    significant ^= (significant ^ (i + 1)) & (std::size_t{0} - nonzero);
  }
  // Whether a carry was lost is public (the output does not fit), not the carry.
  std::size_t lengths[3] = {significant, leading_zeros, (lost | (0U - lost)) >> 31};
  ct::declassify(lengths);
  if (lengths[2] != 0 || lengths[0] + lengths[1] > room) return fail_wiped();
  const std::size_t used = lengths[0] + lengths[1];
  for (std::size_t i = 0; i < used; ++i) out[i] = char_of(static_cast<std::uint8_t>(out[i]));
  std::reverse(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
  return used;
}

std::optional<std::size_t> base58check_encode_into(ByteSpan payload, std::span<char> out) {
  // The payload is a private key as often as not: held where it wipes itself, with room for the checksum
  // so that it never moves.
  SecretBytes full;
  full.reserve(payload.size() + BASE58_CHECKSUM_SIZE);
  full.append(payload);
  full.append(checksum_of(payload));
  return base58_encode_into(full.bytes(), out);
}

namespace {
// log(256) / log(58) < 1.37: room for every digit of n bytes.
std::size_t encoded_bound(std::size_t n) { return n + n / 2 + 1; }
}  // namespace

std::string base58_encode(ByteSpan data) {
  std::string out(encoded_bound(data.size()), '\0');
  const auto written = base58_encode_into(data, out);
  if (!written) panic("base58 output bound too small");
  out.resize(*written);
  return out;
}

std::string base58check_encode(ByteSpan payload) {
  std::string out(encoded_bound(payload.size() + BASE58_CHECKSUM_SIZE), '\0');
  const auto written = base58check_encode_into(payload, out);
  if (!written) panic("base58 output bound too small");
  out.resize(*written);
  return out;
}

Result<std::size_t, Base58Error> base58_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  // The text may be a secret (an extended private key): every character costs one pass over the whole room,
  // the value is built least significant byte first, and nothing branches on a character or on the value.
  // Only the outcomes are public: an error, which ends the decoding and names its place (and the character),
  // and the decoded length, which the caller checks against its format.
  const std::size_t room = out.size();
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  auto fail_wiped = [&](Base58Error e) -> Result<std::size_t, Base58Error> {
    secure_wipe(out.data(), room);
    return fail(e);
  };
  std::uint32_t leading = 1;  // 1 while every character so far was a '1'
  std::size_t leading_ones = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    const std::int32_t digit = digit_of(c);  // -1 for a byte above 127 too
    const std::uint32_t bad = static_cast<std::uint32_t>(digit) >> 31;
    std::uint32_t value = static_cast<std::uint32_t>(digit) & (bad - 1);
    for (std::size_t j = 0; j < room; ++j) {
      value += static_cast<std::uint32_t>(out[j]) * 58;
      out[j] = static_cast<std::uint8_t>(value & 0xff);
      value >>= 8;
    }
    // A carry out of the room: the value no longer fits.
    const std::uint32_t overflow = (value | (0U - value)) >> 31;
    leading &= static_cast<std::uint32_t>(in_range(c, '1', '1'));
    leading_ones += leading;
    std::uint32_t failed = bad | overflow;
    ct::declassify(failed);
    if (failed != 0) {
      std::uint32_t error[2] = {bad, static_cast<std::uint32_t>(c)};
      ct::declassify(error);
      if (error[0] == 0) return fail_wiped(Base58Error::buffer_too_small());
      if (error[1] > 127) return fail_wiped(Base58Error::non_ascii_character(i));
      return fail_wiped(Base58Error::invalid_character(static_cast<std::uint8_t>(error[1]), i));
    }
  }
  // The value's length in bytes, and every leading '1' stands for one more, a leading zero byte. Whether a
  // byte is zero comes from arithmetic on a byte the compiler cannot bound: a comparison (in_range) gave clang
  // a flag, and the length a select on the secret bytes.
  std::size_t significant = 0;
  for (std::size_t j = 0; j < room; ++j) {
    const std::uint32_t byte = ct::value_barrier(static_cast<std::uint32_t>(out[j]));
    const std::size_t nonzero = (byte + 0xff) >> 8;  // 1 for 1..255, 0 for 0
    significant ^= (significant ^ (j + 1)) & (std::size_t{0} - nonzero);
  }
  std::size_t lengths[2] = {significant, leading_ones};
  ct::declassify(lengths);
  if (lengths[0] + lengths[1] > room) return fail_wiped(Base58Error::buffer_too_small());
  const auto value_end = out.begin() + static_cast<std::ptrdiff_t>(lengths[0]);
  std::reverse(out.begin(), value_end);
  std::copy_backward(out.begin(), value_end, value_end + static_cast<std::ptrdiff_t>(lengths[1]));
  std::fill_n(out.begin(), lengths[1], std::uint8_t{0});
  return lengths[0] + lengths[1];
}

Result<std::size_t, Base58Error> base58check_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  const auto decoded = base58_decode_into(text, out);
  if (!decoded) return fail(decoded.error());
  const std::size_t length = *decoded;
  if (length < BASE58_CHECKSUM_SIZE) {
    secure_wipe(out.data(), length);
    return fail(Base58Error::no_checksum());
  }
  const std::size_t payload = length - BASE58_CHECKSUM_SIZE;
  const ByteArray<4> computed = checksum_of(out.first(payload));
  ByteArray<4> carried{};
  std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(payload), BASE58_CHECKSUM_SIZE, carried.begin());
  // The outcome of the check is public, and a mismatch's message shows both checksums.
  const bool mismatch = CRYPTO_memcmp(computed.data(), carried.data(), BASE58_CHECKSUM_SIZE) != 0;
  ct::declassify(mismatch);
  if (mismatch) {
    secure_wipe(out.data(), length);
    return fail(Base58Error::invalid_checksum(computed, carried));
  }
  return payload;
}

Result<Bytes, Base58Error> base58_decode(std::string_view text, std::size_t max_size) {
  Bytes out(max_size);
  const auto decoded = base58_decode_into(text, out);
  if (!decoded) return fail(decoded.error());
  out.resize(*decoded);
  return out;
}

Result<Bytes, Base58Error> base58check_decode(std::string_view text, std::size_t max_size) {
  Bytes out(max_size);
  const auto decoded = base58check_decode_into(text, out);
  if (!decoded) return fail(decoded.error());
  // Drop the checksum without leaving it in the spare capacity.
  secure_wipe(out.data() + *decoded, out.size() - *decoded);
  out.resize(*decoded);
  return out;
}

}  // namespace keldo
