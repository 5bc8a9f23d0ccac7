// Texts, diagnostic renderings and sources of the FROST and exportable-Ed25519 errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/frost_errors.h"
#include "core/errors/manager_error.h"
#include "core/panic.h"
#include "test/support/error_table.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::count;
using ::keldo::test::CLOSED;
using ::keldo::test::INCOMPATIBLE;

using test::check_table;

// Both the refresh table and the exportable key table use this text. In the second it follows
// "Reshare error: ", so the outer error has to carry the inner text unchanged.
const std::string NOT_SAME =
    "Refresh is not of same secret, an outcome of a potentially compromised device in the group";

TEST(DkgError, Texts) {
  // Each row gives an error, the text shown to a user and the diagnostic rendering. Kinds without
  // data render as a bare name, while the malicious data kind also names its party: PartyId{2}
  // appears as "2" in the text and as "PartyId(2)" in the rendering.
  check_table({
      {DkgError::received_malicious_data(PartyId{2}), "Received malicious data from 2",
       "ReceivedMaliciousdData { from: PartyId(2) }"},
      {DkgError::incorrect_number_of_messages(), "Received incorrect number of messages", "IncorrectNumberOfMessages"},
      {DkgError::incorrect_number_of_commitments(), "Received incorrect number of commitments",
       "IncorrectNumberOfCommitments"},
  });
}

TEST(DkgError, InsideProtocolErrorShowsTheSameTextAsTheGenericVariant) {
  using P = ProtocolError<DkgError>;
  EXPECT_EQ(P(DkgError::incorrect_number_of_messages()).display(), "Received incorrect number of messages");
  // The same event can be reported in two ways, as the protocol's own kind wrapped in
  // ProtocolError or as the generic variant of ProtocolError. Only the display text is compared
  // here.
  EXPECT_EQ(P(DkgError::received_malicious_data(PartyId{2})).display(),
            P::received_malicious_data(PartyId{2}).display());
  // Pins the literal wording, since the comparison above would still hold if both sides changed in
  // the same way.
  EXPECT_EQ(P::received_malicious_data(PartyId{2}).display(), "Received malicious data from 2");
}

TEST(FrostRefreshError, Texts) {
  // Wrapped errors differ between the two columns. The infra_reshare_error row shows the inner
  // text with no prefix, but its rendering keeps the outer name. In the rows for too few parties
  // the participating count is a plain number and the required one a NumberOfParties, hence
  // "participating: 1, required: NumberOfParties(2)".
  check_table({
      {FrostRefreshError::received_malicious_data(PartyId{5}), "Received malicious data from 5",
       "ReceivedMaliciousdData { from: PartyId(5) }"},
      {FrostRefreshError::incorrect_number_of_messages(), "Received incorrect number of messages",
       "IncorrectNumberOfMessages"},
      {FrostRefreshError::incorrect_number_of_commitments(), "Received incorrect number of commitments",
       "IncorrectNumberOfCommitments"},
      {FrostRefreshError::refresh_is_not_of_same_secret(), NOT_SAME, "RefreshIsNotOfSameSecret"},
      {FrostRefreshError::not_enough_parties_for_refresh(1, count(2)),
       "Not enough parties are participating for refresh to be possible, participating: 1 required: 2",
       "NotEnoughPartiesForRefresh { participating: 1, required: NumberOfParties(2) }"},
      {FrostRefreshError::invalid_number_of_parties(InvalidNumberOfParties{0}),
       "invalid number of parties: 0 (must be between 1..=8192)", "InvalidNumberOfParties(InvalidNumberOfParties(0))"},
      {FrostRefreshError::infra_reshare_error(VssRoundError::missing_or_incorrect_metadata()),
       "Missing or incorrect metadata", "InfraReshareError(MissingOrIncorrectMetadata)"},
      {Sr25519FrostRefreshError::not_enough_parties_for_refresh(2, count(3)),
       "Not enough parties are participating for refresh to be possible, participating: 2 required: 3",
       "NotEnoughPartiesForRefresh { participating: 2, required: NumberOfParties(3) }"},
  });
}

// True when T has a static infra_reshare_error that accepts a VssRoundError. A type without it
// makes the concept false instead of breaking the build, which is what allows the negative check
// below.
template <class T>
concept HasInfraReshare = requires(VssRoundError e) { T::infra_reshare_error(e); };

