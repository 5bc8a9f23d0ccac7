#pragma once
// The Ristretto255 group over libsodium. Its scalars are the Ed25519 scalars (integers modulo ℓ).
//
// A RistrettoPoint is a group element held as its canonical 32-byte encoding (so equality is a byte
// comparison); the identity (32 zero bytes) is a legal value and a legal result of every operation.

#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/ed25519.h"

namespace keldo {

inline constexpr std::string_view INVALID_RISTRETTO_POINT_TEXT = "Invalid RistrettoPoint";

using RistrettoScalar = Ed25519Scalar;

class RistrettoPoint {
 public:
  // The identity.
  RistrettoPoint() = default;

  static RistrettoPoint identity() { return {}; }
  static RistrettoPoint generator();
  // s·B, constant-time in s.
  static RistrettoPoint mul_base(const RistrettoScalar& s);
  // What Ristretto255 decoding accepts: canonical encodings of group elements.
  static std::optional<RistrettoPoint> from_bytes(const ByteArray<32>& encoded);

  const ByteArray<32>& to_bytes() const { return bytes_; }
  bool is_identity() const;

  RistrettoPoint operator-() const;
  RistrettoPoint& operator+=(const RistrettoPoint& other);
  RistrettoPoint& operator-=(const RistrettoPoint& other);
  friend RistrettoPoint operator+(RistrettoPoint a, const RistrettoPoint& b) { return a += b; }
  friend RistrettoPoint operator-(RistrettoPoint a, const RistrettoPoint& b) { return a -= b; }
  // s·P, constant-time in s.
  friend RistrettoPoint operator*(const RistrettoScalar& s, const RistrettoPoint& p);
  friend RistrettoPoint operator*(const RistrettoPoint& p, const RistrettoScalar& s) { return s * p; }
  friend bool operator==(const RistrettoPoint&, const RistrettoPoint&) = default;

 private:
  ByteArray<32> bytes_{};
};

template <>
struct Codec<RistrettoPoint> {
  static void encode(Writer& w, const RistrettoPoint& value) { w.write(value.to_bytes()); }
  // Refuses anything Ristretto255 decoding refuses with "Invalid RistrettoPoint".
  static RistrettoPoint decode(Reader& r);
};

}  // namespace keldo
