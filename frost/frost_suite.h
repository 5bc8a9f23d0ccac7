#pragma once
// The two prime-order groups that FROST key generation and signing run over, as small suite structs that
// hold only what differs between them, and the suite's hash to scalar.
//
// Both groups share the scalar field modulo ℓ. A hash to scalar is SHA-512 over the ciphersuite string, an
// ASCII suffix and the inputs; the prefixed SHA-512 states are built on first use and shared by every thread.
#include <cstdint>
#include <string_view>
#include <sodium.h>
#include "core/bytes.h"
#include "core/ed25519.h"
#include "core/errors/frost_errors.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/ristretto.h"

namespace keldo {

// The hash suffixes in use; each indexes one cached prefixed state per suite.
enum class FrostHashSuffix : std::uint8_t { Coeff, Nonce, PoDL, Msg, Com, Rho };
inline constexpr std::size_t FROST_HASH_SUFFIX_COUNT = 6;

struct Ed25519Suite {
  using Point = Ed25519Point;
  using Scalar = Ed25519Scalar;
  using KeyShare = FrostEd25519KeyShare;
  using RefreshError = FrostRefreshError;
  static constexpr std::size_t index = 0;
  static constexpr std::string_view ciphersuite = "FROST-ED25519-SHA512-v11";
  static constexpr bool has_chain_code = true;
};

struct RistrettoSuite {
  using Point = RistrettoPoint;
  using Scalar = RistrettoScalar;
  using KeyShare = FrostSr25519KeyShare;
  using RefreshError = Sr25519FrostRefreshError;
  static constexpr std::size_t index = 1;
  static constexpr std::string_view ciphersuite = "FROST-RISTRETTO255-SHA512-v1";
  static constexpr bool has_chain_code = false;
};

namespace detail {
// The published state for (suite index, suffix), built on first use.
const crypto_hash_sha512_state& frost_prefixed_state(std::size_t suite_index, std::string_view ciphersuite,
                                                     FrostHashSuffix suffix);
}  // namespace detail

// SHA-512 continued from a copy of a suite's prefixed state.
template <class S>
class FrostHasher {
 public:
  explicit FrostHasher(FrostHashSuffix suffix) : state_(detail::frost_prefixed_state(S::index, S::ciphersuite, suffix)) {}
  FrostHasher(const FrostHasher&) = delete;
  FrostHasher& operator=(const FrostHasher&) = delete;
  ~FrostHasher() { sodium_memzero(&state_, sizeof state_); }
  FrostHasher& update(ByteSpan data) {
    crypto_hash_sha512_update(&state_, data.data(), data.size());
    return *this;
  }
  ByteArray<64> digest() {
    ByteArray<64> out{};
    crypto_hash_sha512_final(&state_, out.data());
    return out;
  }
  // The digest read little-endian and reduced modulo ℓ.
  typename S::Scalar scalar() {
    SecretArray<64> wide;
    crypto_hash_sha512_final(&state_, wide.data());
    return S::Scalar::from_bytes_mod_order_wide(wide.bytes());
  }

 private:
  crypto_hash_sha512_state state_;
};

// A party id as a scalar: the u16 value in bytes 0-1, little-endian.
inline Ed25519Scalar party_scalar(PartyId id) { return Ed25519Scalar::from_u64(id.value); }

}  // namespace keldo
