/*
 * Builds the errors of key generation and key extraction and renders them. A factory stores the
 * kind and what it carries, a lower error or plain numbers; display() and debug() then look up the
 * kind's row and fill it. Lower errors render themselves, so texts nest: a KeygenError around a
 * ZkpokCommError around a CommitError shows all three messages. The text table of the refresh
 * errors is also here, though the template that reads it is in the header.
 */
#include "core/errors/ecdsa_errors.h"

namespace keldo {
namespace {

// As in the tables below, a row's position must equal the value of its Kind.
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
// Outside the unnamed namespace because BasicRefreshError, a template in the header, reads it
// wherever it is instantiated; the extern declaration there gives this const array external
// linkage.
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
  // The inner error is present for InvalidCommitment only, so testing it tells the two kinds
  // apart.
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

// Leaves inner_ empty, so source() is null and display() returns the fixed text; of the two
// renderings only debug() shows the numbers.
KeygenError KeygenError::invalid_threshold(NumberOfParties threshold, NumberOfParties num_parties) {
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
    return debug_struct(r.name, {{"threshold", threshold_.debug()}, {"num_parties", num_parties_.debug()}});
  }
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

ExtractError ExtractError::communication(ErrorObject error) {
  ExtractError e(Kind::CommunicationError);
  e.inner_.emplace(std::move(error));
  return e;
}

ExtractError ExtractError::invalid_number_of_participants(NumberOfParties expected, NumberOfParties found) {
  ExtractError e(Kind::InvalidNumberOfParticipants);
  e.expected_ = expected;
  e.found_participants_ = found;
  return e;
}

// The VssError row is just a placeholder, so display() gives the RefreshError's own text, while
// debug() still wraps it in the name VssError.
ExtractError ExtractError::vss_error(RefreshError error) {
  ExtractError e(Kind::VssError);
  e.inner_.emplace(std::move(error));
  return e;
}

ExtractError ExtractError::invalid_amount_of_secret_shares_for_recovery(std::uint64_t threshold, std::uint64_t found) {
  ExtractError e(Kind::InvalidAmountOfSecretSharesForRecovery);
  e.threshold_ = threshold;
  e.found_shares_ = found;
  return e;
}

std::string ExtractError::display() const {
  const VariantText& r = EXTRACT_TEXTS.at(static_cast<std::size_t>(kind_));
  // These two kinds hold numbers rather than an inner error; without the switch their placeholders
  // would stay in the text.
  switch (kind_) {
    case Kind::InvalidNumberOfParticipants:
      return fill_text(r.text, {to_string(expected_), to_string(found_participants_)});
    case Kind::InvalidAmountOfSecretSharesForRecovery:
      // Placeholders are filled from left to right, so the threshold must come first: threshold 3
      // and found 2 give "must provide at least 3 secret shares, found: 2".
      return fill_text(r.text, {std::to_string(threshold_), std::to_string(found_shares_)});
    default: break;
  }
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string ExtractError::debug() const {
  const VariantText& r = EXTRACT_TEXTS.at(static_cast<std::size_t>(kind_));
  switch (kind_) {
    case Kind::InvalidNumberOfParticipants:
      return debug_struct(r.name, {{"expected", expected_.debug()}, {"found", found_participants_.debug()}});
    case Kind::InvalidAmountOfSecretSharesForRecovery:
      return debug_struct(r.name, {{"threshold", std::to_string(threshold_)}, {"found", std::to_string(found_shares_)}});
    default: break;
  }
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

const ErrorObject* ExtractError::source() const {
  if (!inner_) return nullptr;
  // The RefreshError is skipped because its text is already this error's whole text, and naming it
  // as the source would show the same message twice. One that carries a communication failure
  // yields that failure; one with no inner error yields null. The pointer is into inner_, so it
  // must not outlive this error.
  return kind_ == Kind::VssError ? inner_->source() : &*inner_;
}

}  // namespace keldo
