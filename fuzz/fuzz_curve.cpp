// Curve elements from outside bytes, each checked against a decoder or encoder that is not ours: secp256k1
// points and scalars against libsecp256k1's own parsers; Ed25519 and Ristretto255 points must be the canonical
// encoding libsodium's arithmetic writes back; Ed25519 scalars must be what libsodium's reduction leaves.
#include <secp256k1.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/ed25519.h"
#include "core/montgomery.h"
#include "core/ristretto.h"
#include "core/secp256k1.h"
#include "fuzz/fuzz.h"

using namespace keldo;

namespace {

// Takes up to N bytes from the input and leaves the rest zero, so a short input still gives a full
// array and the checks run on it.
template <std::size_t N>
ByteArray<N> array_of(fuzz::Input& in) {
  ByteArray<N> out{};
  const ByteSpan b = in.take(N);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

template <std::size_t N>
bool all_zero(const ByteArray<N>& a) {
  return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

// The compressed form is tried first, through both the parser and the codec, then the next 64
// bytes as an uncompressed point.
void secp_point(fuzz::Input& in) {
  const secp256k1_context* ctx = secp256k1_context_static;
  const auto compressed = array_of<33>(in);
  auto ours = Secp256k1Point::from_compressed(compressed);
  // The compact tag 05 stands for the even-y point, that is 02.
  ByteArray<33> sec1 = compressed;
  // Only the copy is changed. Our parser reads the original tag, while libsecp256k1 gets one it
  // knows.
  if (sec1[0] == 0x05) sec1[0] = 0x02;
  secp256k1_pubkey theirs;
  const bool theirs_ok = (sec1[0] == 0x02 || sec1[0] == 0x03) && secp256k1_ec_pubkey_parse(ctx, &theirs, sec1.data(), 33) == 1;
  // This has to come before the serializing below: theirs is filled only when the parse succeeded,
  // and the equality ensures that whenever ours holds a point.
  FUZZ_CHECK(ours.has_value() == theirs_ok);
  if (ours) {
    ByteArray<33> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &theirs, SECP256K1_EC_COMPRESSED);
    FUZZ_CHECK(ours->to_compressed_bytes() == out);
  }
  // The codec adds the point at infinity as 33 zero bytes.
  auto decoded = decode<Secp256k1Point>(compressed);
  FUZZ_CHECK(decoded.has_value() == (theirs_ok || all_zero(compressed)));
  // Compared with sec1, not with the input, so a point read with tag 05 must be written with 02.
  // For the point at infinity sec1 is still all zeros.
  if (decoded) FUZZ_CHECK(encode(*decoded).value() == Bytes(sec1.begin(), sec1.end()));

  ByteArray<65> uncompressed{};
  // The tag is fixed, so the input bytes all go to the coordinates and none are spent on guessing
  // it.
  uncompressed[0] = 0x04;
  const ByteSpan rest = in.take(64);
  std::copy(rest.begin(), rest.end(), uncompressed.begin() + 1);
  auto ours_u = Secp256k1Point::from_uncompressed(uncompressed);
  secp256k1_pubkey theirs_u;
  FUZZ_CHECK(ours_u.has_value() == (secp256k1_ec_pubkey_parse(ctx, &theirs_u, uncompressed.data(), 65) == 1));
  if (ours_u) FUZZ_CHECK(ours_u->to_uncompressed_bytes() == uncompressed);
}

void secp_scalar(fuzz::Input& in) {
  const auto bytes = array_of<32>(in);
  const bool theirs_ok = secp256k1_ec_seckey_verify(secp256k1_context_static, bytes.data()) == 1;
  auto ours = Secp256k1Scalar::from_bytes(bytes);
  // libsecp256k1 refuses zero as a secret key, while our scalar type accepts it, so zero is
  // allowed for apart. Values at or above the group order must be refused by both.
  FUZZ_CHECK(ours.has_value() == (theirs_ok || all_zero(bytes)));
  if (ours) FUZZ_CHECK(ours->to_bytes().bytes() == bytes);
  FUZZ_CHECK(decode<Secp256k1Scalar>(bytes).has_value() == ours.has_value());
}

void edwards(fuzz::Input& in) {
  const auto bytes = array_of<32>(in);
  auto ours = Ed25519Point::from_bytes(bytes);
  FUZZ_CHECK(decode<Ed25519Point>(bytes).has_value() == ours.has_value());
  // The identity is a valid decoding for us but is left out of the libsodium comparison.
  if (!ours || ours->is_identity()) return;
  FUZZ_CHECK(is_edwards_curve_point(bytes));
  // P + B − B, written by libsodium: the canonical encoding of P.
  ByteArray<32> sum{}, back{};
  const ByteArray<32> base = Ed25519Point::generator().to_bytes();
  FUZZ_CHECK(crypto_core_ed25519_add(sum.data(), bytes.data(), base.data()) == 0);
  FUZZ_CHECK(crypto_core_ed25519_sub(back.data(), sum.data(), base.data()) == 0);
  // Libsodium writes the result from the point, not from the input bytes, so a second encoding of
  // the same point would show up as a difference.
  FUZZ_CHECK(back == bytes);
}

void ristretto(fuzz::Input& in) {
  const auto bytes = array_of<32>(in);
  auto ours = RistrettoPoint::from_bytes(bytes);
  FUZZ_CHECK(decode<RistrettoPoint>(bytes).has_value() == ours.has_value());
  const bool sodium_ok = crypto_core_ristretto255_is_valid_point(bytes.data()) == 1;
  // Bit 0x80 of the last byte is the top bit of the little-endian encoding. We refuse it when set,
  // so that condition is added to libsodium's answer.
  FUZZ_CHECK(ours.has_value() == (sodium_ok && (bytes[31] & 0x80) == 0));
  if (!ours) return;
  // Libsodium's encoder writes P + B − B canonically, whatever encoding it read.
  ByteArray<32> sum{}, back{};
  const ByteArray<32> base = RistrettoPoint::generator().to_bytes();
  FUZZ_CHECK(crypto_core_ristretto255_add(sum.data(), bytes.data(), base.data()) == 0);
  FUZZ_CHECK(crypto_core_ristretto255_sub(back.data(), sum.data(), base.data()) == 0 || ours->is_identity());
  if (!ours->is_identity()) FUZZ_CHECK(back == bytes);
}

void ed_scalar(fuzz::Input& in) {
  const auto bytes = array_of<32>(in);
  // The reduction reads 64 bytes. With the upper half zero the number is unchanged.
  ByteArray<64> wide{};
  std::copy(bytes.begin(), bytes.end(), wide.begin());
  ByteArray<32> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  auto ours = Ed25519Scalar::from_bytes(bytes);
  // Reduction leaves a number alone exactly when it is below the group order. The order itself
  // reduces to zero, differs from the input, and must be refused.
  FUZZ_CHECK(ours.has_value() == (reduced == bytes));
  FUZZ_CHECK(decode<Ed25519Scalar>(bytes).has_value() == ours.has_value());
}

void montgomery(fuzz::Input& in) {
  const ByteSpan bytes = in.rest();
  auto pair = decode_budgeted<MontgomeryUPair>(bytes);
  // The pair encodes to 64 bytes, so the input is compared up to there and bytes after them are
  // ignored. A successful decode must have read that many, or the end iterator would pass the
  // input.
  if (pair) FUZZ_CHECK(encode(*pair).value() == Bytes(bytes.begin(), bytes.begin() + 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Must run before any other libsodium call. Repeating it for each input is harmless: it returns
  // 1 once the library is set up, and a negative value means failure.
  if (sodium_init() < 0) std::abort();
  fuzz::Input in(data, size);
  // The first byte picks the check by its remainder, so 8 selects case 2, and the bytes after it
  // are the data. An empty input reads as 0 and runs secp_point on zeros.
  switch (in.byte() % 6) {
    case 0: secp_point(in); break;
    case 1: secp_scalar(in); break;
    case 2: edwards(in); break;
    case 3: ristretto(in); break;
    case 4: ed_scalar(in); break;
    case 5: montgomery(in); break;
  }
  return 0;
}
