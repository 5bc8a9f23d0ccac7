/*
 * Compares Merlin transcripts, and the STROBE layer they are built on, with fixed expected
 * outputs. A transcript starts from a protocol label, absorbs labelled messages and then yields
 * challenges that depend on everything done before, so the order of calls in each test is part of
 * its expected value. The last two tests drive Strobe128 directly to cover keying, continued
 * operations and the panic on a wrong continuation.
 */
#include "core/merlin.h"

#include <gtest/gtest.h>

#include "core/panic.h"
#include "core/strobe.h"

namespace keldo {
namespace {

// No Merlin or STROBE vectors are published apart from the one challenge of the Merlin crate's own test
// ("simple" below). The other expected values were computed with an independent implementation of
// STROBE-128 and Merlin (npm @scure/sr25519 2.3.0, its Strobe128 and Merlin classes). The sr25519
// derivation known answers exercise the whole stack again.

Bytes pattern(std::size_t n) {
  Bytes out(n);
  // The cast wraps at 256, so pattern(1024) is 0 to 255 four times over.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// N is the number of bytes drawn. Merlin also binds that length into the transcript, so a shorter
// challenge is not a prefix of a longer one. Drawing changes t, so a second call with the same
// label gives other bytes.
template <std::size_t N>
std::string challenge(MerlinTranscript& t, std::string_view label) {
  ByteArray<N> out;
  t.challenge_bytes(label, out);
  return to_hex(out);
}

TEST(Merlin, SimpleTranscript) {
  MerlinTranscript t("test protocol");
  t.append_message("some label", as_bytes("some data"));
  EXPECT_EQ(challenge<32>(t, "challenge"), "d5a21972d0d5fe320c0d263fac7fffb8145aa640af6e9bca177c03c7efcf0615");
}

TEST(Merlin, LongMessagesU64AndSeveralChallenges) {
  MerlinTranscript t("long protocol");
  t.append_message("data", pattern(1024));
  // All eight bytes of the number differ, so encoding it in the wrong byte order would change the
  // challenges.
  t.append_u64("count", 0x0102030405060708ULL);
  // 300 bytes run the permutation inside the squeeze.
  EXPECT_EQ(challenge<300>(t, "first"),
            "29ad2b64a6b1dab75ce00f235089d1238e43f8f3335712cc3bb7420eac64c391727c852b492879df37a2a212edfa73fbed849a"
            "c5e7f11d1eebce9197eb122790659656a8dff4eff2dcc0e999bf44d2dacfa304dd8dfc1993fa6a705a031cf5987c74d87d3d2f"
            "0e2068a4eb9628a2a19c8b4e06f89b58c91634a26a6966555c8c08a9c0e0f8eba020cb14887ec111ff5c6efc90f841b0c77d49"
            "e0a61759aae6987d9f0a8378183ed9fecdf14dc1de8e41581c414b1938ec4ac47369fc540c07e7c67c857377338875f1fcbe17"
            "fb3cc2fd09ae483db76417daacd44cfec1dc430816ec63c5a1867840eba47b8a2b9f3f6fec8d1c24720c8818520ab5279f9c50"
            "aa5f2fa607fb880976f52982f0ec519af7619578a35c21a0ea0462351310405b92882407c30c840cf53b5a188a");
  // Appending after a challenge is allowed. The second value depends on the first 300 bytes having
  // been drawn as well as on this message.
  t.append_message("between", as_bytes("x"));
  EXPECT_EQ(challenge<64>(t, "second"),
            "e8e9dc6004fcebd58fc35b9a008bf7e556d53b104fdee496f29ac12e0f7109576533e341caa362edc65561cc382dfc4d282aae"
            "b17798ed0e462fa5ae310bd74a");
}

TEST(Merlin, EmptyLabelsMessagesAndChallenges) {
  MerlinTranscript t("");
  t.append_message("", {});
  ByteArray<0> nothing;
  // Draws no bytes but still changes the transcript, because the label and the length of zero are
  // absorbed. Leaving the call out would alter the challenge below.
  t.challenge_bytes("", nothing);
  EXPECT_EQ(challenge<16>(t, ""), "4115caa103c2b09f9717ba5975aeff33");
}

TEST(Merlin, MessageLengthsAroundTheStrobeRate) {
  // 166 bytes per block: the framing and the message cross block edges at different offsets.
  struct Case {
    std::size_t length;
    std::string_view expected;
  };
  // The lengths cluster around one block (166) and two (332), and 500 is three blocks and 2 bytes.
  constexpr Case cases[] = {
      {0, "8aee6486a20eea3f5d0bca7853250d694f98346c7676e0a4d7833162fcd732c0"},
      {1, "4e9b1f45465b89d9ab7382e2d007888b978dece23591c8de1db1103b4804fbf8"},
      {164, "0d5bf9337d5e903b1243c97b41f55d85929f09a765391e9aa37bf634efcbc91b"},
      {165, "0a6c3d2979d3da19fe069d61826dc341ff2de1e15a1f6541f22608c07428f35b"},
      {166, "5cb789f90af11544fe11e6958744020423cd757414911e1dee794a400d64082b"},
      {167, "9a1dd0239f862e5b64e4c079b1043f18dd59241fffede23ee26791e6515b270b"},
      {330, "6205b125a098ef8c571f4390dfbee0befdadaa3a773e787b02ecbd9ab50f7dd5"},
      {331, "8581ecfd3815e17c65e0695eea28adb0c5f624af3699061e2c0677021aa0256b"},
      {332, "4ff7f81796e5af5bf7bbe26ee06b2077f926b2834bf6384700d1ca7745b1ac1b"},
      {500, "6ba32e06868faed9b172c7eada6240aa9f26e15e1d59ee85c87ab5acaf39f652"},
  };
  for (const Case& c : cases) {
    // A new transcript for each length keeps the expected values independent of one another and of
    // their order in the table.
    MerlinTranscript t("sweep");
    t.append_message("m", pattern(c.length));
    EXPECT_EQ(challenge<32>(t, "c"), c.expected) << c.length;
  }
}

TEST(Strobe, KeyContinuedOperationsAndPrf) {
  Strobe128 s(as_bytes("keyed strobe"));
  s.meta_ad(as_bytes("key-label"), false);
  // The flag true continues the operation before it, so these two calls absorb the same as a
  // single one with "key-labelabc". With false a new operation begins.
  s.meta_ad(as_bytes("abc"), true);
  s.key(pattern(32), false);
  // Longer than the 166-byte rate, so the permutation runs in the middle of this operation.
  s.ad(pattern(200), false);
  s.ad(as_bytes("tail"), true);
  ByteArray<200> a;
  ByteArray<10> b;
  s.prf(a, false);
  // Continues the same output stream: b holds the 10 bytes that follow the 200 in a.
  s.prf(b, true);
  EXPECT_EQ(to_hex(a),
            "095a2c33d34b920b7a8fe64225f57162493bf703bb4bd9fbce1196baa998f9a6b0a47fe1279de8626bbb5f2c9a7fb7773dadb9"
            "d98570353106d3bd75ec6110be1dfb367b5864b4a03cb21c549e4a7e4c111805c3bd1290ce75d4573ad2347f5de6cceac13856"
            "ccf692978ae3b8292a79ab5593b769d174143f4901b2a47d1c66ae8a7f5302b8e119aef9aeb688b4524b692bd24813958bcb4b"
            "003d99e0fc944e13eb52d613a5ccd20c3a99428a555e16ded3780c62b781f62e3c487b1118a494981792bcee830f98");
  EXPECT_EQ(to_hex(b), "a1620986aefcb8b0191d");
}

TEST(Strobe, ContinuingAnOperationWithOtherFlagsIsABrokenInvariant) {
  Strobe128 s(as_bytes("p"));
  s.meta_ad(as_bytes("label"), false);
  // The open operation is meta_ad, and a continuation must have the same flags, so ad with true
  // panics. With false it would simply start a new operation, as the test above does after key.
  EXPECT_THROW(s.ad(as_bytes("data"), true), Panic);
}

}  // namespace
}  // namespace keldo
