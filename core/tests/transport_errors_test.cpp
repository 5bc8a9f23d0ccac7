// Texts of the executor-handle, routing-loop, relay and Noise errors, typed as the system fixes them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/errors/communicator_error.h"
#include "core/errors/encrypted_channel_error.h"
#include "core/errors/manager_error.h"
#include "core/errors/noise_error.h"
#include "core/errors/relay_error.h"
#include "core/errors/ws_error.h"
#include "core/errors/ws_setup_error.h"
#include "core/panic.h"
#include "test/support/error_table.h"

namespace keldo {
namespace {

using namespace std::chrono_literals;

using test::check_table;

// The kind alone picks both texts here. WsError has a TooManyUnexpectedMessages with the same
// wording, checked in its own table below, so a change to one sentence has to be weighed against
// the other.
TEST(ManagerError, Texts) {
  // A row holds the error, its display text, and a third text that spells out the kind with its
  // payload in parentheses. The third column tells apart errors whose display texts are equal.
  check_table({
      {ManagerError{ManagerError::Kind::ManagerChannelClosed}, "The manager channel was closed",
       "ManagerChannelClosed"},
      {ManagerError{ManagerError::Kind::TooManyUnexpectedMessages},
       "Too many messages have came from unexpected parties", "TooManyUnexpectedMessages"},
  });
  // One byte leaves room for the kind and nothing else. Adding a payload field or widening the
  // enum stops the build here.
  static_assert(sizeof(ManagerError) == 1);
}

// A deserialization error gathers two prefixes, one naming `WebSocketMessage` and one from the
// Zerid layer, before the innermost reason. The third column shows the same nesting as
// DeserializationError(Zerid(Custom(...))). A web socket error adds no prefix to the text it was
// given.
TEST(RelayError, Texts) {
  check_table({
      {RelayError::web_socket_error("IO error: broken pipe"), "IO error: broken pipe",
       "WebSocketError(\"IO error: broken pipe\")"},
      {RelayError::deserialization_error(DeserializeError::custom("Invalid discriminant")),
       "Failed deserializing `WebSocketMessage`: Zerid deserialization failed: Invalid discriminant",
       "DeserializationError(Zerid(Custom(\"Invalid discriminant\")))"},
      {RelayError::server_error("room is full"), "Received an error message from the server: room is full",
       "ServerError(\"room is full\")"},
  });
}

TEST(RelayError, DecodingFailuresOfTheFrameReader) {
  // These two kinds carry an empty detail, so the words after the last colon come from the kind,
  // unlike Custom, which prints the text it was built with.
  EXPECT_EQ(RelayError::deserialization_error(DeserializeError{DeserializeError::Kind::OutOfBounds, {}}).display(),
            "Failed deserializing `WebSocketMessage`: Zerid deserialization failed: Out of bounds");
  EXPECT_EQ(
      RelayError::deserialization_error(DeserializeError{DeserializeError::Kind::InvalidVarIntEncoding, {}}).display(),
      "Failed deserializing `WebSocketMessage`: Zerid deserialization failed: Invalid varint encoding");
  // The error gets a name so that it outlives what source() returns, which is read in the checks
  // below.
  const RelayError e = RelayError::deserialization_error(DeserializeError::custom("Zero value in a NonZero type"));
  // ASSERT rather than EXPECT, because the next check dereferences the result and must not run on
  // null.
  ASSERT_NE(e.source(), nullptr);
  // Looks only for the reason inside the source's text, so this check does not depend on any
  // prefix around it.
  EXPECT_EQ(e.source()->display().find("Zero value in a NonZero type") != std::string::npos, true);
  EXPECT_EQ(RelayError::server_error("x").source(), nullptr);
}

// Transport adds nothing to the relay error's text, while the third column still records the
// wrapping. Ids appear with their type name even in the display text, as in ClientId(7).
TEST(WsError, Texts) {
  check_table({
      {WsError::transport(RelayError::server_error("gone")), "Received an error message from the server: gone",
       "Transport(ServerError(\"gone\"))"},
      {WsError::socket_closed_too_early(), "Socket closed too early", "SocketClosedTooEarly"},
      {WsError::too_many_unexpected_messages(), "Too many messages have came from unexpected parties",
       "TooManyUnexpectedMessages"},
      {WsError::timeout(30s), "The operation has timed out", "Timeout(30s)"},
      {WsError::unknown_client(7), "The client ClientId(7) is unknown", "UnknownClient(ClientId(7))"},
      {WsError::unknown_party(PartyId{3}), "The party PartyId(3) is unknown", "UnknownParty(PartyId(3))"},
  });
}

// Display gives the same sentence for 900s as for the 30s row above, so a caller that needs the
// limit has to read duration().
TEST(WsError, TimeoutKeepsItsDurationOutOfTheText) {
  const WsError e = WsError::timeout(900s);
  EXPECT_EQ(e.duration(), 900s);
  EXPECT_EQ(e.display(), "The operation has timed out");
}

// Relay failures quote the inner WsError's display text in backticks, so a 30s timeout loses its
// length in the message but keeps it in the third column. UnknownParty prints the bare number 4,
// not PartyId(4). The 100ms in the DeliveryTimeout text is fixed wording: of() receives only the
// kind.
TEST(CommunicatorError, Texts) {
  using K = CommunicatorError::Kind;
  check_table({
      {CommunicatorError::relay_send_failed(WsError::timeout(30s)), "Error while sending: `The operation has timed out`",
       "RelaySendFailed(Timeout(30s))"},
      {CommunicatorError::relay_receive_failed(WsError::socket_closed_too_early()),
       "Error while receiving: `Socket closed too early`", "RelayReceiveFailed(SocketClosedTooEarly)"},
      {CommunicatorError::of(K::DecryptionFailed), "Failed to decrypt message", "DecryptionFailed"},
      {CommunicatorError::unknown_party(PartyId{4}), "Failed to encrypt message, unknown party: 4", "UnknownParty(PartyId(4))"},
      {CommunicatorError::of(K::UnexpectedMessage), "Received an unexpected message from the communicator",
       "UnexpectedMessage"},
      {CommunicatorError::of(K::DeliveryTimeout),
       "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms", "DeliveryTimeout"},
      {CommunicatorError::of(K::TooManyPendingTags), "Too many pending messages with unregistered UC tag",
       "TooManyPendingTags"},
      {CommunicatorError::of(K::TooManyPendingMessages), "Too many pending messages for a single unregistered UC tag",
       "TooManyPendingMessages"},
  });
}

// Held as a general ErrorObject, the error still gives access to the concrete WsError beneath it.
// Code can therefore recover the client id 9 by type instead of parsing the message.
TEST(CommunicatorError, RelayFailureIsItsSourceWithType) {
  const ErrorObject e = CommunicatorError::relay_receive_failed(WsError::unknown_client(9));
  ASSERT_NE(e.source(), nullptr);
  ASSERT_TRUE(e.source()->is<WsError>());
  EXPECT_EQ(e.source()->get_if<WsError>()->client_id(), 9);
  EXPECT_EQ(CommunicatorError::of(CommunicatorError::Kind::DecryptionFailed).source(), nullptr);
}

// UnknownParty needs a party id, which of() has no way to receive. It panics instead of building
// an error without one; unknown_party() is the way to make this kind.
TEST(CommunicatorError, FieldKindWithoutFieldIsABug) {
  EXPECT_THROW(CommunicatorError::of(CommunicatorError::Kind::UnknownParty), Panic);
}

// The five Missing kinds share one display text, so only the third column separates them. hex()
// takes both its sentence and the name shown inside Hex(...). The InvalidPublicKeyError text is
// also what the public key tests expect from check_public_key, bare or behind a prefix.
TEST(NoiseError, Texts) {
  using K = NoiseError::Kind;
  check_table({
      {NoiseError{K::DecryptionError}, "Unsuccesful decryption.", "DecryptionError"},
      {NoiseError{K::UnsupportedMessageLengthError}, "Unsupported Message Length.", "UnsupportedMessageLengthError"},
      {NoiseError{K::ExhaustedNonceError}, "Reached maximum number of messages that can be sent for this session.",
       "ExhaustedNonceError"},
      {NoiseError{K::InvalidKeyError}, "Invalid Key.", "InvalidKeyError"},
      {NoiseError{K::InvalidPublicKeyError}, "Invalid Public Key.", "InvalidPublicKeyError"},
      {NoiseError{K::EmptyKeyError}, "Empty Key.", "EmptyKeyError"},
      {NoiseError{K::InvalidInputError}, "Invalid input length.", "InvalidInputError"},
      {NoiseError{K::DerivePublicKeyFromEmptyKeyError}, "Unable to derive PublicKey.",
       "DerivePublicKeyFromEmptyKeyError"},
      {NoiseError::hex("Odd number of digits", "OddLength"), "Odd number of digits", "Hex(OddLength)"},
      {NoiseError{K::MissingnsError}, "Invalid message length.", "MissingnsError"},
      {NoiseError{K::MissingneError}, "Invalid message length.", "MissingneError"},
      {NoiseError{K::MissingHsMacError}, "Invalid message length.", "MissingHsMacError"},
      {NoiseError{K::MissingrsError}, "Invalid message length.", "MissingrsError"},
      {NoiseError{K::MissingreError}, "Invalid message length.", "MissingreError"},
  });
}

// Nested errors keep their own formatting: the quoted WsError says PartyId(2), while UnknownSender
// itself prints a plain 6. noise_failed() is given just the kind and still yields the full Noise
// sentence.
TEST(EncryptedChannelError, Texts) {
  check_table({
      {EncryptedChannelError::handshake_send_failed(WsError::unknown_party(PartyId{2})),
       "Error while sending: `The party PartyId(2) is unknown`", "HandshakeSendFailed(UnknownParty(PartyId(2)))"},
      {EncryptedChannelError::handshake_receive_failed(WsError::timeout(30s)),
       "Error while receiving: `The operation has timed out`", "HandshakeReceiveFailed(Timeout(30s))"},
      {EncryptedChannelError::noise_failed(NoiseError::Kind::InvalidPublicKeyError),
       "The noise protocol failed: `Invalid Public Key.`", "NoiseFailed(InvalidPublicKeyError)"},
      {EncryptedChannelError::unknown_sender(PartyId{6}), "Received a message from an unknown party: `6`",
       "UnknownSender(PartyId(6))"},
  });
}

// Transport takes either a platform error or a relay error and passes its text through unchanged.
// Deserialization quotes the reason directly, without the Zerid prefix that RelayError adds. A
// failed handshake nests two quoted texts, hence the two closing backticks. Timeout has no
// duration here, unlike the one in WsError.
TEST(WsSetupError, Texts) {
  check_table({
      {WsSetupError::socket_closed_too_early(), "Socket closed too early", "SocketClosedTooEarly"},
      {WsSetupError::received_message_from_self(), "Received message from self", "ReceivedMessageFromSelf"},
      {WsSetupError::transport(PlatformError{"HTTP error: 404 Not Found"}), "HTTP error: 404 Not Found",
       "Transport(\"HTTP error: 404 Not Found\")"},
      {WsSetupError::transport(RelayError::server_error("no room")),
       "Received an error message from the server: no room", "Transport(ServerError(\"no room\"))"},
      {WsSetupError::deserialization(DeserializeError::custom("Zero value in a NonZero type")),
       "Failed to deserialize message: `Zero value in a NonZero type`",
       "Deserialization(Custom(\"Zero value in a NonZero type\"))"},
      {WsSetupError::handshake(EncryptedChannelError::noise_failed(NoiseError::Kind::DecryptionError)),
       "Failed to perform handshake: `The noise protocol failed: `Unsuccesful decryption.``",
       "Handshake(NoiseFailed(DecryptionError))"},
      {WsSetupError::timeout(), "The operation has timed out", "Timeout"},
      {WsSetupError::public_key_mismatch(), "Mismatch between the public keys of the server and the ones provided",
       "PublicKeyMismatch"},
  });
}

TEST(WsSetupError, Sources) {
  // Transport is transparent: a relay error frame has no lower error.
  EXPECT_EQ(WsSetupError::transport(RelayError::server_error("x")).source(), nullptr);
  // With a relay error that does wrap something, the transparent Transport reports that lower
  // error, so the result is not null.
  const WsSetupError decode = WsSetupError::transport(RelayError::deserialization_error(DeserializeError::custom("y")));
  ASSERT_NE(decode.source(), nullptr);
  // Handshake is not transparent: its source is the EncryptedChannelError itself, even though
  // UnknownSender wraps no further error.
  const WsSetupError handshake = WsSetupError::handshake(EncryptedChannelError::unknown_sender(PartyId{2}));
  ASSERT_NE(handshake.source(), nullptr);
  EXPECT_TRUE(handshake.source()->is<EncryptedChannelError>());
  EXPECT_EQ(WsSetupError::timeout().source(), nullptr);
}

}  // namespace
}  // namespace keldo
