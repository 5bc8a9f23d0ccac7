/*
 * Rebuilds a full Ed25519 or Ristretto signing scalar from weighted parts and expands 32-byte
 * private keys into scalars, all on local data. The two combine functions share one summing step,
 * then each compares the result with the share's group key on its own curve. Seeds go through one
 * clamped SHA-512 step, after which the Ed25519 path reduces modulo ℓ and the mini-secret path
 * divides by 8.
 */
#include "frost/extraction.h"

#include <sodium.h>

#include <string>

#include "core/panic.h"
#include "core/secret_marking.h"

namespace keldo {
namespace {

template <class Share>
Ed25519Scalar sum_parts(const Share& share, const Ed25519Scalar& own_part, const std::vector<ExtractedPart>& parts) {
  // The own part counts as one: a threshold of 3 needs two received parts.
  if (parts.size() + 1 != share.threshold.value()) {
    panic("assertion `left == right` failed: left: " + std::to_string(parts.size() + 1) +
          ", right: " + std::to_string(share.threshold.value()));
  }
  Ed25519Scalar s = own_part;
  for (const auto& p : parts) s += p.part;
  return s;
}

// SHA-512 of the seed, first half clamped.
SecretArray<32> clamped_hash(const SecretArray<32>& seed) {
  SecretArray<64> h;
  crypto_hash_sha512(h.data(), seed.data(), 32);
  SecretArray<32> k;
  std::copy(h.bytes().begin(), h.bytes().begin() + 32, k.bytes().begin());
  // Clears the low three bits and bit 255 and sets bit 254, so a last byte of 0xFF becomes 0x7F
  // and 0x00 becomes 0x40.
  k.bytes()[0] &= 0xf8;
  k.bytes()[31] = static_cast<std::uint8_t>((k.bytes()[31] & 0x3f) | 0x40);
  return k;
}

}  // namespace

Result<ExtractedEd25519Key, FrostExtractError> combine_extracted_shares(const FrostEd25519KeyShare& share,
                                                                       const Ed25519Scalar& own_part,
                                                                       std::vector<ExtractedPart> parts) {
  Ed25519Scalar s = sum_parts(share, own_part, parts);
  parts.clear();
  // The rebuilt key's public key is a public key: compared in the open.
  if (ct::revealed(Ed25519Point::mul_base(s)) != share.group_public_key) {
    return fail(FrostExtractError::of(FrostExtractError::Kind::ReceivedInvalidPrivateKey));
  }
  ExtractedEd25519Key key;
  key.secret = s;
  key.chain_code = share.chain_code;
  return key;
}

Result<Ed25519Scalar, FrostExtractError> combine_extracted_shares_ristretto(const FrostSr25519KeyShare& share,
                                                                           const Ed25519Scalar& own_part,
                                                                           std::vector<ExtractedPart> parts) {
  Ed25519Scalar s = sum_parts(share, own_part, parts);
  parts.clear();
  if (ct::revealed(RistrettoPoint::mul_base(s)) != share.group_public_key) {
    return fail(FrostExtractError::of(FrostExtractError::Kind::ReceivedInvalidPrivateKey));
  }
  return s;
}

Ed25519Scalar ed25519_seed_scalar(const SecretArray<32>& seed) {
  // The clamped value is at least 2^254 and so above ℓ; from_bytes, which takes canonical values
  // only, would refuse it.
  return Ed25519Scalar::from_bytes_mod_order(clamped_hash(seed).bytes());
}

std::optional<FrostEd25519KeyShare> expand_ed25519_secret(const PrivateKeyInput& input,
                                                          const ByteArray<32>& chain_code) {
  std::optional<Ed25519Scalar> s;
  if (input.kind == PrivateKeyInput::Kind::Seed) {
    s = ed25519_seed_scalar(input.bytes);
  } else {
    s = Ed25519Scalar::from_bytes(input.bytes.bytes());
  }
  // A zero scalar would make the public key the identity. The test for an empty s comes first, so
  // it is not dereferenced.
  bool refused = !s || s->is_zero();
  ct::declassify(refused);  // the outcome: the secret is refused
  if (refused) return std::nullopt;
  FrostEd25519KeyShare share;
  share.group_public_key = Ed25519Point::mul_base(*s);
  ct::declassify(share.group_public_key);  // a public key
  share.chain_code = chain_code;
  share.signing_share = *s;
  share.party_id = PartyId{1};
  share.party_count = NumberOfParties();
  share.threshold = NumberOfParties();
  return share;
}

std::optional<Ed25519Scalar> expand_mini_secret(const PrivateKeyInput& input) {
  if (input.kind == PrivateKeyInput::Kind::Scalar) return Ed25519Scalar::from_bytes(input.bytes.bytes());
  const SecretArray<32> k = clamped_hash(input.bytes);
  SecretArray<32> divided;
  // Divides the little-endian number by 8, each byte taking the low three bits of the next: bytes
  // 08 01 (264) become 21 hex (33). Nothing is lost, since clamping cleared the low three bits,
  // and the quotient lies below 2^252 and hence below ℓ, so from_bytes accepts it.
  for (std::size_t i = 0; i < 31; ++i) {
    divided.bytes()[i] = static_cast<std::uint8_t>((k.bytes()[i] >> 3) | (k.bytes()[i + 1] << 5));
  }
  divided.bytes()[31] = static_cast<std::uint8_t>(k.bytes()[31] >> 3);
  return Ed25519Scalar::from_bytes(divided.bytes());
}

}  // namespace keldo
