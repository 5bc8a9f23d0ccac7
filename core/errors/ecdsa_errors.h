#pragma once
// The errors of threshold ECDSA key generation, refresh (reshare, import) and full-key extraction:
// ZkpokCommError, KeygenError, RefreshError, ExtractError; and the BIP-340 forms in namespace bip340,
// whose keys are made and maintained by the same protocols.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "core/errors/commit_error.h"
#include "core/errors/error_object.h"
#include "core/errors/error_support.h"
#include "core/party.h"

namespace keldo {

// A party's committed proof of knowledge of its discrete logarithm failed.
class ZkpokCommError {
 public:
  enum class Kind : std::uint8_t { InvalidCommitment, InvalidProof };

  static ZkpokCommError invalid_commitment(CommitError error);
  static ZkpokCommError invalid_proof() { return ZkpokCommError(Kind::InvalidProof); }

  Kind kind() const { return kind_; }
  const CommitError* commit_error() const { return inner_ ? &inner_->get() : nullptr; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return inner_ ? &inner_->object() : nullptr; }

 private:
  explicit ZkpokCommError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<Boxed<CommitError>> inner_;
};

class KeygenError {
 public:
  enum class Kind : std::uint8_t { InvalidCommittedZKPoK, CommunicationError, InvalidLagrangeSum, InvalidThreshold };

  static KeygenError invalid_committed_zkpok(ZkpokCommError error);
  static KeygenError communication(ErrorObject error);
  static KeygenError invalid_lagrange_sum() { return KeygenError(Kind::InvalidLagrangeSum); }
  // Neither number is shown in the text.
  static KeygenError invalid_threshold(NumberOfParties threshold, NumberOfParties num_parties);

  Kind kind() const { return kind_; }
  const ErrorObject* inner() const { return inner_ ? &*inner_ : nullptr; }
  NumberOfParties threshold() const { return threshold_; }
  NumberOfParties num_parties() const { return num_parties_; }

  std::string display() const;
  std::string debug() const;
  const ErrorObject* source() const { return inner(); }

 private:
  explicit KeygenError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;  // the ZkpokCommError or the communication failure
  NumberOfParties threshold_{};
  NumberOfParties num_parties_{};
};

namespace detail {
extern const std::array<VariantText, 4> REFRESH_ERROR_TEXTS;
}

// Refresh, reshare and import. K is the key-generation error that the Keygen kind carries: KeygenError for
// ECDSA, bip340::KeygenError for BIP-340; the texts are the same. KeyBytes is the width of the expected key
// that MalformedPublicKey carries: 33 (compressed) for ECDSA, 32 (x-only) for BIP-340.
template <DisplayError K, std::size_t KeyBytes = 33>
class BasicRefreshError {
 public:
  enum class Kind : std::uint8_t { CommunicationError, RefreshIsNotOfSameSecret, MalformedPublicKey, Keygen };

  static BasicRefreshError communication(ErrorObject error) {
    BasicRefreshError e(Kind::CommunicationError);
    e.inner_.emplace(std::move(error));
    return e;
  }
  static BasicRefreshError refresh_is_not_of_same_secret() { return BasicRefreshError(Kind::RefreshIsNotOfSameSecret); }
  // The expected key that the run did not produce; shown byte by byte in decimal.
  static BasicRefreshError malformed_public_key(const ByteArray<KeyBytes>& key) {
    BasicRefreshError e(Kind::MalformedPublicKey);
    e.key_ = key;
    return e;
  }
  static BasicRefreshError keygen(K error) {
    BasicRefreshError e(Kind::Keygen);
    e.inner_.emplace(std::move(error));
    return e;
  }

  Kind kind() const { return kind_; }
  const ErrorObject* inner() const { return inner_ ? &*inner_ : nullptr; }
  const K* keygen_error() const { return inner_ ? inner_->template get_if<K>() : nullptr; }
  const ByteArray<KeyBytes>& public_key() const { return key_; }

  std::string display() const {
    const VariantText& r = detail::REFRESH_ERROR_TEXTS.at(static_cast<std::size_t>(kind_));
    if (kind_ == Kind::MalformedPublicKey) return fill_text(r.text, {bytes_debug(key_)});
    return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
  }
  std::string debug() const {
    const VariantText& r = detail::REFRESH_ERROR_TEXTS.at(static_cast<std::size_t>(kind_));
    if (kind_ == Kind::MalformedPublicKey) return debug_tuple(r.name, {bytes_debug(key_)});
    return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
  }
  // Keygen is transparent: it names the source of the key-generation error it carries.
  const ErrorObject* source() const {
    if (!inner_) return nullptr;
    return kind_ == Kind::Keygen ? inner_->source() : &*inner_;
  }

 private:
  explicit BasicRefreshError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;  // the communication failure or the K
  ByteArray<KeyBytes> key_{};
};

using RefreshError = BasicRefreshError<KeygenError>;

class ExtractError {
 public:
  enum class Kind : std::uint8_t {
    CommunicationError,
    InvalidNumberOfParticipants,
    ReceivedInvalidPrivateKey,
    InvalidVSSPublicPoint,
    VssError,
    InvalidAmountOfSecretSharesForRecovery,
    IncompatibleSecretShares,
  };

  static ExtractError communication(ErrorObject error);
  static ExtractError invalid_number_of_participants(NumberOfParties expected, NumberOfParties found);
  static ExtractError received_invalid_private_key() { return ExtractError(Kind::ReceivedInvalidPrivateKey); }
  static ExtractError invalid_vss_public_point() { return ExtractError(Kind::InvalidVSSPublicPoint); }
  static ExtractError vss_error(RefreshError error);
  static ExtractError invalid_amount_of_secret_shares_for_recovery(std::uint64_t threshold, std::uint64_t found);
  static ExtractError incompatible_secret_shares() { return ExtractError(Kind::IncompatibleSecretShares); }

  Kind kind() const { return kind_; }
  const ErrorObject* inner() const { return inner_ ? &*inner_ : nullptr; }
  const RefreshError* refresh_error() const { return inner_ ? inner_->get_if<RefreshError>() : nullptr; }
  // InvalidNumberOfParticipants.
  NumberOfParties expected() const { return expected_; }
  NumberOfParties found_participants() const { return found_participants_; }
  // InvalidAmountOfSecretSharesForRecovery.
  std::uint64_t threshold() const { return threshold_; }
  std::uint64_t found_shares() const { return found_shares_; }

  std::string display() const;
  std::string debug() const;
  // VssError is transparent: it names the source of the RefreshError it carries.
  const ErrorObject* source() const;

 private:
  explicit ExtractError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<ErrorObject> inner_;  // the communication failure or the RefreshError
  NumberOfParties expected_{};
  NumberOfParties found_participants_{};
  std::uint64_t threshold_ = 0;
  std::uint64_t found_shares_ = 0;
};

namespace bip340 {

// The BIP-340 operations carry the ECDSA key-generation and extraction errors in these wrappers: the text is
// the wrapped error's, the source that of the wrapped error.
struct KeygenError {
  keldo::KeygenError error;

  std::string display() const { return error.display(); }
  std::string debug() const { return debug_tuple("KeygenError", {error.debug()}); }
  const ErrorObject* source() const { return error.source(); }
};

struct ExtractError {
  keldo::ExtractError error;

  std::string display() const { return error.display(); }
  std::string debug() const { return debug_tuple("ExtractError", {error.debug()}); }
  const ErrorObject* source() const { return error.source(); }
};

using RefreshError = BasicRefreshError<KeygenError, 32>;

}  // namespace bip340

}  // namespace keldo
