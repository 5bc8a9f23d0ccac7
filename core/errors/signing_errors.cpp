/*
 * Builds the signing errors that carry another error and renders all of them as text. Each class
 * has a table with one row per kind, and the kind's numeric value is the row index. The factories
 * put the carried error into inner_; display_of and debug_of later pick the row and, when inner_
 * is set, work the carried error's own rendering into it. A failure nested through several of
 * these classes therefore unfolds from the outermost layer down to its cause.
 */
#include "core/errors/signing_errors.h"

#include <array>
#include <utility>

namespace keldo {
namespace {

// Rows follow OtErrorKind: CommunicationError is 0, InvalidMessageSizeError is 1. Swapped rows
// would still compile, but each kind would then show the other's name and text.
constexpr std::array<VariantText, 2> OT_TEXTS = {{
    {"CommunicationError", "{}"},
    {"InvalidMessageSizeError", "Received message of invalid size"},
}};

// CommunicationError stands last here because it is 2 in OteErrorKind, while it is 0 in
// OtErrorKind. The position has to be taken from each enum, not from a neighbouring table.
constexpr std::array<VariantText, 3> OTE_TEXTS = {{
    {"InvalidPprfHash", "The received PPRF hashes are not consistent with the computed ones"},
    {"InvalidChallengeResponse", "The received consistency check response is not consistent with the computed one"},
    {"CommunicationError", "{}"},
}};

constexpr std::array<VariantText, 3> INPUT_AND_ADJUST_TEXTS = {{
    {"InputTooLarge", "Input is too large"},
    {"CommunicationError", "Communication error: `{}`"},
    {"ReceivedInvalidValueFromOtherParty", "Received invalid value from other party"},
}};

// With an OtError of kind InvalidMessageSizeError inside, FailedExtending reads "Failed extending:
// Received message of invalid size".
constexpr std::array<VariantText, 3> BOB_PREPROCESS_TEXTS = {{
    {"FailedExtending", "Failed extending: {}"},
    {"CommunicationError", "Communication Error: `{}`"},
    {"InvalidValue", "Received invalid value from alice"},
}};

constexpr std::array<VariantText, 7> TWO_PARTY_MUL_TEXTS = {{
    {"OTError", "OT Error: `{}`"},
    {"DecommitError", "Decommit failed: `{}`"},
    {"AlicePreprocessError", "Alice preprocess error: `{}`"},
    {"BobPreprocessError", "Bob preprocess error: `{}`"},
    {"InvalidPad", "Received an invalid pad"},
    {"InputAndAdjust", "Input and adjust error: `{}`"},
    {"CommunicationError", "Communication Error: `{}`"},
}};

// DecommitError is a bare placeholder, so the CommitError's text stands alone here, whereas
// TwoPartyMulError puts "Decommit failed" in front of the same error.
constexpr std::array<VariantText, 6> PRESIGN_TEXTS = {{
    {"IncorrectNumberOfSigners", "Incorrect number of signers"},
    {"CommunicationError", "Communication error: `{}`"},
    {"SampleError", "Sample error: `{}`"},
    {"DecommitError", "{}"},
    {"InputAndAdjust", "Input and adjust error: `{}`"},
    {"Unknown", "Unknown error in presigning"},
}};

constexpr std::array<VariantText, 3> SIGN_TEXTS = {{
    {"CommunicationError", "Communication error: `{}`"},
    {"Unknown", "Unknown error in signing"},
    {"ZeroMessageHash", "The message hash cannot be zero"},
}};

// Every type here is a kind with at most one carried error; its text and rendering follow the same rule.
template <std::size_t N, class K>
std::string display_of(const std::array<VariantText, N>& table, K kind, const std::optional<ErrorObject>& inner) {
  // The row is found by position alone. A kind without a row makes at() throw std::out_of_range
  // instead of reading past the table.
  const VariantText& r = table.at(static_cast<std::size_t>(kind));
  // The test is on inner_, not on the kind: a kind whose text has a placeholder must be built by a
  // factory that sets inner_, or the braces would appear in the message.
  return inner ? fill_text(r.text, {inner->display()}) : std::string(r.text);
}

// Same lookup as display_of, but it uses the variant's name and the carried error's debug form, so
// the nesting of types stays visible where display shows only sentences.
template <std::size_t N, class K>
std::string debug_of(const std::array<VariantText, N>& table, K kind, const std::optional<ErrorObject>& inner) {
  const VariantText& r = table.at(static_cast<std::size_t>(kind));
  return inner ? debug_tuple(r.name, {inner->debug()}) : std::string(r.name);
}

}  // namespace

// Defines one factory as a member of Type, which is what lets it call the private constructor and
// write inner_. Kind and carried error are set together, so no caller can get one without the
// other.
#define KELDO_WITH_INNER(Type, factory, ArgType, kind_name)  \
  Type Type::factory(ArgType error) {                          \
    Type e(Kind::kind_name);                                   \
    e.inner_.emplace(std::move(error));                        \
    return e;                                                  \
  }

// Each line ties a factory to the one argument type its kind may carry. Communication failures
// take a ready ErrorObject, so their cause can be of different types; the others take a concrete
// error, which emplace turns into an ErrorObject.
KELDO_WITH_INNER(OtError, communication, ErrorObject, CommunicationError)
KELDO_WITH_INNER(OteError, communication, ErrorObject, CommunicationError)
KELDO_WITH_INNER(InputAndAdjustError, communication, ErrorObject, CommunicationError)
KELDO_WITH_INNER(BobPreprocessError, failed_extending, OtError, FailedExtending)
KELDO_WITH_INNER(BobPreprocessError, communication, ErrorObject, CommunicationError)
KELDO_WITH_INNER(TwoPartyMulError, ot_error, OtError, OTError)
KELDO_WITH_INNER(TwoPartyMulError, decommit_error, CommitError, DecommitError)
KELDO_WITH_INNER(TwoPartyMulError, alice_preprocess_error, OteError, AlicePreprocessError)
KELDO_WITH_INNER(TwoPartyMulError, bob_preprocess_error, keldo::BobPreprocessError, BobPreprocessError)
KELDO_WITH_INNER(TwoPartyMulError, input_and_adjust, InputAndAdjustError, InputAndAdjust)
KELDO_WITH_INNER(TwoPartyMulError, communication, ErrorObject, CommunicationError)
KELDO_WITH_INNER(PresignError, communication, ErrorObject, CommunicationError)
KELDO_WITH_INNER(PresignError, sample_error, TwoPartyMulError, SampleError)
KELDO_WITH_INNER(PresignError, decommit_error, CommitError, DecommitError)
KELDO_WITH_INNER(PresignError, input_and_adjust, InputAndAdjustError, InputAndAdjust)
KELDO_WITH_INNER(SignError, communication, ErrorObject, CommunicationError)

#undef KELDO_WITH_INNER

std::string OtError::display() const { return display_of(OT_TEXTS, kind_, inner_); }
// Table and class are paired by hand in these definitions. The templates accept a table of any
// size with any kind type, so the compiler does not notice a wrong pairing.
std::string OtError::debug() const { return debug_of(OT_TEXTS, kind_, inner_); }
std::string OteError::display() const { return display_of(OTE_TEXTS, kind_, inner_); }
std::string OteError::debug() const { return debug_of(OTE_TEXTS, kind_, inner_); }
std::string InputAndAdjustError::display() const { return display_of(INPUT_AND_ADJUST_TEXTS, kind_, inner_); }
std::string InputAndAdjustError::debug() const { return debug_of(INPUT_AND_ADJUST_TEXTS, kind_, inner_); }
std::string BobPreprocessError::display() const { return display_of(BOB_PREPROCESS_TEXTS, kind_, inner_); }
std::string BobPreprocessError::debug() const { return debug_of(BOB_PREPROCESS_TEXTS, kind_, inner_); }
std::string TwoPartyMulError::display() const { return display_of(TWO_PARTY_MUL_TEXTS, kind_, inner_); }
std::string TwoPartyMulError::debug() const { return debug_of(TWO_PARTY_MUL_TEXTS, kind_, inner_); }
std::string PresignError::display() const { return display_of(PRESIGN_TEXTS, kind_, inner_); }
std::string PresignError::debug() const { return debug_of(PRESIGN_TEXTS, kind_, inner_); }
std::string SignError::display() const { return display_of(SIGN_TEXTS, kind_, inner_); }
std::string SignError::debug() const { return debug_of(SIGN_TEXTS, kind_, inner_); }

}  // namespace keldo
