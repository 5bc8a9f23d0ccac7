// Texts, diagnostic renderings and sources of the threshold-ECDSA errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/ecdsa_errors.h"
#include "core/errors/manager_error.h"
#include "core/errors/signing_errors.h"
#include "core/errors/vss_error.h"
#include "test/support/error_table.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::count;
using ::keldo::test::CLOSED;
using ::keldo::test::INCOMPATIBLE;

using test::check_table;

// Each row gives an error, the text expected from it and its expected diagnostic rendering. The
// first row shows both ways of nesting: the text quotes the inner text between backticks, while
// the diagnostic form puts the inner form in parentheses. In InvalidCommitment(InvalidCommitment)
// the outer name is the ZkpokCommError variant and the inner one the CommitError.
TEST(ZkpokCommError, Texts) {
  check_table({
      {ZkpokCommError::invalid_commitment(CommitError::invalid_commitment()),
       "Invalid commitment: `Received an invalid commitment`", "InvalidCommitment(InvalidCommitment)"},
      {ZkpokCommError::invalid_proof(), "Received an invalid proof", "InvalidProof"},
  });
}

// The diagnostic names don't follow the factory names mechanically: communication renders as
// CommunicationError, and invalid_committed_zkpok as InvalidCommittedZKPoK with its own capitals.
// The threshold row passes 3 and then 2, so swapping threshold and num_parties would change the
// expected rendering.
TEST(KeygenError, Texts) {
  check_table({
      {KeygenError::invalid_committed_zkpok(ZkpokCommError::invalid_proof()),
       "Invalid Committed ZkPoK: `Received an invalid proof`", "InvalidCommittedZKPoK(InvalidProof)"},
      {KeygenError::communication(CLOSED), "Communication Error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
      {KeygenError::invalid_lagrange_sum(), "One of the lagrange sums is not equal to the rest", "InvalidLagrangeSum"},
      // The two numbers are never shown.
      {KeygenError::invalid_threshold(count(3), count(2)), "The threshold Is bigger than the number of parties",
       "InvalidThreshold { threshold: NumberOfParties(3), num_parties: NumberOfParties(2) }"},
  });
}

TEST(RefreshError, Texts) {
  // 33 bytes with only the first one set: the leading 2 followed by 32 zeros pins both the length
  // and the byte order of the printed list.
  ByteArray<33> key{};
  key[0] = 2;
  // The malformed key appears as decimal bytes in the text as well as in the diagnostic form. The
  // keygen row is transparent: its text is the KeygenError's with nothing added, and only the
  // diagnostic form still shows the Keygen layer.
  check_table({
      {RefreshError::communication(CLOSED), "Communication Error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
      {RefreshError::refresh_is_not_of_same_secret(),
       "Refresh is not of same secret, an outcome of a potentially compromised device in the group",
       "RefreshIsNotOfSameSecret"},
      {RefreshError::malformed_public_key(key),
       "Malformed Public Key `[2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, 0, 0]`",
       "MalformedPublicKey([2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, 0])"},
      {RefreshError::keygen(KeygenError::invalid_lagrange_sum()), "One of the lagrange sums is not equal to the rest",
       "Keygen(InvalidLagrangeSum)"},
  });
}

TEST(ExtractError, Texts) {
  // The paired numbers differ within each row (2 and 1, 3 and 2), so exchanged arguments would
  // fail. Party counts print as NumberOfParties(2) in the diagnostic form, but the share counts
  // print as bare integers. The vss_error row goes through two transparent layers: the text is
  // that of the innermost KeygenError, while the diagnostic form keeps them all, as
  // VssError(Keygen(InvalidLagrangeSum)).
  check_table({
      {ExtractError::communication(CLOSED), "Communication Error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
      {ExtractError::invalid_number_of_participants(count(2), count(1)), "Expected 2 participants, but received 1",
       "InvalidNumberOfParticipants { expected: NumberOfParties(2), found: NumberOfParties(1) }"},
      {ExtractError::received_invalid_private_key(), "The private key is invalid", "ReceivedInvalidPrivateKey"},
      {ExtractError::invalid_vss_public_point(), "VSS Received invalid public point", "InvalidVSSPublicPoint"},
      {ExtractError::vss_error(RefreshError::keygen(KeygenError::invalid_lagrange_sum())),
       "One of the lagrange sums is not equal to the rest", "VssError(Keygen(InvalidLagrangeSum))"},
      {ExtractError::invalid_amount_of_secret_shares_for_recovery(3, 2),
       "Invalid amount of secret shares for recovery, must provide at least 3 secret shares, found: 2",
       "InvalidAmountOfSecretSharesForRecovery { threshold: 3, found: 2 }"},
      {ExtractError::incompatible_secret_shares(), INCOMPATIBLE, "IncompatibleSecretShares"},
  });
}

// A wrapper that shows its inner error's text as its own must also hand on that error's source;
// naming the inner error as source would make a walk down the chain meet the same text twice.
TEST(EcdsaErrors, TransparentWrappersNameTheInnerSource) {
  // Keygen around a communication failure: the source is the failure, not the KeygenError.
  const RefreshError refresh = RefreshError::keygen(KeygenError::communication(CLOSED));
  // Asserted before the pointer is followed, so that a missing source ends the test with a message
  // instead of a null dereference.
  ASSERT_NE(refresh.source(), nullptr);
  EXPECT_TRUE(refresh.source()->is<ManagerError>());
  // One more transparent layer: ExtractError around RefreshError around KeygenError around the
  // ManagerError. The source must still be the ManagerError, with all three layers passed over.
  const ExtractError extract = ExtractError::vss_error(refresh);
  ASSERT_NE(extract.source(), nullptr);
  EXPECT_TRUE(extract.source()->is<ManagerError>());
  // The inner KeygenError carries nothing, so the wrapper has no source either; it must not fall
  // back to naming the KeygenError.
  EXPECT_EQ(RefreshError::keygen(KeygenError::invalid_lagrange_sum()).source(), nullptr);
  // An ordinary carrying variant names the carried error itself.
  const KeygenError keygen = KeygenError::invalid_committed_zkpok(ZkpokCommError::invalid_proof());
  ASSERT_NE(keygen.source(), nullptr);
  EXPECT_TRUE(keygen.source()->is<ZkpokCommError>());
  // The variant holds two counts but no error, so there is nothing to name as a source.
  EXPECT_EQ(KeygenError::invalid_threshold(count(3), count(2)).source(), nullptr);
}

// The bip340 types wrap the shared errors and leave their texts alone, but add a layer of their
// own to the diagnostic form. A lagrange failure during a refresh therefore reads
// Keygen(KeygenError(InvalidLagrangeSum)), one layer more than the RefreshError outside bip340
// gives for it.
TEST(Bip340Wrappers, TextsAndSources) {
  check_table({
      {bip340::ExtractError{ExtractError::incompatible_secret_shares()}, INCOMPATIBLE,
       "ExtractError(IncompatibleSecretShares)"},
      {bip340::KeygenError{KeygenError::invalid_lagrange_sum()}, "One of the lagrange sums is not equal to the rest",
       "KeygenError(InvalidLagrangeSum)"},
      {bip340::RefreshError::keygen(bip340::KeygenError{KeygenError::invalid_lagrange_sum()}),
       "One of the lagrange sums is not equal to the rest", "Keygen(KeygenError(InvalidLagrangeSum))"},
      {bip340::RefreshError::refresh_is_not_of_same_secret(),
       "Refresh is not of same secret, an outcome of a potentially compromised device in the group",
       "RefreshIsNotOfSameSecret"},
  });
  // The same rule for sources as in the test above: the wrapped KeygenError is skipped and the
  // ManagerError it carries is named.
  const bip340::KeygenError wrapped{KeygenError::communication(CLOSED)};
  ASSERT_NE(wrapped.source(), nullptr);
  EXPECT_TRUE(wrapped.source()->is<ManagerError>());
}

// The communication variants here show the channel's text with no prefix, unlike those of
// KeygenError or ExtractError. SignerInitError likewise adds nothing to the text, only its name
// around the diagnostic form.
TEST(OtErrors, Texts) {
  check_table({
      {OtError::communication(CLOSED), "The manager channel was closed", "CommunicationError(ManagerChannelClosed)"},
      {OtError::invalid_message_size(), "Received message of invalid size", "InvalidMessageSizeError"},
      {OteError::invalid_pprf_hash(), "The received PPRF hashes are not consistent with the computed ones",
       "InvalidPprfHash"},
      {OteError::invalid_challenge_response(),
       "The received consistency check response is not consistent with the computed one", "InvalidChallengeResponse"},
      {OteError::communication(CLOSED), "The manager channel was closed", "CommunicationError(ManagerChannelClosed)"},
      {SignerInitError{OtError::invalid_message_size()}, "Received message of invalid size",
       "SignerInitError(InvalidMessageSizeError)"},
  });
}

// The texts are compared exactly, and near twins differ: InputAndAdjustError says "Communication
// error" while BobPreprocessError and TwoPartyMulError say "Communication Error". FailedExtending
// puts its inner text after a colon without backticks, where the TwoPartyMulError variants quote
// theirs. Making the wording uniform would break these rows.
TEST(TwoPartyMulErrors, Texts) {
  check_table({
      {InputAndAdjustError::input_too_large(), "Input is too large", "InputTooLarge"},
      {InputAndAdjustError::communication(CLOSED), "Communication error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
      {InputAndAdjustError::received_invalid_value_from_other_party(), "Received invalid value from other party",
       "ReceivedInvalidValueFromOtherParty"},
      {BobPreprocessError::failed_extending(OtError::invalid_message_size()),
       "Failed extending: Received message of invalid size", "FailedExtending(InvalidMessageSizeError)"},
      {BobPreprocessError::communication(CLOSED), "Communication Error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
      {BobPreprocessError::invalid_value(), "Received invalid value from alice", "InvalidValue"},
      {TwoPartyMulError::ot_error(OtError::invalid_message_size()), "OT Error: `Received message of invalid size`",
       "OTError(InvalidMessageSizeError)"},
      {TwoPartyMulError::decommit_error(CommitError::invalid_commitment()),
       "Decommit failed: `Received an invalid commitment`", "DecommitError(InvalidCommitment)"},
      {TwoPartyMulError::alice_preprocess_error(OteError::invalid_pprf_hash()),
       "Alice preprocess error: `The received PPRF hashes are not consistent with the computed ones`",
       "AlicePreprocessError(InvalidPprfHash)"},
      {TwoPartyMulError::bob_preprocess_error(BobPreprocessError::invalid_value()),
       "Bob preprocess error: `Received invalid value from alice`", "BobPreprocessError(InvalidValue)"},
      {TwoPartyMulError::invalid_pad(), "Received an invalid pad", "InvalidPad"},
      {TwoPartyMulError::input_and_adjust(InputAndAdjustError::input_too_large()),
       "Input and adjust error: `Input is too large`", "InputAndAdjust(InputTooLarge)"},
      {TwoPartyMulError::communication(CLOSED), "Communication Error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
  });
}

// PresignError::decommit_error shows the CommitError's text alone, whereas
// TwoPartyMulError::decommit_error puts "Decommit failed" before the same text. PresignError and
// SignError each have an unknown variant, told apart by the text and not by the diagnostic form,
// which is Unknown for both.
TEST(SigningErrors, Texts) {
  check_table({
      {PresignError::incorrect_number_of_signers(), "Incorrect number of signers", "IncorrectNumberOfSigners"},
      {PresignError::communication(CLOSED), "Communication error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
      {PresignError::sample_error(TwoPartyMulError::invalid_pad()), "Sample error: `Received an invalid pad`",
       "SampleError(InvalidPad)"},
      {PresignError::decommit_error(CommitError::invalid_commitment()), "Received an invalid commitment",
       "DecommitError(InvalidCommitment)"},
      {PresignError::input_and_adjust(InputAndAdjustError::input_too_large()),
       "Input and adjust error: `Input is too large`", "InputAndAdjust(InputTooLarge)"},
      {PresignError::unknown(), "Unknown error in presigning", "Unknown"},
      {SignError::communication(CLOSED), "Communication error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
      {SignError::unknown(), "Unknown error in signing", "Unknown"},
      {SignError::zero_message_hash(), "The message hash cannot be zero", "ZeroMessageHash"},
  });
}

TEST(SigningErrors, NestingAsAFailedBaseTransferReachesTheTop) {
  // Four layers, from the inside out: OtError, BobPreprocessError, TwoPartyMulError, PresignError.
  const PresignError e = PresignError::sample_error(TwoPartyMulError::bob_preprocess_error(
      BobPreprocessError::failed_extending(OtError::invalid_message_size())));
  // The text ends in two backticks because the Bob and the sample layers each close their
  // quotation there; the "Failed extending" layer between them and the OtError adds none. The
  // inner backticks are not escaped.
  EXPECT_EQ(e.display(), "Sample error: `Bob preprocess error: `Failed extending: Received message of invalid size``");
  // Alice's extension failing in communication shows the failure directly inside the backticks.
  EXPECT_EQ(TwoPartyMulError::alice_preprocess_error(OteError::communication(CLOSED)).display(),
            "Alice preprocess error: `The manager channel was closed`");
  // SignerInitError is transparent; DecommitError (text alone) still names the CommitError.
  EXPECT_TRUE(SignerInitError{OtError::communication(CLOSED)}.source()->is<ManagerError>());
  EXPECT_TRUE(PresignError::decommit_error(CommitError::invalid_commitment()).source()->is<CommitError>());
}

// VssError and VssRoundError both join the inner text after a colon, without backticks, and differ
// in capitals: "Broadcast error" in the first, "Broadcast Error" in the second. The threshold
// count is a bare 4 in the text but NumberOfParties(4) in the diagnostic form.
TEST(VssErrors, Texts) {
  check_table({
      {VssError::invalid_threshold(count(4)), "Invalid threshold: 4", "InvalidThreshold(NumberOfParties(4))"},
      {VssError::broadcast_error(InfraError::cheating_detected()), "Broadcast error: Cheating detected",
       "BroadcastError(CheatingDetected)"},
      {VssError::communication(CLOSED), "Communication error: The manager channel was closed",
       "CommunicationError(ManagerChannelClosed)"},
      {VssError::share_not_on_broadcast_polynomial(), "VSS Verification Failed -- Cheating Detected!",
       "ShareNotOnBroadcastPolynomial"},
      {VssRoundError::broadcast_error(InfraError::cheating_detected()), "Broadcast Error: Cheating detected",
       "BroadcastError(CheatingDetected)"},
      {VssRoundError::vss_error(VssError::share_not_on_broadcast_polynomial()),
       "Vss Error: VSS Verification Failed -- Cheating Detected!", "VssError(ShareNotOnBroadcastPolynomial)"},
      {VssRoundError::missing_or_incorrect_metadata(), "Missing or incorrect metadata", "MissingOrIncorrectMetadata"},
      {VssRoundError::received_inconsistent_shares(), "Received inconsistent shares", "ReceivedInconsistentShares"},
  });
  // An InfraError carrying the closed channel, inside a VssError, inside a VssRoundError. Each
  // layer adds its prefix, so the text reads from the outermost layer to the cause.
  const VssRoundError nested =
      VssRoundError::vss_error(VssError::broadcast_error(InfraError::communication(CLOSED)));
  EXPECT_EQ(nested.display(), "Vss Error: Broadcast error: Communication Error: The manager channel was closed");
  ASSERT_NE(nested.source(), nullptr);
  // These layers are ordinary, not transparent: the source is the error one step down, not the
  // ManagerError at the bottom of the chain.
  EXPECT_TRUE(nested.source()->is<VssError>());
}

}  // namespace
}  // namespace keldo
