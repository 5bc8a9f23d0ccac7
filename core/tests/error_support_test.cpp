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

std::string times(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

// Bytes that are not well-formed UTF-8 count as a decoder that replaces them shows them (TextDecoder, and V8
// when the message becomes a string): each stray continuation byte and each byte that can lead nothing is one
// character; a sequence cut short is one character up to the byte that breaks it. So a value of 5,000 stray
// continuation bytes is cut after 64 of them like any long value, and no echo is longer than 64 sequences of 4
// bytes and the mark. The cuts expected below are where TextDecoder's 64th character ends.
TEST(EchoText, CountsIllFormedBytesAsTheirReplacementCharacters) {
  const std::string mark = "\u2026";
  const std::string x63(63, 'x');
  struct Case {
    std::string_view what;
    std::string value;
    std::string echo;
  };
  const Case cases[] = {
      {"5,000 stray continuation bytes", std::string(5000, '\x80'), std::string(64, '\x80') + mark},
      {"64 stray continuation bytes, whole", std::string(64, '\xBF'), std::string(64, '\xBF')},
      {"a stray byte after a complete sequence", times("\xC3\xA9\xA9", 40), times("\xC3\xA9\xA9", 32) + mark},
      {"sequences cut short, each one character", times("\xE2\x82", 70), times("\xE2\x82", 64) + mark},
      {"64 sequences cut short, whole", times("\xF0\x9F\x98", 64), times("\xF0\x9F\x98", 64)},
      {"a sequence cut short by ASCII", times("\xF0\x9F\x98z", 40), times("\xF0\x9F\x98z", 32) + mark},
      {"C0, C1 lead nothing", times("\xC0\x80\xC1\xBF", 20), times("\xC0\x80\xC1\xBF", 16) + mark},
      {"F5 to FF lead nothing", times("\xF5\x80\xFF", 30), times("\xF5\x80\xFF", 21) + "\xF5" + mark},
      {"overlong three-byte form", times("\xE0\x80\x80", 30), times("\xE0\x80\x80", 21) + "\xE0" + mark},
      {"overlong four-byte form", times("\xF0\x8F\xBF\xBF", 20), times("\xF0\x8F\xBF\xBF", 16) + mark},
      {"surrogate", times("\xED\xA0\x80", 30), times("\xED\xA0\x80", 21) + "\xED" + mark},
      {"above U+10FFFF", times("\xF4\x90\x80\x80", 20), times("\xF4\x90\x80\x80", 16) + mark},
      {"largest code point, whole", times("\xF4\x8F\xBF\xBF", 64), times("\xF4\x8F\xBF\xBF", 64)},
      {"well-formed sequences of each length", times("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 20),
       times("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 16) + mark},
      // The cut falls between characters, never inside a well-formed sequence, nor inside one cut short.
      {"a four-byte character as the 64th", x63 + "\xF0\x9F\x98\x80", x63 + "\xF0\x9F\x98\x80"},
      {"a four-byte character as the 64th, more after", x63 + "\xF0\x9F\x98\x80y", x63 + "\xF0\x9F\x98\x80" + mark},
      {"a four-byte character as the 65th", x63 + "y\xF0\x9F\x98\x80", x63 + "y" + mark},
      {"a sequence cut short as the 64th", x63 + "\xE2\x82z", x63 + "\xE2\x82" + mark},
      {"a sequence cut short as the 64th, by a lead", x63 + "\xE2\x82\xE2\x82\xAC", x63 + "\xE2\x82" + mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(echo_text(c.value), c.echo);
  }

  // A sequence split across pieces is still one character.
  EchoText echo;
  echo.append(x63 + "\xF0\x9F");
  echo.append("\x98");
  echo.append("\x80");
  EXPECT_FALSE(echo.full());
  echo.append("\x80");
  EXPECT_TRUE(echo.full());
  EXPECT_EQ(std::move(echo).take(), x63 + "\xF0\x9F\x98\x80" + mark);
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
