/*
 * Pins the label encoding and the tag hash to fixed bytes, since parties derive tags on their own
 * and a single changed byte would give them different session names. Root and child tags are
 * compared with known digests, label bytes with hand-written encodings, and an oversized index
 * must panic.
 */
#include "session/uc_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "core/panic.h"

namespace keldo {
namespace {

// Expected tags were computed with @noble/hashes' BLAKE3 (derive-key with the tag context).
std::string hex(const UcTag& tag) { return to_hex(tag.bytes); }

TEST(UcTag, RootAndChildrenMatchAnIndependentBlake3) {
  const UcTag root = root_uc_tag();
  EXPECT_EQ(hex(root), "7a6add24c2b9548b45f91a58980d8d656757e34fb8d11b7d5737284c85daadc8");

  struct Case {
    const char* name;
    UcLabel label;
    const char* tag;
  };
  const Case cases[] = {
      {"text vss", UcLabel::text("vss"), "5d3d4955217fc7782464471ee8295db92955fa3349e0b27fc203ca144ce0176d"},
      {"version label", UcLabel::version(), "117fdbb614a1fe4249f914b2a719eb72dc908a7d803f11aec9eacae0f1b73225"},
      {"index 5", UcLabel::index(5), "fbd6ecb8e15450bcf81d103cd732e4702cbc3d5d9f8c3e64040d6727ff620e18"},
      {"text and u16", UcLabel::text("sign", 0x0102), "083978c995e64e6270850f93096cdc21620c5997d76545bc8356d803858a24a4"},
      {"text and two u16", UcLabel::text("mul", 1, 0x1234),
       "21f4e6676ccd3061e1a6c7358eec937f3f160027d6d21aee30ce10895bd556ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(child_uc_tag(root, c.label)), c.tag) << c.name;
}

TEST(UcTag, LabelBytes) {
  EXPECT_EQ(to_hex(UcLabel::text("vss").bytes()), "03767373");
  EXPECT_EQ(to_hex(UcLabel::index(5).bytes()), "05000000");
  EXPECT_EQ(UcLabel::version().bytes().size(), 21u);
  // An empty text still contributes its length byte 00, and 0xBEEF follows low byte first as ef
  // be.
  EXPECT_EQ(to_hex(UcLabel::text("", 0xBEEF).bytes()), "00efbe");

  struct LengthCase {
    std::size_t length;
    const char* prefix;
  };
  // These lengths sit around the changes of form: 251 fits in one byte, 252 needs the marker fc,
  // 300 is fd with 0x012c reversed, and 70000 is fe with 0x011170 reversed.
  for (const auto& c : {LengthCase{251, "fb"}, LengthCase{252, "fcfc"}, LengthCase{300, "fd2c01"},
                        LengthCase{70000, "fe701101"}}) {
    const std::string text(c.length, 'a');
    const UcLabel label = UcLabel::text(text);
    const ByteSpan bytes = label.bytes();
    const std::string prefix_hex = c.prefix;
    ASSERT_EQ(bytes.size(), c.length + prefix_hex.size() / 2);
    EXPECT_EQ(to_hex(bytes.first(prefix_hex.size() / 2)), prefix_hex) << c.length;
  }
}

TEST(UcTag, IndexAboveU32IsAnInternalFailure) {
  EXPECT_NO_THROW(UcLabel::index(0xFFFFFFFFull));
  try {
    // One past the largest u32; cut to four bytes it would become 0 and share its label with index
    // 0.
    UcLabel::index(0x100000000ull);
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "Failed to serialize tag");
  }
}

}  // namespace
}  // namespace keldo
