#include "core/ed25519.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/hash.h"
#include "core/panic.h"
#include "core/random.h"
#include "core/secret_marking.h"

namespace keldo {
namespace {

// ℓ, little-endian.
constexpr ByteArray<32> GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

constexpr ByteArray<32> IDENTITY = {0x01};

// The last encodings accepted on this thread. The subgroup check is a multiplication by ℓ; an operation reads
// the same group key from its share every time, and a signer reads back, from every other signer, the
// commitment it computed itself. Only accepted encodings enter, so a hit is the answer the check would give.
// The cache outlives the operation that filled it, so it keeps no received bytes: an entry is the encoding's
// keyed hash, under a key of the thread's own. A peer's bytes read where a point is expected may be anything
// it was given to send (a share, in a faulty or hostile run), and stay nowhere.
class AcceptedEncodings {
 public:
  bool contains(const ByteArray<32>& compressed) const { return find(tag_of(compressed)); }
  void remember(const ByteArray<32>& compressed) {
    const ByteArray<32> tag = tag_of(compressed);
    if (find(tag)) return;
    entries_[next_] = tag;
    next_ = (next_ + 1) % entries_.size();
    used_ = std::min(used_ + 1, entries_.size());
  }

 private:
  ByteArray<32> tag_of(const ByteArray<32>& compressed) const { return blake3_keyed(key_, compressed); }
  bool find(const ByteArray<32>& tag) const {
    for (std::size_t i = 0; i < used_; ++i) {
      if (entries_[i] == tag) return true;
    }
    return false;
  }

  ByteArray<32> key_ = random_array<32>();
  std::array<ByteArray<32>, 8> entries_{};
  std::size_t used_ = 0;
  std::size_t next_ = 0;
};

thread_local AcceptedEncodings accepted_encodings;

}  // namespace

bool identity_is_public(const Ed25519Scalar& s) {
  const bool zero = s.is_zero();
  ct::declassify(zero);
  return zero;
}

bool scalar25519_out_of_range(const ByteArray<32>& little_endian) {
  // The borrow out of value − ℓ is 1 exactly when value < ℓ.
  unsigned borrow = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned diff = static_cast<unsigned>(little_endian[i]) - GROUP_ORDER[i] - borrow;
    borrow = (diff >> 8) & 1U;
  }
  return borrow == 0;
}

bool is_edwards_curve_point(const ByteArray<32>& compressed) {
  // y must be below p = 2^255 − 19: only 2^255 − 19 .. 2^255 − 1 (low byte ≥ 0xed, then all ones) are not.
  const bool y_top_all_ones = (compressed[31] & 0x7f) == 0x7f &&
                              std::all_of(compressed.begin() + 1, compressed.begin() + 31, [](std::uint8_t b) { return b == 0xff; });
  if (y_top_all_ones && compressed[0] >= 0xed) return false;
  // x = 0 only for y = ±1; its sign bit must be clear.
  if ((compressed[31] & 0x80) != 0) {
    ByteArray<32> y = compressed;
    y[31] &= 0x7f;
    ByteArray<32> minus_one{};
    minus_one.fill(0xff);
    minus_one[0] = 0xec;
    minus_one[31] = 0x7f;
    if (y == IDENTITY || y == minus_one) return false;
  }
  // libsodium's addition decompresses and checks the curve equation without a subgroup test.
  ByteArray<32> sum{};
  return crypto_core_ed25519_add(sum.data(), compressed.data(), IDENTITY.data()) == 0;
}

// ---- scalars --------------------------------------------------------------------------------------------

Ed25519Scalar Ed25519Scalar::from_u64(std::uint64_t value) {
  Ed25519Scalar s;
  for (std::size_t i = 0; i < 8; ++i) s.bytes_.bytes()[i] = static_cast<std::uint8_t>(value >> (8 * i));
  // Every u64 is below ℓ.
  return s;
}

std::optional<Ed25519Scalar> Ed25519Scalar::from_bytes(const ByteArray<32>& little_endian) {
  // Whether the value is below ℓ is the outcome of a check: one that is not is refused.
  const bool out_of_range = scalar25519_out_of_range(little_endian);
  ct::declassify(out_of_range);
  if (out_of_range) return std::nullopt;
  Ed25519Scalar s;
  s.bytes_.bytes() = little_endian;
  return s;
}

Ed25519Scalar Ed25519Scalar::from_bytes_mod_order(const ByteArray<32>& little_endian) {
  SecretArray<64> wide;
  std::copy(little_endian.begin(), little_endian.end(), wide.bytes().begin());
  return from_bytes_mod_order_wide(wide.bytes());
}

Ed25519Scalar Ed25519Scalar::from_bytes_mod_order_wide(const ByteArray<64>& little_endian) {
  Ed25519Scalar s;
  crypto_core_ed25519_scalar_reduce(s.bytes_.data(), little_endian.data());
  return s;
}

Ed25519Scalar Ed25519Scalar::random() {
  ensure_sodium();
  Ed25519Scalar s;
  crypto_core_ed25519_scalar_random(s.bytes_.data());
  return s;
}

bool Ed25519Scalar::is_zero() const { return sodium_is_zero(bytes_.data(), 32) == 1; }

Ed25519Scalar Ed25519Scalar::operator-() const {
  Ed25519Scalar r;
  crypto_core_ed25519_scalar_negate(r.bytes_.data(), bytes_.data());
  return r;
}

