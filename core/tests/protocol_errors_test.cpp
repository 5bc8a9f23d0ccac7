// Texts, diagnostic renderings and sources of the generic protocol errors and of the commitment error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/commit_error.h"
#include "core/errors/manager_error.h"
#include "core/errors/protocol_error.h"
#include "test/support/error_table.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::CLOSED;

using test::check_table;

TEST(ReconstructionError, Texts) {
  using K = ReconstructionError::Kind;
  // A row holds the error, its display text and its debug text, in that order.
  check_table({
      {ReconstructionError{K::SharesMismatch},
       "Shares do not match (should have same commitment, threshold, parties...)", "SharesMismatch"},
      {ReconstructionError{K::InsufficientShares}, "Insufficient shares to reconstruct", "InsufficientShares"},
      {ReconstructionError{K::RepeatedShares},
       "Repeated shares: Same share was given twice to the reconstruction function", "RepeatedShares"},
      {ReconstructionError{K::ReconstructionFailed}, "Reconstruction failed - shares mismatch to the public key.",
       "ReconstructionFailed"},
  });
}

TEST(ProtocolError, Texts) {
  using P = ProtocolError<ReconstructionError>;
  // Inner is transparent in the display text, which is that of the wrapped error alone, but shows
  // up in the debug text. A party id likewise appears as a bare 3 in one and as PartyId(3) in the
  // other.
  check_table({
      {P(ReconstructionError{ReconstructionError::Kind::RepeatedShares}),
       "Repeated shares: Same share was given twice to the reconstruction function", "Inner(RepeatedShares)"},
      {P::received_malicious_data(PartyId{3}), "Received malicious data from 3", "ReceivedMaliciousdData { from: PartyId(3) }"},
      {P::communication(CLOSED), "Communication Error: `The manager channel was closed`",
       "CommunicationError(ManagerChannelClosed)"},
  });
}

TEST(ProtocolError, SourcesAndConversions) {
  using P = ProtocolError<ReconstructionError>;
  // Inner names no source, even when E would have one.
  EXPECT_EQ(P(ReconstructionError{ReconstructionError::Kind::InsufficientShares}).source(), nullptr);
  // Malicious data is a finding about a peer and not the result of a lower failure, so there is
  // nothing to name as source.
  EXPECT_EQ(P::received_malicious_data(PartyId{1}).source(), nullptr);

  // A lower error converts into CommunicationError and stays recoverable through the source.
  const P e = ErrorObject(CLOSED);
  // The plain ErrorObject on the right converts implicitly, and the conversion picks the
  // communication kind without being told.
  EXPECT_EQ(e.kind(), P::Kind::CommunicationError);
  const ErrorObject boxed = e;
  // Boxing keeps the concrete type, so a caller holding the generic object can still ask for P and
  // follow its source down to the ManagerError.
  ASSERT_TRUE(boxed.is<P>());
  ASSERT_NE(boxed.source(), nullptr);
  // get_if gives null when the type does not match, so the pointer is checked before the next line
  // reads through it.
  ASSERT_NE(boxed.source()->get_if<ManagerError>(), nullptr);
  EXPECT_EQ(*boxed.source()->get_if<ManagerError>(), CLOSED);

  // A communication failure's own source is that of the error it holds.
  const P nested = P::communication(CommitError::receive_failed(CLOSED));
  // The chain has two steps: the first source is the CommitError that was passed in, and the
  // source of that one is the closed channel.
  ASSERT_NE(nested.source(), nullptr);
  ASSERT_NE(nested.source()->source(), nullptr);
  EXPECT_EQ(nested.source()->source()->display(), "The manager channel was closed");
}

TEST(InfraError, Texts) {
  // Unlike ProtocolError, the communication text here has no backquotes around the inner message,
  // so the two formats cannot share one string.
  check_table({
      {InfraError::communication(CLOSED), "Communication Error: The manager channel was closed",
       "Communication(ManagerChannelClosed)"},
      {InfraError::cheating_detected(), "Cheating detected", "CheatingDetected"},
      {InfraError::serialization_error(SerializeError{SerializeError::Kind::Custom, USIZE_LIMIT_TEXT}),
       "Serialization Error: usize is limited to u32", "SerializationError(Custom(\"usize is limited to u32\"))"},
      {InfraError::no_such_party(PartyId{12}), "No such party: 12", "NoSuchParty(PartyId(12))"},
  });
  EXPECT_EQ(InfraError::cheating_detected().source(), nullptr);
  EXPECT_EQ(InfraError::no_such_party(PartyId{2}).source(), nullptr);
  ASSERT_NE(InfraError::communication(CLOSED).source(), nullptr);
  // The error is a temporary, so its source is examined within the same expression and no pointer
  // is kept beyond it.
  EXPECT_TRUE(InfraError::communication(CLOSED).source()->is<ManagerError>());
}

TEST(CommitError, Texts) {
  check_table({
      {CommitError::invalid_commitment(), "Received an invalid commitment", "InvalidCommitment"},
      {CommitError::receive_failed(CLOSED), "Failed to receive a message: The manager channel was closed",
       "ReceiveFailed(ManagerChannelClosed)"},
  });
  // Only a failed receive has a cause beneath it. An invalid commitment was received without
  // trouble and is itself the failure.
  EXPECT_EQ(CommitError::invalid_commitment().source(), nullptr);
  ASSERT_NE(CommitError::receive_failed(CLOSED).source(), nullptr);
  EXPECT_TRUE(CommitError::receive_failed(CLOSED).source()->is<ManagerError>());
}

}  // namespace
}  // namespace keldo
