/*
 * Checks soft derivation of sr25519 public keys, where each junction of a path becomes a 32-byte
 * chain code that moves the key by a tweak times the base point. Known answers come from a JSON
 * vector file, whose entries are brought to one form, a parent key and one junction, before
 * derivation. Separate tests pin the chain code encoding, show that a path equals its single steps
 * with the tweaks added up, and cover the empty path and refusals. Where a secret is at hand,
 * secret plus tweak must give the derived public key.
 */
#include "frost/sr25519_derivation.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::arr;

using nlohmann::json;

// The result is dereferenced without a test, so hex must encode a valid point.
RistrettoPoint point(std::string_view hex) { return *RistrettoPoint::from_bytes(arr<32>(hex)); }

// The secret scalar of a 96-byte keypair: its first 32 bytes hold the scalar times the cofactor 8.
RistrettoScalar keypair_scalar(std::string_view keypair_hex) {
  const Bytes pair = *from_hex(keypair_hex);
  ByteArray<32> scalar{};
  // Divides the little-endian number by 8: each byte shifts right by three and takes the low three
  // bits of the next byte as its top bits. Bytes 08 01 (264) give 08 >> 3 = 01 and 01 << 5 = 20,
  // together 21 hex, which is 33. The last byte has no successor and is filled with zeros.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned next = i + 1 < 32 ? pair[i + 1] : 0;
    scalar[i] = static_cast<std::uint8_t>((pair[i] >> 3) | (next << 5));
  }
  return *RistrettoScalar::from_bytes(scalar);
}

// The junctions of a secret-URI path: "//x" is the hard junction "/x", "/x" the soft junction "x".
std::vector<std::string> suri_junctions(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    // Drops the slash that starts this junction, so the path must begin with one; the caller cuts
    // the URI at its first slash.
    path.remove_prefix(1);
    std::string junction;
    if (!path.empty() && path.front() == '/') {
      junction.push_back('/');
      path.remove_prefix(1);
    }
    const std::size_t end = path.find('/');
    junction.append(path.substr(0, end));
    out.push_back(junction);
    // The remainder keeps its leading slash for the next round to drop. "//a/b" yields "/a",
    // leaves "/b", and then yields "b".
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
  }
  return out;
}