Ed25519Scalar& Ed25519Scalar::operator+=(const Ed25519Scalar& other) {
  crypto_core_ed25519_scalar_add(bytes_.data(), bytes_.data(), other.bytes_.data());
  return *this;
}

Ed25519Scalar& Ed25519Scalar::operator-=(const Ed25519Scalar& other) {
  crypto_core_ed25519_scalar_sub(bytes_.data(), bytes_.data(), other.bytes_.data());
  return *this;
}

Ed25519Scalar& Ed25519Scalar::operator*=(const Ed25519Scalar& other) {
  crypto_core_ed25519_scalar_mul(bytes_.data(), bytes_.data(), other.bytes_.data());
  return *this;
}

std::optional<Ed25519Scalar> Ed25519Scalar::invert() const {
  Ed25519Scalar r;
  // libsodium fails on zero alone, which has no inverse, and the operation that meets one ends with an error:
  // whether it is zero is public.
  const bool zero = crypto_core_ed25519_scalar_invert(r.bytes_.data(), bytes_.data()) != 0;
  ct::declassify(zero);
  if (zero) return std::nullopt;
  return r;
}

bool operator==(const Ed25519Scalar& a, const Ed25519Scalar& b) {
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), 32) == 0;
}

// ---- points ---------------------------------------------------------------------------------------------

Ed25519Point::Ed25519Point() : bytes_(IDENTITY) {}

Ed25519Point Ed25519Point::generator() { return mul_base(Ed25519Scalar::one()); }

Ed25519Point Ed25519Point::mul_base(const Ed25519Scalar& s) {
  Ed25519Point p;
  // libsodium refuses a result at the identity, which here is s = 0.
  const bool identity = crypto_scalarmult_ed25519_base_noclamp(p.bytes_.data(), s.to_bytes().data()) != 0;
  ct::declassify(identity);  // see identity_is_public
  if (identity) {
    if (!identity_is_public(s)) panic("Ed25519 base multiplication failed");
    p.bytes_ = IDENTITY;
  }
  return p;
}

std::optional<Ed25519Point> Ed25519Point::from_bytes(const ByteArray<32>& compressed) {
  Ed25519Point p;
  p.bytes_ = compressed;
  if (compressed == IDENTITY || accepted_encodings.contains(compressed)) return p;
  // libsodium's check accepts canonical encodings of prime-order-subgroup points except the identity,
  // which it counts among the small-order points.
  if (crypto_core_ed25519_is_valid_point(compressed.data()) != 1) return std::nullopt;
  accepted_encodings.remember(compressed);
  return p;
}

Ed25519Point Ed25519Point::from_subgroup_encoding(const ByteArray<32>& compressed) {
  Ed25519Point p;
  p.bytes_ = compressed;
  accepted_encodings.remember(compressed);
  return p;
}

bool Ed25519Point::is_identity() const { return bytes_ == IDENTITY; }

Ed25519Point Ed25519Point::operator-() const {
  Ed25519Point r;
  if (crypto_core_ed25519_sub(r.bytes_.data(), IDENTITY.data(), bytes_.data()) != 0) panic("Ed25519 negation failed");
  return r;
}

Ed25519Point& Ed25519Point::operator+=(const Ed25519Point& other) {
  if (crypto_core_ed25519_add(bytes_.data(), bytes_.data(), other.bytes_.data()) != 0) panic("Ed25519 addition failed");
  return *this;
}

Ed25519Point& Ed25519Point::operator-=(const Ed25519Point& other) {
  if (crypto_core_ed25519_sub(bytes_.data(), bytes_.data(), other.bytes_.data()) != 0) {
    panic("Ed25519 subtraction failed");
  }
  return *this;
}

Ed25519Point operator*(const Ed25519Scalar& s, const Ed25519Point& p) {
  Ed25519Point r;
  // libsodium refuses the identity as input and as result; both are legal here and give the identity.
  // Scalars are below ℓ, so the top bit that the unclamped variant clears is already clear.
  const bool identity = crypto_scalarmult_ed25519_noclamp(r.bytes_.data(), s.to_bytes().data(), p.bytes_.data()) != 0;
  ct::declassify(identity);  // see identity_is_public
  if (identity) {
    if (!p.is_identity() && !identity_is_public(s)) panic("Ed25519 scalar multiplication failed");
    r.bytes_ = IDENTITY;
  }
  return r;
}

// ---- compact encoding -----------------------------------------------------------------------------------

Ed25519Scalar Codec<Ed25519Scalar>::decode(Reader& r) {
  SecretArray<32> bytes;
  const ByteSpan in = r.read_exact(32);
  std::copy(in.begin(), in.end(), bytes.bytes().begin());
  auto scalar = Ed25519Scalar::from_bytes(bytes.bytes());
  if (!scalar) throw DeserializeError::custom(INVALID_SCALAR25519_TEXT);
  return *scalar;
}

Ed25519Point Codec<Ed25519Point>::decode(Reader& r) {
  ByteArray<32> bytes{};
  const ByteSpan in = r.read_exact(32);
  std::copy(in.begin(), in.end(), bytes.begin());
  // A point in a message is public by the protocol (a commitment, a key, a nonce's point, an OT message).
  ct::declassify(bytes);
  auto point = Ed25519Point::from_bytes(bytes);
  if (!point) throw DeserializeError::custom(INVALID_EDWARDS_POINT_TEXT);
  return *point;
}

}  // namespace keldo
