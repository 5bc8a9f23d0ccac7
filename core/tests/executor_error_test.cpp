// The operation error's texts: every kind, the manager-error suffix, the values inside the texts, and the
// conversions by which lower errors reach it.

#include "core/errors/executor_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/manager_error.h"
#include "core/panic.h"

namespace keldo {
namespace {

using Tag = ExecutorErrorKind::Tag;

// The text spans three lines: the literals after the second line feed join into one long line.
// Both the table below and the suffix test compare against it.
const std::string E2E =
    "End-to-end decryption failed\n"
    "Hint: This is caused due to mismatched parameters among parties, such as:\n"
    "signature scheme, number of parties, threshold, message to sign, derivation path, BIP340 tweak, keygen IDs, "
    "secret shares from different protocols (incorrect shared public key), or keygen ID for export";

// Bytes 0, 1, 2 up to 31 all differ, so a key that is reversed, shifted or cut would give another
// base58 text. The leading zero byte is what puts the `1` at the front of the expected text.
ByteArray<32> counting_key() {
  ByteArray<32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Because the field is an ExecutorError, every row built from a lower error or a bare kind
// compiles only through an implicit conversion, so filling the table exercises those conversions
// too.
struct Row {
  ExecutorError error;
  std::string message;
};

TEST(ExecutorError, EveryKindsText) {
  // Row order matters: a row's index must equal the numeric value of its kind's tag. A new kind
  // needs its row at that position.
  const std::vector<Row> rows = {
      {RoomClientError::invalid_room_id(RoomIdParseError::odd_digit_count()),
       "Failed creating a room: `Failed parsing UUID response: `Odd number of digits``"},
      {WsSetupError::timeout(), "The operation has timed out"},
      {ExecutorErrorKind::of(Tag::EndToEndDecryptionFailed), E2E},
      {ErrorObject(DeserializeError{DeserializeError::Kind::OutOfBounds, {}}), "Executor Failed: `Out of bounds`"},
      {ExecutorErrorKind::task_join_failed("task was cancelled"), "Failed joining a task: `task was cancelled`"},
      {ExecutorErrorKind::party_count_mismatch(3, 2), "Invalid number of parties: expected 3, got 2"},
      {format_derivation_path(std::vector<std::uint32_t>{44, 0, 7}),
       "The derivation path contains an invalid derivation: `44/0/7`"},
      {ExecutorErrorKind::public_key_not_in_party_list(counting_key()),
       "The provided public key(`1thX6LZfHDZZKUs92febYZhYRcXddmzfzF2NvTkPNE`) doesn't exist in the party list"},
      {ExecutorErrorKind::relay_plugin_failed("Broken pipe (os error 32)"),
       "Relay plugin Failed: `Broken pipe (os error 32)`"},
      {InvalidNumberOfParties{9000}, "invalid number of parties: 9000 (must be between 1..=8192)"},
      {ExecutorErrorKind::insufficient_remaining_parties(1, 2),
       "Insufficient number of remaining parties for reshare: `1`, need at least `2`"},
      {ExecutorErrorKind::current_party_missing(ByteArray<32>{}),
       "Current party missing in remaining parties, transport key: `11111111111111111111111111111111`"},
      {ExecutorErrorKind::of(Tag::KeyChaincodeSyncFailed), "Public key and chaincode synchronization failed"},
      {ExecutorErrorKind::of(Tag::DuplicateSecretShares),
       "Duplicate secret shares, some of the secret shares provided are the same share."},
      {ExecutorErrorKind::of(Tag::ExecutorManagerFailed), "The executor manager failed"},
      {ExecutorErrorKind::unexpected_version(ProtocolVersion::v1_1_0()), "Received an unexpected version: v1.1.0"},
      {ExecutorErrorKind::deprecated_version(ProtocolVersion::from_byte(200)),
       "Another party uses a deprecated version: UnknownVersion(200)"},
      {ExecutorErrorKind::of(Tag::SecretShareTooNew), "The secret share is too new for this version"},
      {ExecutorErrorKind::of(Tag::NewFullPrivateKeyFailed), "Received an error from new_full_private_key"},
      {ExecutorErrorKind::of(Tag::InvalidTweak),
       "The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))"},
      {ExportableEd25519KeypairError::invalid_length(63),
       "The given ExportableEd25519 keypair is invalid: Invalid ExportableEd25519 keypair length, expected 64 hex "
       "chars, found: 63"},
  };
  // The loop visits just the rows that are here, so the fixed count keeps a removed row from
  // passing unnoticed.
  ASSERT_EQ(rows.size(), 21u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // All rows share the same expectations, so the trace supplies the index that tells which one
    // failed.
    SCOPED_TRACE("kind " + std::to_string(i));
    // Checks that the conversion picked the right kind and not merely a kind with a similar text:
    // the WsSetupError in row 1 must arrive as tag 1.
    EXPECT_EQ(static_cast<std::size_t>(rows[i].error.kind().tag()), i);
    EXPECT_EQ(rows[i].error.display(), rows[i].message);
    // The free function and the method must agree for each row.
    EXPECT_EQ(executor_error_message(rows[i].error), rows[i].message);
  }
}

TEST(ExecutorError, ManagerErrorSuffixFollowsEveryKindAlike) {
  const CommunicatorError loop_error = CommunicatorError::of(CommunicatorError::Kind::DeliveryTimeout);
  // The suffix is tried on the one multi-line text here, where a wrong join would be easiest to
  // miss.
  const ExecutorError e = ExecutorError(ExecutorErrorKind::of(Tag::EndToEndDecryptionFailed)).with_manager_error(loop_error);
  const std::string message = e.display();
  EXPECT_EQ(message, E2E + ", manager error: Failed to send ProtocolReceivedMessage to executor, channel full, "
                           "timeout: 100ms");
  // The suffix sits on the third line: the text still has exactly two line feeds.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 2);

  // An error converted from a lower one starts without a manager error, even though the lower
  // error is itself a ManagerError: that one becomes the kind's inner error, not the suffix.
  ExecutorError f = ErrorObject(ManagerError{ManagerError::Kind::ManagerChannelClosed});
  EXPECT_FALSE(f.manager_error().has_value());
  f.set_manager_error(CommunicatorError::of(CommunicatorError::Kind::DecryptionFailed));
  // A second call replaces the first value. The expected text below therefore mentions the receive
  // failure and nothing of DecryptionFailed.
  f.set_manager_error(CommunicatorError::relay_receive_failed(WsError::socket_closed_too_early()));
  EXPECT_EQ(f.display(),
            "Executor Failed: `The manager channel was closed`, manager error: Error while receiving: `Socket closed "
            "too early`");
}

TEST(ExecutorError, FormatsIntoASinkAndReportsItsFailure) {
  const ExecutorError e =
      ExecutorError(ExecutorErrorKind::of(Tag::ExecutorManagerFailed))
          .with_manager_error(CommunicatorError::of(CommunicatorError::Kind::UnexpectedMessage));
  std::string out;
  // The sink receives the text in pieces and returns true to ask for more. The pieces joined in
  // order must equal the full message.
  ASSERT_TRUE(fmt_executor_error(e, [&](std::string_view s) {
                out.append(s);
                return true;
              }).has_value());
  EXPECT_EQ(out, "The executor manager failed, manager error: Received an unexpected message from the communicator");

  int calls = 0;
  // The first call returns true (1 < 2) and the second returns false (2 < 2), so the refusal comes
  // in the middle of the text. This relies on the formatter writing at least two pieces; with a
  // single piece the result would be a success.
  const auto refused = fmt_executor_error(e, [&](std::string_view) { return ++calls < 2; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "an error occurred when formatting an argument");
}

TEST(ExecutorError, PathTexts) {
  // An empty path is still a valid argument and leaves nothing between the backticks.
  EXPECT_EQ(ExecutorError(format_derivation_path({})).display(),
            "The derivation path contains an invalid derivation: ``");
  // 2147483648 is 2^31, the first hardened index. It is printed as a plain decimal number, without
  // a hardened mark.
  EXPECT_EQ(format_derivation_path(std::vector<std::uint32_t>{2147483648u}).text(), "2147483648");
  EXPECT_EQ(format_derivation_path(std::vector<std::uint32_t>{0, 4294967295u, 1}).text(), "0/4294967295/1");
  // Junctions are joined as they are: the empty one leaves two adjacent separators, and slashes
  // inside a junction are not escaped. The text is for reading and can't be split back into the
  // same junctions.
  const std::vector<std::string> junctions = {"Alice", "", "hard//x"};
  EXPECT_EQ(format_junction_path(junctions).text(), "Alice//hard//x");
  EXPECT_EQ(format_junction_path(std::vector<std::string>{"only"}).text(), "only");
}

// A long path shows its first 64 characters and the mark: a million indexes make a message of a hundred bytes,
// not of seven megabytes, and a path of exactly 64 characters is shown whole.
TEST(ExecutorError, LongPathsAreCutWithAMark) {
  // Each index takes ten digits and a separator, so the uncut text would have 10,999,999
  // characters.
  const std::vector<std::uint32_t> million(1'000'000, 2147483648u);
  const std::string shown = format_derivation_path(million).text();
  std::string expected;
  while (expected.size() < 64) expected += "2147483648/";
  // The loop stops at six entries of 11 characters, 66 in all. Cutting to 64 leaves five whole
  // entries and `214748364`, so the cut may fall inside a number.
  expected.resize(64);
  // The mark comes on top of the 64 characters. It is three bytes in UTF-8, which makes the text
  // 67 bytes long.
  EXPECT_EQ(shown, expected + "\u2026");
  EXPECT_EQ(ExecutorError(format_derivation_path(million)).display(),
            "The derivation path contains an invalid derivation: `" + expected + "\u2026`");

  // 32 one-digit indexes and their 31 separators: 63 characters; one more index makes 65.
  std::vector<std::uint32_t> path(32, 7);
  EXPECT_EQ(format_derivation_path(path).text().size(), 63u);
  path.push_back(7);
  std::string whole = "7";
  for (int i = 0; i < 32; ++i) whole += "/7";
  // The uncut text is 65 characters, so just the last digit is dropped and the shown part ends in
  // a separator. One character over the limit is enough to bring the mark.
  EXPECT_EQ(format_derivation_path(path).text(), whole.substr(0, 64) + "\u2026");

  // The limit is inclusive: exactly 64 characters stay whole and get no mark.
  const std::vector<std::string> one_long = {std::string(64, 'j')};
  EXPECT_EQ(format_junction_path(one_long).text(), std::string(64, 'j'));
  const std::vector<std::string> junctions = {std::string(40, 'a'), std::string(40, 'b')};
  // The limit applies to the joined text, not to each junction: 40 letters, 1 separator and 23
  // letters make 64.
  EXPECT_EQ(format_junction_path(junctions).text(), std::string(40, 'a') + "/" + std::string(23, 'b') + "\u2026");
}

TEST(ExecutorError, NestedRoomCreationFailureEndsInThreeBackticks) {
  // Each wrapping text puts the text below it in backticks as its last part, so the closing
  // backticks pile up at the end with nothing between them.
  const RoomRequestError request = RoomRequestError::connection(PlatformError{"HTTP status server error (503)"});
  const ExecutorError e = RoomClientError::request_failed(request);
  EXPECT_EQ(e.display(),
            "Failed creating a room: `Failed connecting to server: `Failed connecting to server: `HTTP status server "
            "error (503)```");
}

TEST(ExecutorError, KeysAreBase58NeverHex) {
  // The largest 32-byte value has no leading zero byte, so its text has no leading `1`. It covers
  // the opposite end from the all-zero key in the table.
  ByteArray<32> ones;
  ones.fill(0xff);
  EXPECT_EQ(ExecutorError(ExecutorErrorKind::public_key_not_in_party_list(ones)).display(),
            "The provided public key(`JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG`) doesn't exist in the party list");
}

TEST(ExecutorError, SourcesAndRecovery) {
  // ExecutorFailed keeps the concrete error for a holder that wants it back.
  const ExecutorError failed = ErrorObject(ManagerError{ManagerError::Kind::TooManyUnexpectedMessages});
  // The pointer is asserted first because the next line dereferences it; a null inner error then
  // ends the test instead of crashing it.
  ASSERT_NE(failed.kind().inner(), nullptr);
  EXPECT_TRUE(failed.kind().inner()->is<ManagerError>());
  ASSERT_NE(failed.source(), nullptr);
  // WebSocket is transparent; RoomCreationFailed names the room client error.
  EXPECT_EQ(ExecutorError(WsSetupError::timeout()).source(), nullptr);
  // The source is the room client error itself, one level down, and not the parse error nested
  // inside it.
  const ExecutorError room = RoomClientError::invalid_room_id(RoomIdParseError::wrong_length(34));
  ASSERT_NE(room.source(), nullptr);
  EXPECT_TRUE(room.source()->is<RoomClientError>());
}

TEST(ExecutorError, FieldKindsNeedTheirFields) {
  // of() takes a tag alone, so it would have no values for the fields of these kinds. It panics
  // rather than make an error with empty ones.
  EXPECT_THROW(ExecutorErrorKind::of(Tag::PartyCountMismatch), Panic);
  EXPECT_THROW(ExecutorErrorKind::of(Tag::ExecutorFailed), Panic);
}

TEST(ExecutorError, TaskJoinDescriptions) {
  // The panic message keeps its own double quotes inside the backticks of the outer text.
  EXPECT_EQ(ExecutorError(ExecutorErrorKind::task_join_failed(task_panicked_text("Already registered! Bug!"))).display(),
            "Failed joining a task: `task panicked with message \"Already registered! Bug!\"`");
  EXPECT_EQ(ExecutorError(ExecutorErrorKind::task_join_failed(task_cancelled_text())).display(),
            "Failed joining a task: `task was cancelled`");
}

TEST(ProtocolVersion, TextsAndOrder) {
  EXPECT_EQ(ProtocolVersion::not_set().text(), "NotSet");
  EXPECT_EQ(ProtocolVersion::v1_0_2().text(), "v1.0.2");
  EXPECT_EQ(ProtocolVersion::v1_0_3().text(), "v1.0.3");
  EXPECT_EQ(ProtocolVersion::v1_1_0().text(), "v1.1.0");
  EXPECT_EQ(ProtocolVersion::v1_2_0().text(), "v1.2.0");
  EXPECT_EQ(ProtocolVersion::v1_3_0().text(), "v1.3.0");
  // Unassigned bytes are kept, not rejected, and their number appears in the text. 1 and 7 lie on
  // either side of the named versions.
  EXPECT_EQ(ProtocolVersion::from_byte(1).text(), "UnknownVersion(1)");
  EXPECT_EQ(ProtocolVersion::from_byte(7).text(), "UnknownVersion(7)");
  EXPECT_EQ(ProtocolVersion::from_byte(6), OWN_PROTOCOL_VERSION);
  EXPECT_EQ(OWN_PROTOCOL_VERSION.byte(), 6);
  // Order follows the byte, and unknown versions take part in it: 1 sorts between NotSet and
  // v1.0.2, and 7 sorts above v1.3.0.
  EXPECT_LT(ProtocolVersion::not_set(), ProtocolVersion::from_byte(1));
  EXPECT_LT(ProtocolVersion::from_byte(1), ProtocolVersion::v1_0_2());
  EXPECT_LT(ProtocolVersion::v1_3_0(), ProtocolVersion::from_byte(7));
  // The minimum lies above v1.0.3, so a version can have a name and still be below it.
  EXPECT_LT(ProtocolVersion::v1_0_3(), MIN_PROTOCOL_VERSION);
}

}  // namespace
}  // namespace keldo
