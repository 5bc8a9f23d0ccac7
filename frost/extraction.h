#pragma once
// The local ends of full-key extraction and import on the Ed25519 / Ristretto255 side: adding the
// Lagrange-weighted parts of t parties into the secret (accepted only if it opens the group key), and
// expanding a user's 32-byte private key into a signing scalar (RFC 8032 for Ed25519, the mini-secret
// expansion for sr25519). No networking.
#include <optional>
#include <utility>
#include <vector>
#include "core/bytes.h"
#include "core/ed25519.h"
#include "core/errors/frost_errors.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"

namespace keldo {

// A received λ_j·s_j.
struct ExtractedPart {
  PartyId from{1};
  Ed25519Scalar part;
};

struct ExtractedEd25519Key {
  Ed25519Scalar secret;
  ByteArray<32> chain_code{};
};

// A 32-byte private key as a user gives it: a seed, or an already expanded scalar.
struct PrivateKeyInput {
  enum class Kind : std::uint8_t { Seed, Scalar };
  Kind kind = Kind::Seed;
  SecretArray<32> bytes;
};

// own_part + Σ parts must open the share's group key, else "The private key is invalid". The caller
// collects exactly threshold − 1 parts (a broken invariant otherwise).
Result<ExtractedEd25519Key, FrostExtractError> combine_extracted_shares(const FrostEd25519KeyShare& share,
                                                                       const Ed25519Scalar& own_part,
                                                                       std::vector<ExtractedPart> parts);
Result<Ed25519Scalar, FrostExtractError> combine_extracted_shares_ristretto(const FrostSr25519KeyShare& share,
                                                                           const Ed25519Scalar& own_part,
                                                                           std::vector<ExtractedPart> parts);

// The clamped SHA-512 expansion of a seed reduced modulo ℓ.
Ed25519Scalar ed25519_seed_scalar(const SecretArray<32>& seed);

// A 1-of-1 share of the key; nothing for a non-canonical or zero scalar input.
std::optional<FrostEd25519KeyShare> expand_ed25519_secret(const PrivateKeyInput& input,
                                                          const ByteArray<32>& chain_code);

// The sr25519 secret scalar; nothing for a non-canonical scalar input.
std::optional<Ed25519Scalar> expand_mini_secret(const PrivateKeyInput& input);

}  // namespace keldo
