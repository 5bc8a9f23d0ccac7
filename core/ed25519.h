#pragma once
// The Ed25519 group (the prime-order subgroup of the Edwards form of Curve25519) and its scalars, over
// libsodium.
//
// An Ed25519Scalar is an integer modulo the group order ℓ = 2^252 + 27742317777372353535851937790883648493;
// the same scalars serve the Ristretto255 group. It is wiped on destruction and its arithmetic is
// constant-time. An Ed25519Point is always in the prime-order subgroup; the identity is a legal value and a
// legal result of every operation. Points are kept as their canonical 32-byte compressed encoding, so
// equality is a byte comparison.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/compact_encoding.h"

namespace keldo {

// The refusal of an Ed25519 or Ristretto255 scalar (the same text as a secp256k1 scalar's).
inline constexpr std::string_view INVALID_SCALAR25519_TEXT = "Invalid Scalar";
inline constexpr std::string_view INVALID_EDWARDS_POINT_TEXT = "Invalid EdwardsPoint";

class Ed25519Scalar {
 public:
  // Zero.
  Ed25519Scalar() = default;
  Ed25519Scalar(const Ed25519Scalar&) = default;
  Ed25519Scalar& operator=(const Ed25519Scalar&) = default;
  ~Ed25519Scalar() = default;  // the SecretArray wipes itself

  static Ed25519Scalar zero() { return {}; }
  static Ed25519Scalar one() { return from_u64(1); }
  static Ed25519Scalar from_u64(std::uint64_t value);
  // Canonical encodings only: the little-endian value if it is below ℓ, nothing otherwise.
  static std::optional<Ed25519Scalar> from_bytes(const ByteArray<32>& little_endian);
  // The little-endian value reduced modulo ℓ.
  static Ed25519Scalar from_bytes_mod_order(const ByteArray<32>& little_endian);
  static Ed25519Scalar from_bytes_mod_order_wide(const ByteArray<64>& little_endian);
  // Uniform in [0, ℓ) from OS randomness.
  static Ed25519Scalar random();

  // 32 bytes little-endian, below ℓ.
  const SecretArray<32>& to_bytes() const { return bytes_; }

  bool is_zero() const;
  Ed25519Scalar operator-() const;
  Ed25519Scalar& operator+=(const Ed25519Scalar& other);
  Ed25519Scalar& operator-=(const Ed25519Scalar& other);
  Ed25519Scalar& operator*=(const Ed25519Scalar& other);
  // Constant-time inverse; nothing for zero.
  std::optional<Ed25519Scalar> invert() const;

  // Constant-time comparison.
  friend bool operator==(const Ed25519Scalar& a, const Ed25519Scalar& b);
  friend Ed25519Scalar operator+(Ed25519Scalar a, const Ed25519Scalar& b) { return a += b; }
  friend Ed25519Scalar operator-(Ed25519Scalar a, const Ed25519Scalar& b) { return a -= b; }
  friend Ed25519Scalar operator*(Ed25519Scalar a, const Ed25519Scalar& b) { return a *= b; }

 private:
  SecretArray<32> bytes_;
};

// Whether s is zero, declassified, for the multiplications (here and in Ristretto255) whose result is the
// identity. s·P with s below ℓ and P in the prime-order subgroup is the identity exactly when s = 0 or P is:
// that is all libsodium's refusal of an identity result tells, and libsodium itself branches on it (on the
// encoded result), so the fact is not kept from timing anyway. The result itself stays secret.
bool identity_is_public(const Ed25519Scalar& s);

// True when 32 little-endian bytes are not below ℓ; constant-time.
bool scalar25519_out_of_range(const ByteArray<32>& little_endian);

// True when the bytes are the canonical compressed encoding (y below 2^255 − 19, no sign bit on x = 0) of a
// point of the Edwards curve, of any order.
bool is_edwards_curve_point(const ByteArray<32>& compressed);

class Ed25519Point {
 public:
  // The identity.
  Ed25519Point();

  static Ed25519Point identity() { return {}; }
  static Ed25519Point generator();
  // s·B, constant-time in s.
  static Ed25519Point mul_base(const Ed25519Scalar& s);
  // The canonical encoding of a point of the prime-order subgroup (the identity included); nothing for
  // anything else, including the seven other torsion points and points with a torsion component. The last few
  // encodings accepted on the calling thread are remembered, so reading one of them again is a comparison.
  static std::optional<Ed25519Point> from_bytes(const ByteArray<32>& compressed);
  // The encoding of a point that is in the prime-order subgroup by construction (a sum or multiple of such
  // points, computed here), taken without the check and remembered as accepted. Never for bytes from outside.
  static Ed25519Point from_subgroup_encoding(const ByteArray<32>& compressed);

  const ByteArray<32>& to_bytes() const { return bytes_; }
  bool is_identity() const;

  Ed25519Point operator-() const;
  Ed25519Point& operator+=(const Ed25519Point& other);
  Ed25519Point& operator-=(const Ed25519Point& other);
  friend Ed25519Point operator+(Ed25519Point a, const Ed25519Point& b) { return a += b; }
  friend Ed25519Point operator-(Ed25519Point a, const Ed25519Point& b) { return a -= b; }
  // s·P, constant-time in s.
  friend Ed25519Point operator*(const Ed25519Scalar& s, const Ed25519Point& p);
  friend Ed25519Point operator*(const Ed25519Point& p, const Ed25519Scalar& s) { return s * p; }
  friend bool operator==(const Ed25519Point&, const Ed25519Point&) = default;

 private:
  ByteArray<32> bytes_;
};

template <>
struct Codec<Ed25519Scalar> {
  static void encode(Writer& w, const Ed25519Scalar& value) { w.write(value.to_bytes().bytes()); }
  // Refuses values not below ℓ with "Invalid Scalar".
  static Ed25519Scalar decode(Reader& r);
};

template <>
struct Codec<Ed25519Point> {
  static void encode(Writer& w, const Ed25519Point& value) { w.write(value.to_bytes()); }
  // Refuses anything but a point of the prime-order subgroup with "Invalid EdwardsPoint".
  static Ed25519Point decode(Reader& r);
};

}  // namespace keldo
