/*
 * Wraps the C interface of secp256k1_impl.h in value types for scalars and curve points, plus the
 * codecs that put them on the wire. Each operation starts from a default-constructed result, zero
 * or the point at infinity, and lets the C call fill its raw storage. Parsing returns nothing on
 * bad input, and the decoders turn that into a DeserializeError. Base-point multiplication also
 * needs the one shared context, built on first use. Code that must branch on a check of a possibly
 * secret value declassifies the outcome first, so memcheck accepts the branch.
 */
#include "core/secp256k1.h"

#include <algorithm>

#include "core/panic.h"
#include "core/random.h"
#include "core/secret_marking.h"

namespace keldo {

const secp256k1_context* secp256k1_shared_context() {
  // Built once under the static-initialisation guard; the seed only blinds the base-point multiplication.
  static const secp256k1_context* const context = [] {
    SecretArray<32> seed(random_array<32>());
    secp256k1_context* ctx = keldo_secp_context_create(seed.data());
    // A null must not get past this point: the static would keep it, and mul_base reads the
    // generator tables through this pointer without checking it.
    if (ctx == nullptr) panic("secp256k1 context could not be created");
    return ctx;
  }();
  return context;
}

// ---- scalars --------------------------------------------------------------------------------------------

Secp256k1Scalar::Secp256k1Scalar() { keldo_secp_scalar_set_u64(&raw_, 0); }

// Temporaries and by-value operands are wiped too. The class declares copies but no moves, so
// returning or passing a scalar on may leave a second copy, which its own destructor clears.
Secp256k1Scalar::~Secp256k1Scalar() { secure_wipe(&raw_, sizeof(raw_)); }

Secp256k1Scalar Secp256k1Scalar::from_u64(std::uint64_t value) {
  Secp256k1Scalar s;
  keldo_secp_scalar_set_u64(&s.raw_, value);
  return s;
}

std::optional<Secp256k1Scalar> Secp256k1Scalar::from_bytes(const ByteArray<32>& big_endian) {
  Secp256k1Scalar s;
  // Whether the value is below n is the outcome of a check: one that is not is refused.
  const bool out_of_range = keldo_secp_scalar_set_b32(&s.raw_, big_endian.data()) != 0;
  // Declassified before the branch below, which memcheck would otherwise report when the input
  // bytes are marked secret.
  ct::declassify(out_of_range);
  if (out_of_range) return std::nullopt;
  return s;
}

Secp256k1Scalar Secp256k1Scalar::from_bytes_mod_order(const ByteArray<32>& big_endian) {
  Secp256k1Scalar s;
  // The overflow result is ignored on purpose, because the C call has already stored the reduced
  // value: n + 5 becomes 5.
  keldo_secp_scalar_set_b32(&s.raw_, big_endian.data());
  return s;
}

Secp256k1Scalar Secp256k1Scalar::random() {
  SecretArray<32> bytes;
  Secp256k1Scalar s;
  // Draws again while the value is not below n. Reducing instead would make the smallest values
  // slightly more likely. A redraw is extremely rare, since n lies just under 2^256, and zero is a
  // possible result.
  do {
    random_bytes(bytes.bytes());
  } while (keldo_secp_scalar_set_b32(&s.raw_, bytes.data()) != 0);
  return s;
}

SecretArray<32> Secp256k1Scalar::to_bytes() const {
  SecretArray<32> out;
  keldo_secp_scalar_get_b32(out.data(), &raw_);
  return out;
}

bool Secp256k1Scalar::is_zero() const { return keldo_secp_scalar_is_zero(&raw_) != 0; }

Secp256k1Scalar Secp256k1Scalar::operator-() const {
  Secp256k1Scalar r;
  keldo_secp_scalar_negate(&r.raw_, &raw_);
  return r;
}

Secp256k1Scalar& Secp256k1Scalar::operator+=(const Secp256k1Scalar& other) {
  keldo_secp_scalar_add(&raw_, &raw_, &other.raw_);
  return *this;
}

// The negation is a separate temporary, so a -= a works: 5 + (n - 5) reduces to 0.
Secp256k1Scalar& Secp256k1Scalar::operator-=(const Secp256k1Scalar& other) { return *this += -other; }

Secp256k1Scalar& Secp256k1Scalar::operator*=(const Secp256k1Scalar& other) {
  keldo_secp_scalar_mul(&raw_, &raw_, &other.raw_);
  return *this;
}

// The zero test has to come first, because the C inverse maps zero to zero and would report no
// failure.
std::optional<Secp256k1Scalar> Secp256k1Scalar::invert() const {
  // Zero has no inverse, and the operation that meets one ends with an error: whether it is zero is public.
  const bool zero = is_zero();
  ct::declassify(zero);
  if (zero) return std::nullopt;
  Secp256k1Scalar r;
  keldo_secp_scalar_inverse(&r.raw_, &raw_);
  return r;
}

std::optional<Secp256k1Scalar> Secp256k1Scalar::invert_vartime() const {
  // Branches on the value without declassifying it, which is acceptable only because callers pass
  // public scalars.
  if (is_zero()) return std::nullopt;
  Secp256k1Scalar r;
  keldo_secp_scalar_inverse_var(&r.raw_, &raw_);
  return r;
}

// The result is not declassified, so a caller comparing secrets does that itself before branching
// on it.
bool operator==(const Secp256k1Scalar& a, const Secp256k1Scalar& b) { return keldo_secp_scalar_eq(&a.raw_, &b.raw_) != 0; }

// ---- points ---------------------------------------------------------------------------------------------

Secp256k1Point::Secp256k1Point() { keldo_secp_gej_set_infinity(&raw_); }

Secp256k1Point Secp256k1Point::generator() {
  Secp256k1Point p;
  keldo_secp_gej_set_generator(&p.raw_);
  return p;
}

Secp256k1Point Secp256k1Point::mul_base(const Secp256k1Scalar& k) {
  Secp256k1Point p;
  // A zero k gives the point at infinity.
  keldo_secp_ecmult_gen(secp256k1_shared_context(), &p.raw_, &k.raw());
  return p;
}

Secp256k1Point Secp256k1Point::mul_add_base_vartime(const Secp256k1Scalar& a, const Secp256k1Point& p,
                                                    const Secp256k1Scalar& b) {
  Secp256k1Point r;
  keldo_secp_ecmult_var(&r.raw_, &p.raw_, &a.raw(), &b.raw());
  return r;
}

// Does not accept the 33 zero bytes of the identity, as 0x00 is no valid tag; the codec's decode
// handles that form separately.
std::optional<Secp256k1Point> Secp256k1Point::from_compressed(const ByteArray<33>& bytes) {
  Secp256k1Point p;
  if (keldo_secp_gej_parse_compressed(&p.raw_, bytes.data()) == 0) return std::nullopt;
  return p;
}

std::optional<Secp256k1Point> Secp256k1Point::from_uncompressed(const ByteArray<65>& bytes) {
  Secp256k1Point p;
  if (keldo_secp_gej_parse_uncompressed(&p.raw_, bytes.data()) == 0) return std::nullopt;
  return p;
}

bool Secp256k1Point::is_identity() const { return keldo_secp_gej_is_infinity(&raw_) != 0; }

ByteArray<33> Secp256k1Point::to_compressed_bytes() const {
  ByteArray<65> out{};
  // The serializer fails only for the point at infinity. Use to_wire_bytes where the identity is a
  // legal value.
  if (keldo_secp_gej_serialize(out.data(), &raw_, 1) == 0) panic("Compressed public key should always be 33 bytes");
  ByteArray<33> compressed{};
  std::copy_n(out.begin(), 33, compressed.begin());
  return compressed;
}

ByteArray<65> Secp256k1Point::to_uncompressed_bytes() const {
  ByteArray<65> out{};
  if (keldo_secp_gej_serialize(out.data(), &raw_, 0) == 0) panic("Uncompressed public key should always be 65 bytes");
  return out;
}

ByteArray<33> Secp256k1Point::to_wire_bytes() const {
  ByteArray<33> out{};
  keldo_secp_gej_serialize_compressed_const(out.data(), &raw_);
  return out;
}

Secp256k1Point Secp256k1Point::doubled() const {
  Secp256k1Point r;
  keldo_secp_gej_double(&r.raw_, &raw_);
  return r;
}

Secp256k1Point Secp256k1Point::operator-() const {
  Secp256k1Point r;
  keldo_secp_gej_neg(&r.raw_, &raw_);
  return r;
}

Secp256k1Point& Secp256k1Point::operator+=(const Secp256k1Point& other) {
  keldo_secp_gej_add_var(&raw_, &raw_, &other.raw_);
  return *this;
}

// Costs more than operator+=, since the C side converts one operand to affine form with a field
// inversion.
Secp256k1Point Secp256k1Point::add_const(const Secp256k1Point& other) const {
  Secp256k1Point r;
  keldo_secp_gej_add_const(&r.raw_, &raw_, &other.raw_);
  return r;
}

Secp256k1Point& Secp256k1Point::operator-=(const Secp256k1Point& other) { return *this += -other; }

// Only k is protected: the C side branches on whether p is infinity and converts it in variable
// time.
Secp256k1Point operator*(const Secp256k1Scalar& k, const Secp256k1Point& p) {
  Secp256k1Point r;
  keldo_secp_ecmult_const(&r.raw_, &p.raw_, &k.raw());
  return r;
}

bool Secp256k1Point::is_public_key_of(const Secp256k1Scalar& secret) const {
  Secp256k1Point candidate = mul_base(secret);
  ct::declassify(candidate);
  // Without this test a zero secret would match the identity, because 0·G is the point at
  // infinity. Both values are computed before either is used in a branch.
  bool zero = secret.is_zero();
  ct::declassify(zero);
  return !zero && candidate == *this;
}

// Compares the points, not their storage: one point has many projective representations, so equal
// points can differ in every limb.
bool operator==(const Secp256k1Point& a, const Secp256k1Point& b) { return keldo_secp_gej_eq_var(&a.raw_, &b.raw_) != 0; }

// ---- compact encoding -----------------------------------------------------------------------------------

void Codec<Secp256k1Scalar>::encode(Writer& w, const Secp256k1Scalar& value) { w.write(value.to_bytes().bytes()); }

Secp256k1Scalar Codec<Secp256k1Scalar>::decode(Reader& r) {
  SecretArray<32> bytes;
  const ByteSpan in = r.read_exact(32);
  std::copy(in.begin(), in.end(), bytes.bytes().begin());
  auto scalar = Secp256k1Scalar::from_bytes(bytes.bytes());
  // The value n itself is refused, while n - 1 is the largest scalar accepted.
  if (!scalar) throw DeserializeError::custom(INVALID_SCALAR_TEXT);
  return *scalar;
}

void Codec<Secp256k1Point>::encode(Writer& w, const Secp256k1Point& value) {
  // Constant time: a committed point is encoded (and hashed) before it is opened.
  w.write(value.to_wire_bytes());
}

Secp256k1Point Codec<Secp256k1Point>::decode(Reader& r) {
  ByteArray<33> bytes{};
  const ByteSpan in = r.read_exact(33);
  std::copy(in.begin(), in.end(), bytes.begin());
  // A point in a message is public by the protocol (a commitment, a key, a nonce's point, an OT message).
  ct::declassify(bytes);
  // A point sent with tag 0x05 is accepted here but encodes again with 0x02, so decoding and
  // re-encoding does not always reproduce the received bytes.
  if (auto point = Secp256k1Point::from_compressed(bytes)) return *point;
  // Reached by the identity because its zero tag failed above. A zero tag followed by any nonzero
  // byte falls through to the error.
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return Secp256k1Point{};
  throw DeserializeError::custom(INVALID_COMPRESSED_POINT_TEXT);
}

}  // namespace keldo
