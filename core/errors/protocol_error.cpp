/*
 * Builds and renders the shared infrastructure and reconstruction errors from tables indexed by
 * kind. The InfraError factories store the payload that matches the kind, and display() and
 * debug() rely on that pairing when they read it back. A ReconstructionError has no payload, so
 * its table row is the complete answer.
 */
#include "core/errors/protocol_error.h"

#include <array>

namespace keldo {
namespace {

// Same order as InfraError::Kind. A placeholder in a row needs a matching fill_text() case in
// display().
constexpr std::array<VariantText, 4> INFRA_TEXTS = {{
    {"Communication", "Communication Error: {}"},
    {"CheatingDetected", "Cheating detected"},
    {"SerializationError", "Serialization Error: {}"},
    {"NoSuchParty", "No such party: {}"},
}};

constexpr std::array<VariantText, 4> RECONSTRUCTION_TEXTS = {{
    {"SharesMismatch", "Shares do not match (should have same commitment, threshold, parties...)"},
    {"InsufficientShares", "Insufficient shares to reconstruct"},
    {"RepeatedShares", "Repeated shares: Same share was given twice to the reconstruction function"},
    {"ReconstructionFailed", "Reconstruction failed - shares mismatch to the public key."},
}};

}  // namespace

InfraError InfraError::communication(ErrorObject error) {
  InfraError e(Kind::Communication);
  e.inner_.emplace(std::move(error));
  return e;
}

InfraError InfraError::serialization_error(SerializeError error) {
  InfraError e(Kind::SerializationError);
  e.inner_.emplace(error);
  return e;
}

InfraError InfraError::no_such_party(PartyId party_id) {
  InfraError e(Kind::NoSuchParty);
  // inner_ stays empty, so source() is null for this kind.
  e.party_id_ = party_id;
  return e;
}

std::string InfraError::display() const {
  const std::string_view text = INFRA_TEXTS.at(static_cast<std::size_t>(kind_)).text;
  switch (kind_) {
    case Kind::Communication:
    // Dereferencing without a check relies on the factories: communication() and
    // serialization_error() both fill inner_ before returning.
    case Kind::SerializationError: return fill_text(text, {inner_->display()});
    case Kind::NoSuchParty: return fill_text(text, {to_string(party_id_)});
    // CheatingDetected carries nothing and leaves the switch to return its row unchanged.
    case Kind::CheatingDetected: break;
  }
  return std::string(text);
}

std::string InfraError::debug() const {
  const std::string_view name = INFRA_TEXTS.at(static_cast<std::size_t>(kind_)).name;
  switch (kind_) {
    case Kind::Communication:
    case Kind::SerializationError: return debug_tuple(name, {inner_->debug()});
    // Uses the party's debug form, where display() uses to_string().
    case Kind::NoSuchParty: return debug_tuple(name, {party_id_.debug()});
    case Kind::CheatingDetected: break;
  }
  return std::string(name);
}

std::string ReconstructionError::display() const {
  return std::string(RECONSTRUCTION_TEXTS.at(static_cast<std::size_t>(kind)).text);
}
std::string ReconstructionError::debug() const {
  return std::string(RECONSTRUCTION_TEXTS.at(static_cast<std::size_t>(kind)).name);
}

}  // namespace keldo