TEST(Sr25519Derivation, KnownAnswers) {
  KELDO_REQUIRE_VECTORS(text, "sr25519_known_answers.json");
  const json doc = json::parse(text);

  // Gives an empty string when no seed matches, which the check on parent_public below turns into
  // a failure.
  const auto public_of_mini_secret = [&](const std::string& mini_secret) -> std::string {
    for (const auto& seed : doc["from_seed"]) {
      if (seed["mini_secret"] == mini_secret) return seed["public_key"];
    }
    return {};
  };
  // An empty result here is no failure: it means the parent's secret is not in the file, and the
  // secret-key check is skipped.
  const auto keypair_of_public = [&](const std::string& public_key) -> std::string {
    for (const auto& pair : doc["from_pair"]) {
      if (pair["public_key"] == public_key) return pair["keypair_96"];
    }
    return {};
  };

  // Counts the entries that reach their end, hard ones included, so that a file with an empty
  // derivation list cannot pass.
  int checked = 0;
  for (const auto& entry : doc["derivation"]) {
    const std::string kind = entry["kind"];
    const std::string expected = entry["derived_public_key"];
    SCOPED_TRACE(entry["source"].get<std::string>());

    std::string parent_public;
    std::vector<std::string> junctions;
    if (kind == "suri") {
      // The file shows by computation that the phrase's mini secret is the polkadot-js seed.
      const std::string suri = entry["suri"];
      for (const auto& seed : doc["from_seed"]) {
        // The entry names its parent only inside a text, so the seed is found by searching that
        // text for each mini secret.
        if (entry["cross_check"].get<std::string>().find(seed["mini_secret"].get<std::string>()) != std::string::npos) {
          parent_public = seed["public_key"];
        }
      }
      // The part before the first slash is the phrase, which is not needed once the parent key is
      // known.
      junctions = suri_junctions(std::string_view(suri).substr(suri.find('/')));
    } else {
      // The chain code is taken from the bare junction for hard and soft entries alike; the hard
      // mark is added only afterwards.
      EXPECT_EQ(to_hex(junction_chain_code(entry["junction"].get<std::string>())), entry["chain_code"].get<std::string>());
      parent_public = entry.contains("parent_public_key") ? entry["parent_public_key"].get<std::string>()
                                                          : public_of_mini_secret(entry["parent_mini_secret"]);
      const std::string junction = entry["junction"];
      // Puts the entry into the form the derivation reads, where a leading slash marks a hard
      // junction: "x" of kind hard becomes "/x".
      junctions = {kind == "hard" ? "/" + junction : junction};
    }
    ASSERT_FALSE(parent_public.empty());
    ASSERT_EQ(junctions.size(), 1u);

    const auto derived = hdkd_soft_derive(point(parent_public), junctions);
    if (is_hard_junction(junctions[0])) {
      // Hard junctions need the secret key; the public derivation refuses them.
      ASSERT_FALSE(derived.has_value());
      EXPECT_EQ(derived.error().kind, JunctionPathError::Kind::HardJunction);
      EXPECT_EQ(derive_path_error_display(derived.error()),
                "Invalid derivation path, hard(starting with '//') derivation junctions are not allowed");
      ++checked;
      continue;
    }
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(to_hex(derived->public_key.to_bytes()), expected);
    // The tweak must explain the whole move from parent to child, so a right key with a wrong
    // tweak still fails.
    EXPECT_EQ(RistrettoPoint::mul_base(derived->tweak) + point(parent_public), derived->public_key);

    // Where the parent's secret is known, the secret plus the tweak is the derived keypair's secret.
    const std::string keypair = keypair_of_public(parent_public);
    if (!keypair.empty()) {
      const RistrettoScalar secret = keypair_scalar(keypair);
      // Confirms that the scalar recovered from the keypair belongs to this parent before the next
      // check relies on it.
      ASSERT_EQ(to_hex(RistrettoPoint::mul_base(secret).to_bytes()), parent_public);
      EXPECT_EQ(to_hex(RistrettoPoint::mul_base(secret + derived->tweak).to_bytes()), expected);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

// Pins the 32 bytes each junction turns into. A change here would move the derived keys, and
// parties that disagree would derive different children.
TEST(Sr25519Derivation, JunctionChainCodes) {
  // 56 hex digits are 28 zero bytes, the padding after one length byte and the three bytes of
  // "foo".
  const std::string zeros28(56, '0');
  struct Case {
    std::string junction;
    std::string expected;
  };
  // A string's short prefix is its length times 4: "foo" gives 0c and the 20 digits of
  // 18446744073709551616 give 50. That number is one above the largest 64-bit value, so it is read
  // as text. "+1" and "01" count as numbers and name the same child as "1". Of the long cases, 64
  // is the first length with a two-byte prefix, 16383 the last, and 16384 the first with four
  // bytes.
  const Case cases[] = {
      // Numbers: 8 bytes little-endian.
      {"1", "01" + std::string(62, '0')},
      {"+1", "01" + std::string(62, '0')},
      {"01", "01" + std::string(62, '0')},
      {"18446744073709551615", std::string(16, 'f') + std::string(48, '0')},
      // Everything else is a string with its compact length.
      {"", std::string(64, '0')},
      {"+", "042b" + std::string(60, '0')},
      {"-1", "082d31" + std::string(58, '0')},
      {"a", "0461" + std::string(60, '0')},
      {"1a", "083161" + std::string(58, '0')},
      {"18446744073709551616", "50" + to_hex(as_bytes("18446744073709551616")) + std::string(22, '0')},
      {"foo", "0c666f6f" + zeros28},
      // 31 bytes fill the chain code exactly; 32 are hashed.
      {"abcdefghijklmnopqrstuvwxyz01234", "7c" + to_hex(as_bytes("abcdefghijklmnopqrstuvwxyz01234"))},
      {"abcdefghijklmnopqrstuvwxyz012345", "42458c911ec436318f9af7bad8f2b1c43431f692deac090b023e06f90e47f82c"},
      // Two- and four-byte length prefixes.
      {std::string(64, 'x'), "483c9e03321210a49ee7cf7c1bc61dc0e83b46816a27b869143a3db43ac0040f"},
      {std::string(16383, 'z'), "29997c359830bb1fc8e5019e17516c9231e6b7823f4d0308608bfbaed6a9ca7b"},
      {std::string(16384, 'y'), "f4b72d70250cb647f4ad9909ccff28514c0f674c8f48da0e0326d50e63d1b3e9"},
  };
  for (const Case& c : cases) {
    // The label is cut to 40 characters because the longest junction has 16384.
    EXPECT_EQ(to_hex(junction_chain_code(c.junction)), c.expected) << c.junction.substr(0, 40);
  }
}

TEST(Sr25519Derivation, PathsComposeAndTweaksAdd) {
  const RistrettoPoint parent = point("46ebddef8cd9bb167dc30878d7113b7e168e6f0646beffd77d69d39bad76b47a");
  const std::vector<std::string> path = {"foo", "1", std::string(64, 'x')};
  // Computed step by step with an independent sr25519 implementation (npm @scure/sr25519 2.3.0,
  // HDKD.publicSoft) from the chain codes above.
  const char* expected[] = {
      "40b9675df90efa6069ff623b0fdfcf706cd47ca7452a5056c7ad58194d23440a",
      "5e326ce8b8df272b38f1d88a180b724c2db7b48727fbf00f2c3b996d528e5459",
      "265009e636917f4daa13c74694cc74be830af49802bfa08ff32aa5b144352541",
  };

  // Derives the three steps in one call, to be matched below against the same steps taken singly.
  const auto whole = hdkd_soft_derive(parent, path);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(to_hex(whole->public_key.to_bytes()), expected[2]);
  EXPECT_EQ(parent + RistrettoPoint::mul_base(whole->tweak), whole->public_key);

  RistrettoPoint key = parent;
  RistrettoScalar sum;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A span of one element makes a path of a single junction, applied to the key the previous
    // step left.
    const auto step = hdkd_soft_derive(key, std::span(&path[i], 1));
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(to_hex(step->public_key.to_bytes()), expected[i]);
    key = step->public_key;
    sum += step->tweak;
  }
  // Each step adds tweak·B to the key, so the tweaks add as scalars. A signer can therefore apply
  // one sum to its secret instead of walking the path.
  EXPECT_EQ(sum, whole->tweak);

  // A secret and its key move together: (s + t)·B is the derived key.
  const RistrettoScalar secret = RistrettoScalar::from_u64(123456789);
  const auto from_secret = hdkd_soft_derive(RistrettoPoint::mul_base(secret), path);
  ASSERT_TRUE(from_secret.has_value());
  EXPECT_EQ(RistrettoPoint::mul_base(secret + from_secret->tweak), from_secret->public_key);
}

TEST(Sr25519Derivation, EmptyPathAndRefusals) {
  const RistrettoPoint parent = point("46ebddef8cd9bb167dc30878d7113b7e168e6f0646beffd77d69d39bad76b47a");
  const auto same = hdkd_soft_derive(parent, {});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->public_key, parent);
  // A zero tweak lets a caller add it to a secret without treating the empty path apart.
  EXPECT_TRUE(same->tweak.is_zero());

  // A hard junction anywhere refuses the whole path; "/" alone is hard too.
  for (const std::vector<std::string>& path : {std::vector<std::string>{"foo", "/bar"},
                                              std::vector<std::string>{"/"},
                                              std::vector<std::string>{"//x", "y"}}) {
    const auto refused = hdkd_soft_derive(parent, path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), JunctionPathError{JunctionPathError::Kind::HardJunction});
  }

  // The error is built by hand, since a real path of 4294967296 junctions would be too large to
  // make. That is 2^32, one more than the limit in the text.
  const JunctionPathError too_long{JunctionPathError::Kind::PathTooLong, 4294967296ULL};
  EXPECT_EQ(derive_path_error_display(too_long), "Invalid derivation path length, 4294967296 > 4294967295");
  EXPECT_EQ(too_long.debug(), "PathTooLong { len: 4294967296 }");
  EXPECT_EQ(JunctionPathError{JunctionPathError::Kind::HardJunction}.debug(), "HardJunction");
}

}  // namespace
}  // namespace keldo
