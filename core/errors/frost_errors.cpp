/*
 * Gives the FROST errors their two renderings, a message and a debug form, for DKG, refresh,
 * extraction, BIP340 signing and exportable keys. Texts that several errors share are single
 * constants copied into one table per error type, and the error's kind is the index into its
 * table. The types with a kind follow one path: kinds with values of their own are rendered first,
 * and otherwise the row is filled from the inner error, if one is held, or returned as it stands.
 * Factories set a kind together with its values, which the renderings then read without checking.
 */
#include "core/errors/frost_errors.h"

#include <array>

#include "core/panic.h"

namespace keldo {
namespace {

// The texts that several FROST errors share, so that each name keeps one text.
constexpr VariantText MALICIOUS = {"ReceivedMaliciousdData", "Received malicious data from {}"};
constexpr VariantText MESSAGES = {"IncorrectNumberOfMessages", "Received incorrect number of messages"};
constexpr VariantText COMMITMENTS = {"IncorrectNumberOfCommitments", "Received incorrect number of commitments"};
constexpr VariantText NOT_SAME_SECRET = {
    "RefreshIsNotOfSameSecret",
    "Refresh is not of same secret, an outcome of a potentially compromised device in the group"};
constexpr VariantText VSS_POINT = {"InvalidVSSPublicPoint", "VSS Received invalid public point"};
constexpr VariantText PRIVATE_KEY = {"ReceivedInvalidPrivateKey", "The private key is invalid"};
constexpr VariantText INCOMPATIBLE = {
    "IncompatibleSecretShares",
    "Incompatible secret shares, provided secret shares are not of the same public key, all provided secret shares "
    "must be from the same keygen operation (be shares of the same public key)."};

// Rows are picked by the numeric value of the error's kind, here and in the tables below, so their
// order has to follow the enum's.
constexpr std::array<VariantText, 3> DKG_TEXTS = {{MALICIOUS, MESSAGES, COMMITMENTS}};

// Positions matter twice here: frost_refresh_display and frost_refresh_debug also name rows 0 and
// 4 by bare number, so moving a row means changing those cases too. The texts of rows 5 and 6
// consist of the inner error's text alone.
constexpr std::array<VariantText, 7> REFRESH_TEXTS = {{
    MALICIOUS,
    MESSAGES,
    COMMITMENTS,
    NOT_SAME_SECRET,
    {"NotEnoughPartiesForRefresh",
     "Not enough parties are participating for refresh to be possible, participating: {} required: {}"},
    {"InvalidNumberOfParties", "{}"},
    {"InfraReshareError", "{}"},
}};

constexpr std::array<VariantText, 7> FROST_EXTRACT_TEXTS = {{
    MALICIOUS,
    MESSAGES,
    COMMITMENTS,
    VSS_POINT,
    PRIVATE_KEY,
    {"InvalidAmountOfSecretSharesForRecovery",
     "Invalid amount of secret shares for recovery, must provide at least {} secret shares, found: {}"},
    INCOMPATIBLE,
}};

constexpr VariantText INVALID_SIGNATURE = {"InvalidSignature", "Created an invalid signature"};

// The malicious-data row is second here but first in the other tables that hold it, so an index
// cannot be carried over between them.
constexpr std::array<VariantText, 3> BIP340_SIGN_TEXTS = {{
    INVALID_SIGNATURE,
    MALICIOUS,
    {"CommunicationError", "Communication Error: `{}`"},
}};

constexpr std::array<VariantText, 7> EXPORTABLE_TEXTS = {{
    {"ReshareError", "Reshare error: {}"},
    {"ThresholdGreaterThanParties", "Threshold {} is greater than the number of parties {}"},
    {"InsufficientShares", "Insufficient shares"},
    {"SharesMismatch", "Shares Mismatch"},
    {"ReconstructionFailed", "Reconstruction failed - shares mismatch to the public key."},
    {"BroadcastError", "Error in broadcast: {}"},
    {"PartiesInvalid", "Invalid Parties"},
}};

// Reads the shared constant rather than a table row, so the sentence is the same for each error
// type wherever its table puts that row.
std::string malicious_display(PartyId from) { return fill_text(MALICIOUS.text, {to_string(from)}); }
std::string malicious_debug(PartyId from) { return debug_struct(MALICIOUS.name, {{"from", from.debug()}}); }

}  // namespace

// ---- DkgError ---------------------------------------------------------------------------------------------

DkgError DkgError::received_malicious_data(PartyId from) {
  DkgError e(Kind::ReceivedMaliciousdData);
  e.from_ = from;
  return e;
}

std::string DkgError::display() const {
  // Rendered before the lookup because it needs from_; the other two rows have no placeholder and
  // can be returned unchanged.
  if (kind_ == Kind::ReceivedMaliciousdData) return malicious_display(from_);
  return std::string(DKG_TEXTS.at(static_cast<std::size_t>(kind_)).text);
}

std::string DkgError::debug() const {
  if (kind_ == Kind::ReceivedMaliciousdData) return malicious_debug(from_);
  return std::string(DKG_TEXTS.at(static_cast<std::size_t>(kind_)).name);
}

// ---- FrostRefreshError ------------------------------------------------------------------------------------

namespace detail {

// Takes the kind as a number and every possible field as an argument, ignoring those the kind does
// not use. A kind above 6 makes at() throw std::out_of_range.
std::string frost_refresh_display(std::uint8_t kind, std::uint64_t participating, std::uint16_t required,
                                  PartyId from, const ErrorObject* inner) {
  const VariantText& r = REFRESH_TEXTS.at(kind);
  switch (kind) {
    case 0: return malicious_display(from);
    // With 2 taking part and 3 required, the message ends in "participating: 2 required: 3".
    case 4: return fill_text(r.text, {std::to_string(participating), std::to_string(required)});
    default: break;
  }
  // Kinds 5 and 6 need a non-null inner: with nullptr their whole message would be a bare "{}".
  return inner ? fill_text(r.text, {inner->display()}) : std::string(r.text);
}

std::string frost_refresh_debug(std::uint8_t kind, std::uint64_t participating, std::uint16_t required, PartyId from,
                                const ErrorObject* inner) {
  const VariantText& r = REFRESH_TEXTS.at(kind);
  switch (kind) {
    case 0: return malicious_debug(from);
    case 4:
      // The required count arrives as a plain integer, so its wrapper is spelled out by hand: 2
      // and 3 give "participating: 2, required: NumberOfParties(3)" between the braces.
      return debug_struct(r.name, {{"participating", std::to_string(participating)},
                                   {"required", "NumberOfParties(" + std::to_string(required) + ")"}});
    default: break;
  }
  return inner ? debug_tuple(r.name, {inner->debug()}) : std::string(r.name);
}

}  // namespace detail

// ---- FrostExtractError ------------------------------------------------------------------------------------

FrostExtractError FrostExtractError::received_malicious_data(PartyId from) {
  FrostExtractError e(Kind::ReceivedMaliciousdData);
  e.from_ = from;
  return e;
}

FrostExtractError FrostExtractError::of(Kind kind) {
  // These two kinds print values that their own factories set. Made here, they would report a
  // party or counts that nobody supplied.
  if (kind == Kind::ReceivedMaliciousdData || kind == Kind::InvalidAmountOfSecretSharesForRecovery) {
    panic("FrostExtractError kind needs its fields! Bug!");
  }
  return FrostExtractError(kind);
}

FrostExtractError FrostExtractError::invalid_amount_of_secret_shares_for_recovery(NumberOfParties threshold,
                                                                                  std::uint64_t found) {
  FrostExtractError e(Kind::InvalidAmountOfSecretSharesForRecovery);
  e.threshold_ = threshold;
  e.found_ = found;
  return e;
}

std::string FrostExtractError::display() const {
  const VariantText& r = FROST_EXTRACT_TEXTS.at(static_cast<std::size_t>(kind_));
  switch (kind_) {
    case Kind::ReceivedMaliciousdData: return malicious_display(from_);
    case Kind::InvalidAmountOfSecretSharesForRecovery:
      // The threshold fills the first placeholder, the least number of shares needed, and the
      // number found fills the second.
      return fill_text(r.text, {to_string(threshold_), std::to_string(found_)});
    default: break;
  }
  return std::string(r.text);
}

std::string FrostExtractError::debug() const {
  const VariantText& r = FROST_EXTRACT_TEXTS.at(static_cast<std::size_t>(kind_));
  switch (kind_) {
    case Kind::ReceivedMaliciousdData: return malicious_debug(from_);
    case Kind::InvalidAmountOfSecretSharesForRecovery:
      return debug_struct(r.name, {{"threshold", threshold_.debug()}, {"found", std::to_string(found_)}});
    default: break;
  }
  return std::string(r.name);
}

// ---- InvalidSignature, Bip340SignError ---------------------------------------------------------------------

std::string InvalidSignature::display() const { return std::string(INVALID_SIGNATURE.text); }
// Prints a unit field, giving "InvalidSignature(())", whereas Bip340SignError::debug() gives the
// bare name for its kind of that name when no inner error is held.
std::string InvalidSignature::debug() const { return debug_tuple(INVALID_SIGNATURE.name, {"()"}); }

Bip340SignError Bip340SignError::received_malicious_data(PartyId from) {
  Bip340SignError e(Kind::ReceivedMaliciousdData);
  e.from_ = from;
  return e;
}

Bip340SignError Bip340SignError::communication(ErrorObject error) {
  Bip340SignError e(Kind::CommunicationError);
  // The presence of inner_, not the kind, is what later makes display() fill the placeholder and
  // debug() add the parentheses.
  e.inner_.emplace(std::move(error));
  return e;
}

std::string Bip340SignError::display() const {
  const VariantText& r = BIP340_SIGN_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::ReceivedMaliciousdData) return malicious_display(from_);
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string Bip340SignError::debug() const {
  const VariantText& r = BIP340_SIGN_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::ReceivedMaliciousdData) return malicious_debug(from_);
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

// ---- ExportableKeyError -----------------------------------------------------------------------------------

ExportableKeyError ExportableKeyError::reshare_error(FrostRefreshError error) {
  ExportableKeyError e(Kind::ReshareError);
  // The refresh error is kept whole, so its own message follows the "Reshare error: " prefix and
  // its debug form is nested in this one's.
  e.inner_.emplace(std::move(error));
  return e;
}

ExportableKeyError ExportableKeyError::threshold_greater_than_parties(NumberOfParties threshold,
                                                                      NumberOfParties parties) {
  ExportableKeyError e(Kind::ThresholdGreaterThanParties);
  // Both parameters have the same type, so swapped arguments would compile and the message would
  // state the comparison the wrong way round.
  e.threshold_ = threshold;
  e.parties_ = parties;
  return e;
}

ExportableKeyError ExportableKeyError::broadcast_error(InfraError error) {
  ExportableKeyError e(Kind::BroadcastError);
  e.inner_.emplace(std::move(error));
  return e;
}

std::string ExportableKeyError::display() const {
  const VariantText& r = EXPORTABLE_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::ThresholdGreaterThanParties) return fill_text(r.text, {to_string(threshold_), to_string(parties_)});
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string ExportableKeyError::debug() const {
  const VariantText& r = EXPORTABLE_TEXTS.at(static_cast<std::size_t>(kind_));
  // The two values print without field names, so their order, threshold then parties, is all that
  // tells them apart.
  if (kind_ == Kind::ThresholdGreaterThanParties) return debug_tuple(r.name, {threshold_.debug(), parties_.debug()});
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

}  // namespace keldo
