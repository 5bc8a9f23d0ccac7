#pragma once
// secp256k1 scalars and points as value types, over libsecp256k1's own arithmetic.
//
// A Secp256k1Scalar is always reduced modulo the group order n; its memory is wiped on destruction and its
// arithmetic is constant-time unless a function says _vartime. A Secp256k1Point is a point of the curve or,
// explicitly, the point at infinity (the identity); it is kept in projective form. Points are treated as
// public values: addition and comparison run in variable time, while multiplication by a scalar is
// constant-time in the scalar.
//
// In the compact encoding a scalar is 32 bytes big-endian and a point is its 33-byte SEC1 compressed form,
// with the point at infinity written as 33 zero bytes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <secp256k1.h>

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/secp256k1_impl.h"

namespace keldo {

inline constexpr std::string_view INVALID_SCALAR_TEXT = "Invalid Scalar";
inline constexpr std::string_view INVALID_COMPRESSED_POINT_TEXT = "Invalid Compressed AffinePoint";

// The process-wide libsecp256k1 context, created once (thread-safe) and blinded with OS randomness. It may
// be used concurrently for signing and verification through the library's public API; it is never freed.
const secp256k1_context* secp256k1_shared_context();

class Secp256k1Scalar {
 public:
  // Zero.
  Secp256k1Scalar();
  Secp256k1Scalar(const Secp256k1Scalar& other) = default;
  Secp256k1Scalar& operator=(const Secp256k1Scalar& other) = default;
  ~Secp256k1Scalar();

  static Secp256k1Scalar zero() { return {}; }
  static Secp256k1Scalar one() { return from_u64(1); }
  static Secp256k1Scalar from_u64(std::uint64_t value);
  // The big-endian value if it is below n; nothing otherwise.
  static std::optional<Secp256k1Scalar> from_bytes(const ByteArray<32>& big_endian);
  // The big-endian value reduced modulo n.
  static Secp256k1Scalar from_bytes_mod_order(const ByteArray<32>& big_endian);
  // Uniform in [0, n) from OS randomness.
  static Secp256k1Scalar random();

  // 32 bytes big-endian.
  SecretArray<32> to_bytes() const;

  bool is_zero() const;
  Secp256k1Scalar operator-() const;
  Secp256k1Scalar& operator+=(const Secp256k1Scalar& other);
  Secp256k1Scalar& operator-=(const Secp256k1Scalar& other);
  Secp256k1Scalar& operator*=(const Secp256k1Scalar& other);
  // Constant-time inverse; nothing for zero.
  std::optional<Secp256k1Scalar> invert() const;
  // Variable-time inverse, for public values only; nothing for zero.
  std::optional<Secp256k1Scalar> invert_vartime() const;

  // Constant-time comparison.
  friend bool operator==(const Secp256k1Scalar& a, const Secp256k1Scalar& b);
  friend Secp256k1Scalar operator+(Secp256k1Scalar a, const Secp256k1Scalar& b) { return a += b; }
  friend Secp256k1Scalar operator-(Secp256k1Scalar a, const Secp256k1Scalar& b) { return a -= b; }
  friend Secp256k1Scalar operator*(Secp256k1Scalar a, const Secp256k1Scalar& b) { return a *= b; }

  const keldo_secp_scalar& raw() const { return raw_; }

 private:
  keldo_secp_scalar raw_;
};

class Secp256k1Point {
 public:
  // The point at infinity.
  Secp256k1Point();

  static Secp256k1Point identity() { return {}; }
  static Secp256k1Point generator();
  // k·G, constant-time in k.
  static Secp256k1Point mul_base(const Secp256k1Scalar& k);
  // Whether `secret` is a key (not zero) whose public key is this point. The secret is read without a branch;
  // its public key, a public key, is compared in the open, and the verdict is public (a key that is refused
  // ends the operation with an error).
  bool is_public_key_of(const Secp256k1Scalar& secret) const;
  // a·P + b·G in variable time, for verification with public scalars.
  static Secp256k1Point mul_add_base_vartime(const Secp256k1Scalar& a, const Secp256k1Point& p,
                                             const Secp256k1Scalar& b);

  // SEC1 compressed: tag 0x02 or 0x03, or the compact tag 0x05 (the point with even y), then x. Nothing for
  // any other tag, an x not below the field prime, or an x with no curve point.
  static std::optional<Secp256k1Point> from_compressed(const ByteArray<33>& bytes);
  // SEC1 uncompressed: 0x04, x, y, on the curve.
  static std::optional<Secp256k1Point> from_uncompressed(const ByteArray<65>& bytes);

  bool is_identity() const;
  // A public key is never the point at infinity: these stop the task (Panic) if it is.
  ByteArray<33> to_compressed_bytes() const;
  ByteArray<65> to_uncompressed_bytes() const;
  // The wire form: compressed, or 33 zero bytes for the identity. Constant time, for a point that may still be
  // secret (committed and not yet opened, or hashed into a proof before it is sent).
  ByteArray<33> to_wire_bytes() const;

  Secp256k1Point doubled() const;
  Secp256k1Point operator-() const;
  Secp256k1Point& operator+=(const Secp256k1Point& other);
  Secp256k1Point& operator-=(const Secp256k1Point& other);
  // this + other in constant time, for points derived from secrets (the operators above are variable time).
  Secp256k1Point add_const(const Secp256k1Point& other) const;
  friend Secp256k1Point operator+(Secp256k1Point a, const Secp256k1Point& b) { return a += b; }
  friend Secp256k1Point operator-(Secp256k1Point a, const Secp256k1Point& b) { return a -= b; }
  // k·P, constant-time in k.
  friend Secp256k1Point operator*(const Secp256k1Scalar& k, const Secp256k1Point& p);
  friend Secp256k1Point operator*(const Secp256k1Point& p, const Secp256k1Scalar& k) { return k * p; }
  friend bool operator==(const Secp256k1Point& a, const Secp256k1Point& b);

  const keldo_secp_gej& raw() const { return raw_; }

 private:
  keldo_secp_gej raw_;
};

template <>
struct Codec<Secp256k1Scalar> {
  static void encode(Writer& w, const Secp256k1Scalar& value);
  // Refuses values not below n with "Invalid Scalar".
  static Secp256k1Scalar decode(Reader& r);
};

template <>
struct Codec<Secp256k1Point> {
  // The compressed form; the point at infinity as 33 zero bytes.
  static void encode(Writer& w, const Secp256k1Point& value);
  // Refuses anything but a compressed (or compact-tagged) curve point or 33 zero bytes with
  // "Invalid Compressed AffinePoint".
  static Secp256k1Point decode(Reader& r);
};

// Heap charges of decoded lists: a point is held in projective form.
template <>
struct HeapCharge<Secp256k1Point> {
  static constexpr std::uint64_t value = 120;
};
template <>
struct HeapCharge<std::pair<Secp256k1Scalar, Secp256k1Scalar>> {
  static constexpr std::uint64_t value = 64;
};

}  // namespace keldo