TEST(FrostRefreshError, OnlyTheEd25519FormCarriesTheSecretSharingError) {
  static_assert(HasInfraReshare<FrostRefreshError>);
  // Adding the factory to the sr25519 form would stop this file from compiling, so the difference
  // between the two forms can't vanish unnoticed.
  static_assert(!HasInfraReshare<Sr25519FrostRefreshError>);
  // Transparent: the source is that of the VssRoundError.
  const FrostRefreshError e = FrostRefreshError::infra_reshare_error(
      VssRoundError::vss_error(VssError::communication(CLOSED)));
  // ASSERT ends the test on a null source, because the next line dereferences it.
  ASSERT_NE(e.source(), nullptr);
  // The chain skips a level: the source is the VssError held inside the VssRoundError, not the
  // VssRoundError itself.
  EXPECT_TRUE(e.source()->is<VssError>());
  // Wrapping alone does not create a source. This round error has no cause of its own, so the
  // result is null.
  EXPECT_EQ(FrostRefreshError::infra_reshare_error(VssRoundError::received_inconsistent_shares()).source(), nullptr);
}

TEST(FrostExtractError, Texts) {
  using K = FrostExtractError::Kind;
  // Kinds without data are built through of(), and those with data have their own factories. For
  // the recovery error the first argument is the threshold and the second the number found:
  // count(2) and 1 give "at least 2" and "found: 1".
  check_table({
      {FrostExtractError::received_malicious_data(PartyId{3}), "Received malicious data from 3",
       "ReceivedMaliciousdData { from: PartyId(3) }"},
      {FrostExtractError::of(K::IncorrectNumberOfMessages), "Received incorrect number of messages",
       "IncorrectNumberOfMessages"},
      {FrostExtractError::of(K::IncorrectNumberOfCommitments), "Received incorrect number of commitments",
       "IncorrectNumberOfCommitments"},
      {FrostExtractError::of(K::InvalidVSSPublicPoint), "VSS Received invalid public point", "InvalidVSSPublicPoint"},
      {FrostExtractError::of(K::ReceivedInvalidPrivateKey), "The private key is invalid", "ReceivedInvalidPrivateKey"},
      {FrostExtractError::invalid_amount_of_secret_shares_for_recovery(count(2), 1),
       "Invalid amount of secret shares for recovery, must provide at least 2 secret shares, found: 1",
       "InvalidAmountOfSecretSharesForRecovery { threshold: NumberOfParties(2), found: 1 }"},
      {FrostExtractError::of(K::IncompatibleSecretShares), INCOMPATIBLE, "IncompatibleSecretShares"},
  });
  // This kind needs the party that sent the data, which of() has no parameter for, so it panics
  // instead of building an error without one.
  EXPECT_THROW(FrostExtractError::of(K::ReceivedMaliciousdData), Panic);
}

TEST(FrostSigningErrors, Texts) {
  // Wrapping InvalidSignature in ProtocolError leaves the text alone and adds "Inner(...)" to the
  // rendering only. The kind of the same name in Bip340SignError renders without the "(())" of the
  // standalone type.
  check_table({
      {InvalidSignature{}, "Created an invalid signature", "InvalidSignature(())"},
      {ProtocolError<InvalidSignature>(InvalidSignature{}), "Created an invalid signature",
       "Inner(InvalidSignature(()))"},
      {Bip340SignError::invalid_signature(), "Created an invalid signature", "InvalidSignature"},
      {Bip340SignError::received_malicious_data(PartyId{4}), "Received malicious data from 4",
       "ReceivedMaliciousdData { from: PartyId(4) }"},
      {Bip340SignError::communication(CLOSED), "Communication Error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
  });
}

TEST(ExportableKeyError, Texts) {
  // Unlike infra_reshare_error, the reshare and broadcast kinds put a prefix before the inner
  // text. The threshold comes first and the party count second, so count(3), count(2) reads
  // "Threshold 3 is greater than the number of parties 2".
  check_table({
      {ExportableKeyError::reshare_error(FrostRefreshError::refresh_is_not_of_same_secret()),
       "Reshare error: " + NOT_SAME, "ReshareError(RefreshIsNotOfSameSecret)"},
      {ExportableKeyError::threshold_greater_than_parties(count(3), count(2)),
       "Threshold 3 is greater than the number of parties 2",
       "ThresholdGreaterThanParties(NumberOfParties(3), NumberOfParties(2))"},
      {ExportableKeyError::insufficient_shares(), "Insufficient shares", "InsufficientShares"},
      {ExportableKeyError::shares_mismatch(), "Shares Mismatch", "SharesMismatch"},
      {ExportableKeyError::reconstruction_failed(), "Reconstruction failed - shares mismatch to the public key.",
       "ReconstructionFailed"},
      {ExportableKeyError::broadcast_error(InfraError::cheating_detected()), "Error in broadcast: Cheating detected",
       "BroadcastError(CheatingDetected)"},
      {ExportableKeyError::parties_invalid(), "Invalid Parties", "PartiesInvalid"},
  });
  // Copy initialization compiles only while the conversion from ExportableKeyError is implicit, so
  // making that constructor explicit would break this line.
  const ProtocolError<ExportableKeyError> wrapped = ExportableKeyError::insufficient_shares();
  EXPECT_EQ(wrapped.display(), "Insufficient shares");
}

}  // namespace
}  // namespace keldo
