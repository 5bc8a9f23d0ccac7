/*
 * Builds and renders the errors of one dealing and of the whole sharing round. Factories store
 * either a carried error or, for a bad threshold, a number; display and debug then look up the row
 * by the kind's value and fill in whichever was stored. A VssError can itself become the payload
 * of a VssRoundError, so a round's message contains the dealing's message.
 */
#include "core/errors/vss_error.h"

#include <array>

namespace keldo {
namespace {

// One row per VssError::Kind, in the enum's order. The placeholder of InvalidThreshold is filled
// from threshold_, the other two from inner_.
constexpr std::array<VariantText, 4> VSS_TEXTS = {{
    {"InvalidThreshold", "Invalid threshold: {}"},
    {"BroadcastError", "Broadcast error: {}"},
    {"CommunicationError", "Communication error: {}"},
    {"ShareNotOnBroadcastPolynomial", "VSS Verification Failed -- Cheating Detected!"},
}};

// Texts nest: a VssError of kind ShareNotOnBroadcastPolynomial inside VssError reads "Vss Error:
// VSS Verification Failed -- Cheating Detected!".
constexpr std::array<VariantText, 4> ROUND_TEXTS = {{
    {"BroadcastError", "Broadcast Error: {}"},
    {"VssError", "Vss Error: {}"},
    {"MissingOrIncorrectMetadata", "Missing or incorrect metadata"},
    {"ReceivedInconsistentShares", "Received inconsistent shares"},
}};

}  // namespace

// Leaves inner_ empty, so source() and infra_error() return nullptr and the number is the only
// detail.
VssError VssError::invalid_threshold(NumberOfParties threshold) {
  VssError e(Kind::InvalidThreshold);
  e.threshold_ = threshold;
  return e;
}

VssError VssError::broadcast_error(InfraError error) {
  VssError e(Kind::BroadcastError);
  e.inner_.emplace(std::move(error));
  return e;
}

VssError VssError::communication(ErrorObject error) {
  VssError e(Kind::CommunicationError);
  // Must accompany this kind: communication_error() dereferences inner_ after checking the kind
  // alone.
  e.inner_.emplace(std::move(error));
  return e;
}

std::string VssError::display() const {
  const VariantText& r = VSS_TEXTS.at(static_cast<std::size_t>(kind_));
  // Handled before the inner_ test because this kind has no carried error; falling through would
  // return the text with its placeholder unfilled.
  if (kind_ == Kind::InvalidThreshold) return fill_text(r.text, {to_string(threshold_)});
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string VssError::debug() const {
  const VariantText& r = VSS_TEXTS.at(static_cast<std::size_t>(kind_));
  if (kind_ == Kind::InvalidThreshold) return debug_tuple(r.name, {threshold_.debug()});
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

VssRoundError VssRoundError::broadcast_error(InfraError error) {
  VssRoundError e(Kind::BroadcastError);
  e.inner_.emplace(std::move(error));
  return e;
}

// Keeps the dealing's error whole, so vss() can hand it back with its kind and threshold.
VssRoundError VssRoundError::vss_error(keldo::VssError error) {
  VssRoundError e(Kind::VssError);
  e.inner_.emplace(std::move(error));
  return e;
}

std::string VssRoundError::display() const {
  const VariantText& r = ROUND_TEXTS.at(static_cast<std::size_t>(kind_));
  // No special case is needed here, since no round kind carries a plain number.
  return inner_ ? fill_text(r.text, {inner_->display()}) : std::string(r.text);
}

std::string VssRoundError::debug() const {
  const VariantText& r = ROUND_TEXTS.at(static_cast<std::size_t>(kind_));
  return inner_ ? debug_tuple(r.name, {inner_->debug()}) : std::string(r.name);
}

}  // namespace keldo
