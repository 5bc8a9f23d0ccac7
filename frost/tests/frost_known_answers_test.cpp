// Known answers for the FROST binding factors ρ_j and the group commitment R of every signing suite: fixed
// commitments, group key and message in, the bytes that every signer of any build must compute out. The
// expected values were computed with @noble/curves and @noble/hashes by test/known_answers/known_answers.mjs.
#include "frost/frost_sign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frost/frost_bip340.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using test::arr;

// Tag for choosing the suite at run time. Rows of all three suites sit in one array, so a row
// cannot carry its suite as a template argument; the switch in the test turns the tag into one.
enum class Suite { Ed25519, Sr25519, Bip340 };

// One signer's pair of commitments, kept as hex until Encoding<S>::point decodes it. The length
// depends on the row's suite: 64 hex digits for a 32-byte element, 66 for a compressed secp256k1
// point.
struct Entry {
  // 300 is 0x012c: its two bytes differ and neither is zero, so losing one or swapping them
  // changes the hash input.
  std::uint16_t id;
  const char* hiding;  // D_j
  const char* binding;  // E_j
};

// One test case. entries and rhos run in parallel: rhos[j] belongs to entries[j], whatever the id,
// so with signers 1, 2 and 5 the factor of party 5 is rhos[2]. A new row must keep both lists in
// step and equal in length.
struct Row {
  Suite suite;
  const char* name;
  // The group public key, decoded by the same point function as the commitments. For BIP-340 that
  // means the 33-byte form with its parity prefix, not x alone.
  const char* key;
  const char* message;  // hex
  // Nothing between the table and binding_factors sorts these, so the order written here is the
  // order handed over.
  std::vector<Entry> entries;  // sorted by id
  std::vector<const char*> rhos;  // in the entries' order, as the suite writes scalars
  // Compared as a whole encoded point. For BIP-340 this includes the parity prefix, so a result
  // with the right x but a negated y fails.
  const char* r;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// How each suite reads the table's encodings and writes its results.
template <class S>
struct Encoding;

template <>
struct Encoding<Ed25519Signing> {
  // arr<32> fixes the width and from_bytes checks the encoding, so a table entry must be a valid
  // element and not merely 32 bytes long.
  static Ed25519Point point(std::string_view hex) { return Ed25519Point::from_bytes(arr<32>(hex)).value(); }
  static std::string text(const Ed25519Point& p) { return to_hex(p.to_bytes()); }
  // Scalars are written low byte first. The group order is just above 2^252, so the last byte of a
  // reduced scalar is at most 0x10, as in the closing 00 of the first row's first factor.
  static std::string text(const Ed25519Scalar& s) { return to_hex(s.to_bytes().bytes()); }
};

// Scalars share the Ed25519 type because ristretto255 has the same prime order; the point type and
// its encoding differ. Rows cannot be copied between the two suites even though the lengths match.
template <>
struct Encoding<Sr25519Signing> {
  static RistrettoPoint point(std::string_view hex) { return RistrettoPoint::from_bytes(arr<32>(hex)).value(); }
  static std::string text(const RistrettoPoint& p) { return to_hex(p.to_bytes()); }
  static std::string text(const Ed25519Scalar& s) { return to_hex(s.to_bytes().bytes()); }
};

// The compressed form keeps the sign of y both on reading and on writing, which an x-only encoding
// would lose.
template <>
struct Encoding<Bip340Signing> {
  static Secp256k1Point point(std::string_view hex) { return Secp256k1Point::from_compressed(arr<33>(hex)).value(); }
  static std::string text(const Secp256k1Point& p) { return to_hex(p.to_compressed_bytes()); }
  static std::string text(const Secp256k1Scalar& s) { return to_hex(s.to_bytes().bytes()); }
};

// Compares hex text instead of points or scalars, so a mismatch prints both values in the form the
// table uses. It must return void, because ASSERT_EQ leaves the function with a plain return.
template <class S>
void expect_known_answer(const Row& row) {
  using E = Encoding<S>;
  std::vector<CommitmentEntry<typename S::Group>> entries;
  // The hiding commitment goes before the binding one. The two play different parts in R = sum of
  // D_j + ρ_j·E_j, so swapping them would change the result.
  for (const Entry& e : row.entries) entries.push_back({PartyId{e.id}, E::point(e.hiding), E::point(e.binding)});
  const Bytes message = test::h(row.message);
  const auto out = binding_factors<S>(entries, E::point(row.key), message);
  // Fatal, because the loop below indexes out.rhos by the table's length.
  ASSERT_EQ(out.rhos.size(), row.rhos.size());
  for (std::size_t j = 0; j < row.rhos.size(); ++j) {
    // Not fatal, so one run reports each wrong factor. The id comes from the entry, so index 2 of
    // the first row is reported as party 5. The left side is a std::string, so the characters are
    // compared and not the pointers.
    EXPECT_EQ(E::text(out.rhos[j]), row.rhos[j]) << "rho of party " << row.entries[j].id;
  }
  // Checked even when a factor was wrong. If the factors match and this fails, the fault lies in
  // how the commitments are combined.
  EXPECT_EQ(E::text(out.group_commitment), row.r);
}

class FrostKnownAnswers : public ::testing::TestWithParam<Row> {};

TEST_P(FrostKnownAnswers, BindingFactorsAndGroupCommitment) {
  const Row& row = GetParam();
  // Each case instantiates the helper for one suite and returns, so no case falls through. A new
  // Suite value needs its own case here and its own Encoding specialization.
  switch (row.suite) {
    case Suite::Ed25519: return expect_known_answer<Ed25519Signing>(row);
    case Suite::Sr25519: return expect_known_answer<Sr25519Signing>(row);
    case Suite::Bip340: return expect_known_answer<Bip340Signing>(row);
  }
}

// Ids above 255 pin the identifier's second byte; the BIP-340 keys of both parities pin the key's prefix byte,
// which its binding factors hash.
const Row ROWS[] = {
    {Suite::Ed25519, "three signers 1 2 5",
     "295a873ff1750babd28e8ae518d122678e65c23ae4554c217f0d00bcb2502c0c",
     "6b6e6f776e20616e73776572",
     {{1, "844d60577603113819afddedbde68f855a14be62cf89d67d26b20361c0b20019",
       "e3dc75f3318e54ca4ec4023b08b4044677bc2ddcd640048c48884f8cd35d85bd"},
      {2, "ee44da1a97f5c9c5be1db3cdb6fa5280c13b9bf736885f06dd685644d68de546",
       "ac5978cfae65b4b01be0dda873bfc6eafbb9ad1b3bb1a51121c496b53e0be81d"},
      {5, "d6fce9a01420f907b108c0c0450f52b77de3be670402847632457ac41622235c",
       "ef0b1df792505053c8f9a959377e9c123f2845ca664e42836ccb7ea861417de4"}},
     {"9d2ba693421d3207141147863d71c0091d4ee123a840d0b1ea794e18dd36bb00",
      "8a520588b54dde050cd5e5fcc29042f1aedc0dc91a15c4e7c8555cd92092b60e",
      "fd1b0bd5a8718e79d8ac87c4cfdcd08955d38ab510d740498462cd18a6e44304"},
     "1c474b524ff6b0879f6f1dd9b22d1a2eba8ddc9c4177c666761c99da2dd314d7"},
    {Suite::Ed25519, "two signers 3 300, empty message",
     "f61a94253e7980d41bbe51e27a85f5579b87887dfd9520ea776f0062200d53a7",
     "",
     {{3, "b30004b1e2527d014b955428b69e27bcc9a621110fa1af647b88d30ed4eb1550",
       "55759bc9cbeb70ac79bf1e1891e715714a4824048e14a65d222107a5170b6896"},
      {300, "4d5a850016aa449be4caec0c2ab7e4f252b0253a27322bf3e3e9c734e9c28129",
       "abf9e321804778fa08ed8ea1b9a898e444e01b3090cb1630c96f3a7df3edf5ae"}},
     {"f9464ef6456a0feb2997248f5d5238ea4fae047b6c04fdfdedba26553874a70a",
      "9373c76fb1330cb415bd286ff906e656e4ba8f5fd967247dfc6cd307c143ee06"},
     "91eb8f1ad9490073599327297d8e5594217177dddb3f03155014f5f60f71ec91"},
    {Suite::Ed25519, "one signer",
     "cf5d8ae31f136d30aed69db76e817cf2a094129672e2c1c3e7a652af0cc95768",
     "6b6e6f776e20616e73776572",
     {{7, "5faf4fe72c0dfca35d14779f621d0b9d11230534d62022608cf85bc72cd03aee",
       "ccf62539ccf06c3900197d7f3381e135fabda9d4bd1bab5dcd2713e8ae483039"}},
     {"2bd26b897d86df36ce3dc2f18622546e3264b7743b223c3e062b36aa5323d007"},
     "0c79c68e6bd96b73c1592cd8ecfe382898ec459be83cc71db70d0c7ad27803eb"},
    {Suite::Sr25519, "three signers 1 2 5",
     "c2a0f6507360df9ab3f38bc548703bdbed25ead79739e35bfd726b796df41731",
     "6b6e6f776e20616e73776572",
     {{1, "4041d40c88bdb73b04774b55ae09f5f12c21967453802e526494d5e5189fe956",
       "5664117b48fe0889cbb4117b608ae39312659659e8d4479314ad2450abf8730c"},
      {2, "6e9d95f66ecc5c1a445b4daac7d139de8e83c53f102cd7a0696bb46a97c0150e",
       "4e34829c7925dfce5d0dc5e58a2690ed44497b88bd61e0f0fb489c9ee6a37b31"},
      {5, "b632d74e38a11c804c720eac594937763f249c8fb4bff9e577202e1ca59f7e1b",
       "cc38d3460015cfec82c248ef3feea3194fadc0805162b29c0c911fc03ba54864"}},
     {"8ce1185d2c085bf89f574c17ac2defdd0174b80bafbff339bcca8c000f407d09",
      "a334e8ede6963d66ec038979f737f3f319e71b9a0bb28706f84d9c50e36ea70b",
      "852ec80180544b6cbbcaaee9e95b3d0dc755255cecde7e6fcf27a98647ce7002"},
     "5205c532db778aa7a5e84ca68582e9c131ac6ad1d1ebad57ddef295396fcec6c"},
    {Suite::Sr25519, "two signers 3 300, empty message",
     "0ce6d02bc4a395af1c844584d74a68f714fb176c1e36d75a9fa76b4c3d242b42",
     "",
     {{3, "4a1694f8373f2f89686311e16d09b32367da874ec93384fd2012eee2da60e400",
       "c86534c96aa85060baaef21adf611a53a0426260f7fc8b790a2a2bd4626b277f"},
      {300, "626ec33530bdd7758bd6c1724a6eeb1a11aec230b7212c214eada489a169972b",
       "bc0ef28df75a188b6ab71201dcf16516d5c21e667c7e5f822edbcf01231bd901"}},
     {"e78873dc9e4c6bde571537209c80d3a511a8e0d26f525bc00dad6ddea75c630d",
      "0662a67e6b8ed8ec1adfa3854bf36c31b122926d98f9d0670a5a3df504722508"},
     "0e46c9f6be6cdaf7c86a26627cbd79ff9c5af517385c3cf2a47b6fcd538e9355"},
    {Suite::Sr25519, "one signer",
     "ccedebfff3f2b1ec239139884b308e6ada15216a9ca578e28bddb3d740427f26",
     "6b6e6f776e20616e73776572",
     {{7, "ea69213985a7a2dd895b6ec00138e6cc13ecbbf8685b9189e1e5432f01227c65",
       "080bd51e60345d24d918d92f0fb469dc4063b0289fad76533d926d32ad92ce5e"}},
     {"d833ae884c17054ba2a5cf9eedea558f6ef079f326f8ea0c4cb95c3f4b017407"},
     "d468be19860a492a0e59047e3b5f4e2b9940cf75705f7818b81cd40f29a83633"},
    {Suite::Bip340, "three signers 1 2 5",
     "02914cb5d210bd4511b66157dbc9d8759bc7e27374e2eed5371eedfe2811d1149f",
     "6b6e6f776e20616e73776572",
     {{1, "027e665f4ea098e78c0c2645ce8445cb6ecd391b9f58ea4f0a6bb4059820fbd7f5",
       "0389bca8c25410150bacd59275db2188f873e6adfeb9141c0902dddf035c732c0c"},
      {2, "03cca5f0cafb7bed188923a065694d98c5c6529fb5b61f505d7236e4246e70baf7",
       "020321f1b30cc1bf5649e819c649de17326337295cabdf68b3a064e82dca3a7cf4"},
      {5, "02406d2f5dff00604a6a77be38992779fb4066a032c9cde99b533f7d7b7cf0d94f",
       "0340b404b2e71b024fd416739945277f782db13af6c56cc2fdf63db5ac55316c93"}},
     {"94ad3e21e1d14bbe4ffb8f9a42ed323e8c6b22e7408b46b6aebb9851a8148c89",
      "6601566edd705937782c1b5c77f20e6c56c97a74f2ac7007b7ab203924880e86",
      "3ca1d1412bbc9cd0a1bdc6e13a5b63060c34a2410ee23d6edd13a5baf46a2180"},
     "034b9dd7ca9853f6b177e31244c6986e80d9e0d4d8ce0cfb731d30cf47b5d85b62"},
    {Suite::Bip340, "two signers 3 300, empty message",
     "03169716d0545619eb91e71cb12d78b67ea1de48399fe34e69376e3d487e301a29",
     "",
     {{3, "026cd5b51a50a9b2061bece4bf638c53924ba5b9d3f03a8d6b4d7b8a76b9021121",
       "02243d92e9647e99b68dc2ee69b6d89d7dee8c39234ab3c276f22758c8004d20b4"},
      {300, "035a492f8e9be0e65fe3c026e79a934425540431f13d8c257f39c552343c24f1fb",
       "03d6500ebcf10cd0d3452c56dc90c978ced2259da8a5184411f56092c5a3d7a585"}},
     {"25de8ee023597b148b52cba07a2ff8aa0d558d01bc85e090f6c5f29df4b57f82",
      "95011c6a1f9e7e76a385448681b83cf17751b82334dd7ea81d6a55776d9e3f37"},
     "02eca096a7c82454a7139982dec94a9ba9815b8bffdd2ac2bd32043bc2e13cdc67"},
    {Suite::Bip340, "one signer",
     "03107f284587ce0b60135d42838f712c620a1cd85adea1364c55c85fb42660a8a5",
     "6b6e6f776e20616e73776572",
     {{7, "021e39b2bb7075e68c4d3e5080061392272606ad999778cfb8dd81a4147603ab11",
       "03b3b4b50df5eb648ad8321a207bf811557373b9f5322ef57bc61e83fed579ab08"}},
     {"8330c3b5bd052bf20626bf26db96258a5746eb2eb87e2a6527f06e370e0e0698"},
     "0257e6e9774c38b281bd13f0f01dd3540fa98ac5634c6a28577403d6a3ef48943b"},
};

// Cases are numbered by position in ROWS: 0 to 2 are Ed25519, 3 to 5 Sr25519 and 6 to 8 BIP-340,
// so case 4 is Sr25519 with signers 3 and 300. Inserting a row in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Suites, FrostKnownAnswers, ::testing::ValuesIn(ROWS));

}  // namespace
}  // namespace keldo
