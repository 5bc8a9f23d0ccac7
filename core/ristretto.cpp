#include "core/ristretto.h"

#include <sodium.h>

#include <algorithm>

#include "core/panic.h"
#include "core/secret_marking.h"

namespace keldo {

RistrettoPoint RistrettoPoint::generator() { return mul_base(RistrettoScalar::one()); }

RistrettoPoint RistrettoPoint::mul_base(const RistrettoScalar& s) {
  RistrettoPoint p;
  // libsodium refuses a result at the identity, which here is s = 0.
  const bool identity = crypto_scalarmult_ristretto255_base(p.bytes_.data(), s.to_bytes().data()) != 0;
  ct::declassify(identity);  // see identity_is_public
  if (identity) {
    if (!identity_is_public(s)) panic("Ristretto255 base multiplication failed");
    p.bytes_.fill(0);
  }
  return p;
}

std::optional<RistrettoPoint> RistrettoPoint::from_bytes(const ByteArray<32>& encoded) {
  // The canonical encoding has bit 255 clear; the libsodium of Debian 12 ignores that bit, so a point would
  // have two encodings that both decode.
  if ((encoded[31] & 0x80) != 0) return std::nullopt;
  if (crypto_core_ristretto255_is_valid_point(encoded.data()) != 1) return std::nullopt;
  RistrettoPoint p;
  p.bytes_ = encoded;
  return p;
}

bool RistrettoPoint::is_identity() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

RistrettoPoint RistrettoPoint::operator-() const {
  RistrettoPoint r;
  const ByteArray<32> identity{};
  if (crypto_core_ristretto255_sub(r.bytes_.data(), identity.data(), bytes_.data()) != 0) {
    panic("Ristretto255 negation failed");
  }
  return r;
}

RistrettoPoint& RistrettoPoint::operator+=(const RistrettoPoint& other) {
  if (crypto_core_ristretto255_add(bytes_.data(), bytes_.data(), other.bytes_.data()) != 0) {
    panic("Ristretto255 addition failed");
  }
  return *this;
}

RistrettoPoint& RistrettoPoint::operator-=(const RistrettoPoint& other) {
  if (crypto_core_ristretto255_sub(bytes_.data(), bytes_.data(), other.bytes_.data()) != 0) {
    panic("Ristretto255 subtraction failed");
  }
  return *this;
}

RistrettoPoint operator*(const RistrettoScalar& s, const RistrettoPoint& p) {
  RistrettoPoint r;
  // libsodium reports an identity result as a failure; here it is a legal result (s = 0 or P = identity).
  const bool identity = crypto_scalarmult_ristretto255(r.bytes_.data(), s.to_bytes().data(), p.bytes_.data()) != 0;
  ct::declassify(identity);  // see identity_is_public
  if (identity) {
    if (!p.is_identity() && !identity_is_public(s)) panic("Ristretto255 scalar multiplication failed");
    r.bytes_.fill(0);
  }
  return r;
}

RistrettoPoint Codec<RistrettoPoint>::decode(Reader& r) {
  ByteArray<32> bytes{};
  const ByteSpan in = r.read_exact(32);
  std::copy(in.begin(), in.end(), bytes.begin());
  // A point in a message is public by the protocol (a commitment, a key, a nonce's point, an OT message).
  ct::declassify(bytes);
  auto point = RistrettoPoint::from_bytes(bytes);
  if (!point) throw DeserializeError::custom(INVALID_RISTRETTO_POINT_TEXT);
  return *point;
}

}  // namespace keldo
