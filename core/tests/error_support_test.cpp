// The shared pieces of the error texts: placeholder filling and the diagnostic notations.

#include "core/errors/error_support.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/errors/communicator_error.h"
#include "core/errors/ecdsa_errors.h"
#include "core/errors/executor_error.h"
#include "core/errors/frost_errors.h"
#include "core/errors/manager_error.h"
#include "core/errors/signing_errors.h"

namespace keldo {
namespace {

using namespace std::chrono_literals;

TEST(FillText, InsertedTextIsNeverScannedAgain) {
  EXPECT_EQ(fill_text("a `{}` b {}", {"{}", "x"}), "a `{}` b x");
  EXPECT_EQ(fill_text("no placeholder", {"unused"}), "no placeholder");
  EXPECT_EQ(fill_text("{} and {}", {"one"}), "one and {}");
  EXPECT_EQ(fill_text("{}", {""}), "");
}

// An echoed value: whole up to 64 characters, else its first 64 and "…"; characters are code points, so a cut
// never leaves half a character behind it.
TEST(EchoText, CutsLongValuesWithAMark) {
  EXPECT_EQ(echo_text(""), "");
  EXPECT_EQ(echo_text(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_EQ(echo_text(std::string(65, 'x')), std::string(64, 'x') + "\u2026");
  EXPECT_EQ(echo_text(std::string(1 << 20, 'x')), std::string(64, 'x') + "\u2026");
  std::string accents;
  for (int i = 0; i < 64; ++i) accents += "\u00e9";
  EXPECT_EQ(echo_text(accents), accents);
  EXPECT_EQ(echo_text("x" + accents), "x" + accents.substr(0, 126) + "\u2026");
  std::string faces;
  for (int i = 0; i < 70; ++i) faces += "\U0001F600";
  EXPECT_EQ(echo_text(faces), faces.substr(0, 256) + "\u2026");

  // Built in pieces: once the cut is decided nothing more is kept.
  EchoText echo;
  echo.append(std::string(60, 'a'));
  echo.append("/");
  EXPECT_FALSE(echo.full());
  echo.append("bcd");
  EXPECT_FALSE(echo.full());
  echo.append("e");
  EXPECT_TRUE(echo.full());
  echo.append(std::string(1000, 'z'));
  EXPECT_EQ(std::move(echo).take(), std::string(60, 'a') + "/bcd\u2026");
}

TEST(DurationDebug, PlatformNotation) {
  EXPECT_EQ(duration_debug(100ms), "100ms");
  EXPECT_EQ(duration_debug(30s), "30s");
  EXPECT_EQ(duration_debug(900s), "900s");
  EXPECT_EQ(duration_debug(1500ms), "1.5s");
  EXPECT_EQ(duration_debug(1001ms), "1.001s");
  EXPECT_EQ(duration_debug(250us), "250\u00b5s");
  EXPECT_EQ(duration_debug(1500us), "1.5ms");
  EXPECT_EQ(duration_debug(7ns), "7ns");
  EXPECT_EQ(duration_debug(0ns), "0ns");
}

TEST(StringDebug, Escapes) {
  EXPECT_EQ(string_debug("http"), "\"http\"");
  EXPECT_EQ(string_debug("a\"b\\c\n\r\t"), "\"a\\\"b\\\\c\\n\\r\\t\"");
  EXPECT_EQ(string_debug(std::string_view("\0\x01'", 3)), "\"\\0\\u{1}'\"");
}

TEST(DebugForms, TupleStructAndBytes) {
  EXPECT_EQ(debug_tuple("Unit", {}), "Unit");
  EXPECT_EQ(debug_tuple("Pair", {"1", "2"}), "Pair(1, 2)");
  EXPECT_EQ(debug_struct("S", {{"a", "1"}, {"b", "2"}}), "S { a: 1, b: 2 }");
  const std::uint8_t bytes[] = {2, 0, 255};
  EXPECT_EQ(bytes_debug(bytes), "[2, 0, 255]");
  EXPECT_EQ(bytes_debug({}), "[]");
}

// Every error of the catalogue can travel in an ErrorObject.
static_assert(DisplayError<ManagerError> && DisplayError<CommunicatorError> && DisplayError<WsError> &&
              DisplayError<WsSetupError> && DisplayError<RelayError> && DisplayError<NoiseError> &&
              DisplayError<EncryptedChannelError> && DisplayError<CommitError> && DisplayError<InfraError> &&
              DisplayError<ReconstructionError> && DisplayError<ProtocolError<DkgError>> &&
              DisplayError<VssError> && DisplayError<VssRoundError> && DisplayError<ZkpokCommError> &&
              DisplayError<KeygenError> && DisplayError<RefreshError> && DisplayError<ExtractError> &&
              DisplayError<bip340::KeygenError> && DisplayError<bip340::ExtractError> &&
              DisplayError<bip340::RefreshError> && DisplayError<OtError> && DisplayError<OteError> &&
              DisplayError<InputAndAdjustError> && DisplayError<BobPreprocessError> &&
              DisplayError<TwoPartyMulError> && DisplayError<SignerInitError> && DisplayError<PresignError> &&
              DisplayError<SignError> && DisplayError<DkgError> && DisplayError<FrostRefreshError> &&
              DisplayError<Sr25519FrostRefreshError> && DisplayError<FrostExtractError> &&
              DisplayError<InvalidSignature> && DisplayError<Bip340SignError> &&
              DisplayError<ExportableKeyError> && DisplayError<RoomRequestError> &&
              DisplayError<RoomClientError> && DisplayError<ExecutorErrorKind> && DisplayError<ExecutorError> &&
              DisplayError<FormatError> && DisplayError<PlatformError>);

}  // namespace
}  // namespace keldo
