/*
 * Declares one class per signing layer, each made of a scoped kind enum and static factories over
 * a private constructor, so an error exists only in the combinations the factories offer. Kinds
 * without a cause are built inline, and those with a cause are built in the source file, where the
 * carried error is stored. Lower layers become the payload of higher ones: an OtError can sit in a
 * BobPreprocessError, that in a TwoPartyMulError, and that in a PresignError as SampleError.
 */
#pragma once
// The errors of threshold ECDSA signing, layer by layer: base oblivious transfer (OtError), its extension
// (OteError), the two-party multiplication (InputAndAdjustError, BobPreprocessError, TwoPartyMulError), the
// signer set-up (SignerInitError), the preprocessing over all pairs (PresignError) and the online signing
// (SignError).
//
// The texts differ on purpose in small ways: "Communication error" in PresignError, SignError and
// InputAndAdjustError, "Communication Error" in TwoPartyMulError and BobPreprocessError; no backticks in
// "Failed extending: {}".

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/commit_error.h"
#include "core/errors/error_object.h"
#include "core/errors/error_support.h"

namespace keldo {

// The enumerators' values index the rows of OT_TEXTS, so a kind added or moved here needs the same
// change in that table. The same rule ties each kind enum below to its own table.
enum class OtErrorKind : std::uint8_t { CommunicationError, InvalidMessageSizeError };

class OtError : public KindWithInner<OtErrorKind> {
 public:
  // Takes an ErrorObject rather than a concrete type, so this layer does not depend on which
  // transport failed.
  static OtError communication(ErrorObject error);
  // Carries no error, so display gives the table's fixed sentence and debug the bare name.
  static OtError invalid_message_size() { return OtError(Kind::InvalidMessageSizeError); }

  std::string display() const;
  std::string debug() const;

 private:
  explicit OtError(Kind kind) : KindWithInner(kind) {}
};

// The two consistency failures come first and carry nothing; CommunicationError, value 2, is the
// only kind here with a cause.
enum class OteErrorKind : std::uint8_t { InvalidPprfHash, InvalidChallengeResponse, CommunicationError };

class OteError : public KindWithInner<OteErrorKind> {
 public:
  static OteError invalid_pprf_hash() { return OteError(Kind::InvalidPprfHash); }
  static OteError invalid_challenge_response() { return OteError(Kind::InvalidChallengeResponse); }
  static OteError communication(ErrorObject error);

  std::string display() const;
  std::string debug() const;

 private:
  explicit OteError(Kind kind) : KindWithInner(kind) {}
};

enum class InputAndAdjustErrorKind : std::uint8_t {
  InputTooLarge,
  CommunicationError,
  ReceivedInvalidValueFromOtherParty,
};

class InputAndAdjustError : public KindWithInner<InputAndAdjustErrorKind> {
 public:
  static InputAndAdjustError input_too_large() { return InputAndAdjustError(Kind::InputTooLarge); }
  static InputAndAdjustError communication(ErrorObject error);
  // Says only that the value was refused: neither the value nor the party that sent it is
  // recorded.
  static InputAndAdjustError received_invalid_value_from_other_party() {
    return InputAndAdjustError(Kind::ReceivedInvalidValueFromOtherParty);
  }

  std::string display() const;
  std::string debug() const;

 private:
  explicit InputAndAdjustError(Kind kind) : KindWithInner(kind) {}
};

// InvalidValue is 2 and so picks the third row, "Received invalid value from alice".
enum class BobPreprocessErrorKind : std::uint8_t { FailedExtending, CommunicationError, InvalidValue };

class BobPreprocessError : public KindWithInner<BobPreprocessErrorKind> {
 public:
  static BobPreprocessError failed_extending(OtError error);
  static BobPreprocessError communication(ErrorObject error);
  static BobPreprocessError invalid_value() { return BobPreprocessError(Kind::InvalidValue); }

