#include "core/errors/ecdsa_errors.h"

namespace keldo {
namespace {

constexpr std::array<VariantText, 2> ZKPOK_TEXTS = {{
    {"InvalidCommitment", "Invalid commitment: `{}`"},
    {"InvalidProof", "Received an invalid proof"},
}};

constexpr std::array<VariantText, 4> KEYGEN_TEXTS = {{
    {"InvalidCommittedZKPoK", "Invalid Committed ZkPoK: `{}`"},
    {"CommunicationError", "Communication Error: `{}`"},
    {"InvalidLagrangeSum", "One of the lagrange sums is not equal to the rest"},
    {"InvalidThreshold", "The threshold Is bigger than the number of parties"},
}};

constexpr std::array<VariantText, 7> EXTRACT_TEXTS = {{
    {"CommunicationError", "Communication Error: `{}`"},
    {"InvalidNumberOfParticipants", "Expected {} participants, but received {}"},
    {"ReceivedInvalidPrivateKey", "The private key is invalid"},
    {"InvalidVSSPublicPoint", "VSS Received invalid public point"},
    {"VssError", "{}"},
    {"InvalidAmountOfSecretSharesForRecovery",
     "Invalid amount of secret shares for recovery, must provide at least {} secret shares, found: {}"},
    {"IncompatibleSecretShares",
     "Incompatible secret shares, provided secret shares are not of the same public key, all provided secret "
     "shares must be from the same keygen operation (be shares of the same public key)."},
}};

}  // namespace

namespace detail {
const std::array<VariantText, 4> REFRESH_ERROR_TEXTS = {{
    {"CommunicationError", "Communication Error: `{}`"},
    {"RefreshIsNotOfSameSecret",
     "Refresh is not of same secret, an outcome of a potentially compromised device in the group"},
    {"MalformedPublicKey", "Malformed Public Key `{}`"},
    {"Keygen", "{}"},
}};
}  // namespace detail

ZkpokCommError ZkpokCommError::invalid_commitment(CommitError error) {
  ZkpokCommError e(Kind::InvalidCommitment);
  e.inner_.emplace(std::move(error));
  return e;
}

std::string ZkpokCommError::display() const {
  const VariantText& r = ZKPOK_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? fill_text(r.text, {inner_->get().display()}) : std::string(r.text);
}

std::string ZkpokCommError::debug() const {
  const VariantText& r = ZKPOK_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? debug_tuple(r.name, {inner_->get().debug()}) : std::string(r.name);
}

KeygenError KeygenError::invalid_committed_zkpok(ZkpokCommError error) {
  KeygenError e(Kind::InvalidCommittedZKPoK);
  e.inner_.emplace(std::move(error));
  return e;
}

KeygenError KeygenError::communication(ErrorObject error) {
  KeygenError e(Kind::CommunicationError);
  e.inner_.emplace(std::move(error));
  return e;
}

KeygenError KeygenError::invalid_threshold(std::uint16_t threshold, std::uint16_t num_parties) {
  KeygenError e(Kind::InvalidThreshold);
  e.threshold_ = threshold;
  e.num_parties_ = num_parties;
  return e;
}

std::string KeygenError::display() const {
  const VariantText& r = KEYGEN_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string KeygenError::debug() const {
  const VariantText& r = KEYGEN_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::InvalidThreshold) {
    return debug_struct(r.name, {{"threshold", number_of_parties_debug(threshold_)},
                                 {"num_parties", number_of_parties_debug(num_parties_)}});
  }
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

ExtractError ExtractError::communication(ErrorObject error) {
  ExtractError e(Kind::CommunicationError);
  e.inner_.emplace(std::move(error));
  return e;
}

ExtractError ExtractError::invalid_number_of_participants(std::uint16_t expected, std::uint16_t found) {
  ExtractError e(Kind::InvalidNumberOfParticipants);
  e.first_ = expected;
  e.second_ = found;
  return e;
}

ExtractError ExtractError::vss_error(RefreshError error) {
  ExtractError e(Kind::VssError);
  e.inner_.emplace(std::move(error));
  return e;
}

ExtractError ExtractError::invalid_amount_of_secret_shares_for_recovery(std::uint64_t threshold, std::uint64_t found) {
  ExtractError e(Kind::InvalidAmountOfSecretSharesForRecovery);
  e.first_ = threshold;
  e.second_ = found;
  return e;
}

std::string ExtractError::display() const {
  const VariantText& r = EXTRACT_TEXTS.at(static_cast<std::size_t>(kind_));
  switch (kind_) {
    case Kind::InvalidNumberOfParticipants:
    case Kind::InvalidAmountOfSecretSharesForRecovery:
      return fill_text(r.text, {std::to_string(first_), std::to_string(second_)});
    default: break;
  }
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string ExtractError::debug() const {
  const VariantText& r = EXTRACT_TEXTS.at(static_cast<std::size_t>(kind_));
  switch (kind_) {
    case Kind::InvalidNumberOfParticipants:
      return debug_struct(r.name, {{"expected", number_of_parties_debug(static_cast<std::uint16_t>(first_))},
                                   {"found", number_of_parties_debug(static_cast<std::uint16_t>(second_))}});
    case Kind::InvalidAmountOfSecretSharesForRecovery:
      return debug_struct(r.name, {{"threshold", std::to_string(first_)}, {"found", std::to_string(second_)}});
    default: break;
  }
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

const ErrorObject* ExtractError::source() const {
  if (!inner_) return nullptr;
  return kind_ == Kind::VssError ? inner_->source() : &*inner_;
}

}  // namespace keldo