  // Decides by the type of the carried error, not by the kind. It gives nullptr for InvalidValue,
  // which carries nothing, so callers must test the result before using it.
  const OtError* ot_error() const { return inner_ ? inner_->get_if<OtError>() : nullptr; }

  std::string display() const;
  std::string debug() const;

 private:
  explicit BobPreprocessError(Kind kind) : KindWithInner(kind) {}
};

// InvalidPad, value 4, is the only kind here without a carried error; the other six each have a
// factory that takes one.
enum class TwoPartyMulErrorKind : std::uint8_t {
  OTError,
  DecommitError,
  AlicePreprocessError,
  BobPreprocessError,
  InvalidPad,
  InputAndAdjust,
  CommunicationError,
};

class TwoPartyMulError : public KindWithInner<TwoPartyMulErrorKind> {
 public:
  // The parameter types keep the causes apart: an OtError from the base transfer enters here
  // directly, while one met during Bob's preprocessing arrives wrapped in a BobPreprocessError.
  static TwoPartyMulError ot_error(OtError error);
  static TwoPartyMulError decommit_error(CommitError error);
  static TwoPartyMulError alice_preprocess_error(OteError error);
  static TwoPartyMulError bob_preprocess_error(keldo::BobPreprocessError error);
  static TwoPartyMulError invalid_pad() { return TwoPartyMulError(Kind::InvalidPad); }
  static TwoPartyMulError input_and_adjust(InputAndAdjustError error);
  static TwoPartyMulError communication(ErrorObject error);

  std::string display() const;
  std::string debug() const;

 private:
  explicit TwoPartyMulError(Kind kind) : KindWithInner(kind) {}
};

// The signer set-up's error: an OtError with the same text and the same source.
struct SignerInitError {
  // The only state. The struct is an aggregate, so it can be built from an OtError with braces and
  // needs no factory.
  OtError error;

  std::string display() const { return error.display(); }
  // Debug is the one rendering that shows this wrapper by name; display passes the OtError's text
  // through unchanged.
  std::string debug() const { return debug_tuple("SignerInitError", {error.debug()}); }
  // Skips the OtError itself and returns what it carries. The OtError's text is already this
  // error's text, so naming it as the source would show the same sentence twice along the chain.
  const ErrorObject* source() const { return error.source(); }
};

// IncorrectNumberOfSigners and Unknown carry nothing; the four kinds between them wrap a cause.
enum class PresignErrorKind : std::uint8_t {
  IncorrectNumberOfSigners,
  CommunicationError,
  SampleError,
  DecommitError,
  InputAndAdjust,
  Unknown,
};

class PresignError : public KindWithInner<PresignErrorKind> {
 public:
  static PresignError incorrect_number_of_signers() { return PresignError(Kind::IncorrectNumberOfSigners); }
  static PresignError communication(ErrorObject error);
  // A whole TwoPartyMulError is kept as the cause, so the failing step of the multiplication can
  // still be found below the presigning error.
  static PresignError sample_error(TwoPartyMulError error);
  static PresignError decommit_error(CommitError error);
  static PresignError input_and_adjust(InputAndAdjustError error);
  static PresignError unknown() { return PresignError(Kind::Unknown); }

  std::string display() const;
  std::string debug() const;

 private:
  explicit PresignError(Kind kind) : KindWithInner(kind) {}
};

// ZeroMessageHash is 2 and Unknown is 1, as in SIGN_TEXTS; in PresignErrorKind Unknown is the last
// value instead.
enum class SignErrorKind : std::uint8_t { CommunicationError, Unknown, ZeroMessageHash };

class SignError : public KindWithInner<SignErrorKind> {
 public:
  static SignError communication(ErrorObject error);
  // Leaves no cause behind, so source() has nothing to name and the fixed sentence is all a reader
  // gets.
  static SignError unknown() { return SignError(Kind::Unknown); }
  static SignError zero_message_hash() { return SignError(Kind::ZeroMessageHash); }

  std::string display() const;
  std::string debug() const;

 private:
  explicit SignError(Kind kind) : KindWithInner(kind) {}
};

}  // namespace keldo
