// Known answers for the sub-session labels of every family and of the protocol steps below them, and for the
// tags that come from them: each row takes the label from the constant the code derives its sub-session or
// child tag with, and expects its text and its tag under a fixed parent. The tags were computed with
// @noble/hashes' BLAKE3 by test/known_answers/known_answers.mjs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecdsa/base_ot.h"
#include "ecdsa/bip340_key.h"
#include "ecdsa/keygen.h"
#include "ecdsa/mul_preprocess.h"
#include "ecdsa/refresh.h"
#include "ecdsa/reshare.h"
#include "ecdsa/sign.h"
#include "executor/src/bip340/family.h"
#include "executor/src/ecdsa/family.h"
#include "executor/src/ed25519/family.h"
#include "executor/src/ed25519_exportable/family.h"
#include "executor/src/sr25519/family.h"
#include "frost/dkg.h"
#include "frost/exportable_key.h"
#include "frost/frost_keygen.h"
#include "session/uc_tag.h"
#include "session/vss.h"
#include "test/support/helpers.h"

namespace keldo::runner {
namespace {

// One expected answer. The row owns only the list of ids; the label and the other texts are views
// or pointers, so whatever they refer to must outlive the tests, as string literals do. Several
// rows may hold the same text, because each constant is pinned on its own: the three BIP340
// transport labels are equal today, and changing just one of them fails just its row.
struct LabelRow {
  // Used only to identify the row in test output, not compared with anything. Rows that use one
  // constant with different ids add the ids here, as in "(2, 300)" and "(300, 2)", so that a
  // failure can be told apart.
  const char* name;
  std::string_view label;  // as the code has it
  // Typed out a second time on purpose, not taken from the constant. A changed constant then shows
  // up as a readable difference between two texts and not only as a different hash.
  const char* text;
  // The ids are 16 bits wide, and the rows with 300 (0x012c) need both bytes, so a derivation that
  // kept only the low byte would not pass. Order counts too: (2, 300) and (300, 2) have different
  // expected tags.
  std::vector<std::uint16_t> values;  // the ids a label carries: a dealer's one, a pair's two, else none
  // The 32 tag bytes as 64 lowercase hex digits. It depends on the label text, the ids and
  // LABEL_PARENT together, so a change to one of them means computing it again with the
  // independent script; copying the value from a failing run would make the row check the code
  // against itself.
  const char* tag;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LabelRow. Without it the parameter would be printed as a dump of the object's raw bytes, since
// the struct has no stream operator.
void PrintTo(const LabelRow& row, std::ostream* os) { *os << row.name; }

// The bytes 00 to 1f in order, shared by every row. All expected tags were computed under this
// parent, so another value here would invalidate the whole table at once. Since the parent is
// fixed, rows with equal text and ids must have equal tags, whichever family they come from.
const UcTag LABEL_PARENT{test::arr<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")};

// Holds no state and needs no setup; it exists to carry the row type to GetParam. The name ties
// the test body and the instantiation at the end together, so a rename has to reach all three
// places.
class LabelKnownAnswers : public ::testing::TestWithParam<LabelRow> {};

// Runs once for each row and makes two separate checks. If the text fails, the constant has
// changed. If the text holds but the tag fails, the cause lies in how the label or its ids are
// encoded, or in how the child tag is derived from the parent. Editing a constant and its expected
// text together is still caught by the tag.
TEST_P(LabelKnownAnswers, TextAndTag) {
  const LabelRow& row = GetParam();
  // Compares characters and length, since one side is a string_view, and is case-sensitive, which
  // the "ED25519" and "Ed25519" rows depend on. As an expectation it lets the tag check run even
  // when the text differs, so one run reports both.
  EXPECT_EQ(row.label, row.text);
  // The number of ids picks the form of the label: none for "ECDSA Keygen", one for the dealer
  // label with 300, two for the pair (2, 300). Only the chosen branch is evaluated, so values[0]
  // is not read from an empty list. The last branch takes every size above one and reads just the
  // first two ids, so a row with three would need a new branch. The label is built from the
  // constant, not from the expected text, so the tag is the one that constant leads to.
  const UcLabel label = row.values.empty()       ? UcLabel::text(row.label)
                        : row.values.size() == 1 ? UcLabel::text(row.label, row.values[0])
                                                 : UcLabel::text(row.label, row.values[0], row.values[1]);
  // Compared as hex so that a mismatch prints in the same form as the table. The same label under
  // the same parent gives the same tag: "reshare" appears in both the ECDSA and the Ed25519 rows
  // with one tag, beginning 79c4aaa5. Sub-sessions that share a label text therefore differ only
  // if their parent tags differ.
  EXPECT_EQ(to_hex(child_uc_tag(LABEL_PARENT, label).bytes), row.tag);
}

// Labels that differ only in case ("ED25519" and "Ed25519" transport keys) give different tags: both are here.
// The extraction labels have "full" where the hashed operation names have "Full".
const LabelRow LABEL_ROWS[] = {
    {"ecdsa keygen_label", EcdsaFamily::keygen_label,
     "ECDSA Keygen", {},
     "18410d2f5dc69f535845441c4caec992e08288d7c6f3943e5939a26ae3a08e60"},
    {"ecdsa SIGNER_INIT_LABEL", keldo::SIGNER_INIT_LABEL,
     "ECDSA Signer Init", {},
     "f8ab44db1659f2b88fb9f4f97c6be41bcf63ffa6803a0605f7fb95ef333e201c"},
    {"ecdsa SIGNING_INIT_TO_MODINV_LABEL", keldo::SIGNING_INIT_TO_MODINV_LABEL,
     "SIGNING INIT TO MODULAR INVERSE INIT", {},
     "f7788403847ab5857a9753ae427597255257b6473065b7308e0a10b52796c029"},
    {"ecdsa MODINV_TO_MULT_LABEL (1, 2)", keldo::MODINV_TO_MULT_LABEL,
     "MODULAR INVERSE TO MULT v0.1", {1, 2},
     "e57b11d31f3adaec7a4e8afed22a88b8e55435f1f95d8605c2d228d1fee2322a"},
    {"ecdsa MODINV_TO_MULT_LABEL (2, 300)", keldo::MODINV_TO_MULT_LABEL,
     "MODULAR INVERSE TO MULT v0.1", {2, 300},
     "f44b5b8a7dcbccc7081fd2c26b9cb5064345090c4e552e1788ad405560fcba35"},
    {"ecdsa MODINV_TO_MULT_LABEL (300, 2)", keldo::MODINV_TO_MULT_LABEL,
     "MODULAR INVERSE TO MULT v0.1", {300, 2},
     "0c90f58cf035636506defa238963b9f80ac11be91a3050290cbcb9419d1b7cbe"},
    {"ecdsa ECDSA_SIGN_LABEL", keldo::ECDSA_SIGN_LABEL,
     "ECDSA Sign", {},
     "b6f45c6a97a14b01fb72a558f0e4ed6963045c0dfd67df9a0b0be239401427d0"},
    {"ecdsa MODINV_SAMPLE_LABEL", keldo::MODINV_SAMPLE_LABEL,
     "SIGNING TO MODULAR INVERSE SAMPLE", {},
     "2b35516ff1452ad3eed2d77ab80488ac42ef2f292ee5713fa13ae7b63831938b"},
    {"ecdsa MODINV_COMMIT_PHI_LABEL", keldo::MODINV_COMMIT_PHI_LABEL,
     "MODULAR INVERSE COMMIT PHI", {},
     "f3509d8a7d2c797b55953aad4956e60c83dff39ff12ecc5ac74204358848633d"},
    {"ecdsa MODINV_COMMIT_U_LABEL", keldo::MODINV_COMMIT_U_LABEL,
     "MODULAR INVERSE COMMIT PUB U", {},
     "ba5b980a3a9b3ecd4d295270ea3dfe5a2a4110997c2c3c4b800cfb2d9c94bd97"},
    {"ecdsa MODINV_COMMIT_VT_LABEL", keldo::MODINV_COMMIT_VT_LABEL,
     "MODULAR INVERSE COMMIT PUB V TILDE", {},
     "186df826188a7d54558c5aad2f1b6abf6ec7a2f31e66bbc61755a64894954854"},
    {"ecdsa COMMIT_GAMMAS_LABEL", keldo::COMMIT_GAMMAS_LABEL,
     "SIGN TO COMMIT GAMMAS", {},
     "edbe8ad6b01a733e9df3dc6a58517fe94a78e37bf8d763323121dbb2fc63c27e"},
    {"ecdsa MUL_TO_COTE_LABEL", keldo::MUL_TO_COTE_LABEL,
     "MUL TO COTE TAG v0.1", {},
     "9b26873e7211ffa3c928539199b90f3acc19c381b05ec17a4f801bca44b2d92b"},
    {"ecdsa COTE_TO_ROTE_LABEL", keldo::COTE_TO_ROTE_LABEL,
     "COTE TO ROTE", {},
     "d1f1aae803d8360c3f167c3b57abb35570857ba09071efcef38b462cf4790303"},
    {"ecdsa BASE_OT_LABEL", keldo::BASE_OT_LABEL,
     "BASE OT", {},
     "961a27ce1f7bba0eb08103a70175988b8a32fad6beab2c02a1f10f500207b9f1"},
    {"ecdsa OT_EKE_LABEL", keldo::OT_EKE_LABEL,
     "EKE", {},
     "e23b908bd56bcf89077b9a74e7aca3d87148fc3275bcb475b7cc6153ad868dd5"},
    {"ecdsa OT_ID_LABEL", keldo::OT_ID_LABEL,
     "ID", {},
     "be124e0b1198507228b2c7a80cc0ef9705a1ae02771bc264f28b6c86281c6ce8"},
    {"ecdsa OT_BIT_LABEL", keldo::OT_BIT_LABEL,
     "BIT", {},
     "f7bf877a0215deab04f3f60e9e5ca93214a18005bd4f018bc5ce8fe92d49e591"},
    {"ecdsa KEYGEN_PROOF_LABEL", keldo::KEYGEN_PROOF_LABEL,
     "DLComZK", {},
     "5d7f2a27e45d2226391bd5e18ef3595967d28d22f23cd8e67845f837210cbec9"},
    {"ecdsa KEYGEN_COMMIT_LABEL", keldo::KEYGEN_COMMIT_LABEL,
     "DLComZK to Com", {},
     "58f60aa360278ab6b62f963e45de8283bb47d7b5772d5731643cf2bbe81669e5"},
    {"ecdsa KEYGEN_CHAIN_CODE_LABEL", keldo::KEYGEN_CHAIN_CODE_LABEL,
     "BIP32 Chaincode", {},
     "97992955d78077fd090d4f84c8dd8239119f65cf69a1f17f8c07ea0a32522f4b"},
    {"ecdsa REFRESH_RESHARE_LABEL", keldo::REFRESH_RESHARE_LABEL,
     "reshare", {},
     "79c4aaa588e4d1ed65dd0d39de3e600ca36a09d96d1f01eafb970c15fc4aad8b"},
    {"ecdsa RESHARE_KEYGEN_LABEL", keldo::RESHARE_KEYGEN_LABEL,
     "keygen_inner", {},
     "8d7ee48965a1ae028e62f8c3224d9e59504fcaa4edacedca4f369a874a9c08a7"},
    {"ecdsa refresh_transport_label", EcdsaFamily::refresh_transport_label,
     "ECDSA transport key refresh", {},
     "afd8e19cb41c9b03af5cedbf18c61788e3ce471f2ed9e5c9f09df34d11e70e32"},
    {"ecdsa reshare_transport_label", EcdsaFamily::reshare_transport_label,
     "ECDSA transport key refresh", {},
     "afd8e19cb41c9b03af5cedbf18c61788e3ce471f2ed9e5c9f09df34d11e70e32"},
    {"ecdsa import_transport_label", EcdsaFamily::import_transport_label,
     "ECDSA transport key refresh", {},
     "afd8e19cb41c9b03af5cedbf18c61788e3ce471f2ed9e5c9f09df34d11e70e32"},
    {"ecdsa refresh_label", EcdsaFamily::refresh_label,
     "ECDSA Refresh", {},
     "e6f4fb0f3c600adecef1c947667af05c069aad85061d196ebf44978e60e75e40"},
    {"ecdsa reshare_label", EcdsaFamily::reshare_label,
     "ECDSA Reshare", {},
     "da53e28168c1e4a9815f122b370ee5ec77bee9b32e612fb7fb49bfebbc3278bf"},
    {"ecdsa import_broadcast_label", EcdsaFamily::import_broadcast_label,
     "ECDSA Import broadcast", {},
     "e60678095e4512cfa94145547cdcc90baca306fc785e82f0f23891111ee0121c"},
    {"ecdsa import_reshare_label", EcdsaFamily::import_reshare_label,
     "ECDSA Import Reshare subroutine", {},
     "574f3b41d34d7b3ea20fc5e369a7c82adb2250981770d43b31bc755eefbe1293"},
    {"ecdsa extraction_label", EcdsaFamily::extraction_label,
     "ECDSA full private-key extraction", {},
     "2ac619f91e6db5b3a7c38c1313da7c49bcf00451e374ad21de2a2550777fd5b3"},
    {"ed25519 FROST_KEYGEN_LABEL", keldo::FROST_KEYGEN_LABEL,
     "keygen_2rounds", {},
     "c48b6a1f15216111f9de53d18f9c8acc0b6f9d8b2fc82e140442f2967f904e8b"},
    {"ed25519 FROST_REFRESH_LABEL", keldo::FROST_REFRESH_LABEL,
     "reshare", {},
     "79c4aaa588e4d1ed65dd0d39de3e600ca36a09d96d1f01eafb970c15fc4aad8b"},
    {"ed25519 FROST_CHAIN_CODE_LABEL", keldo::FROST_CHAIN_CODE_LABEL,
     "chaincode", {},
     "a02a82591ff32bda3eae3c7701c96a2db617b9b388cbc474de99e4a5b18af55c"},
    {"ed25519 refresh_transport_label", Ed25519Family::refresh_transport_label,
     "ED25519 transport key refresh", {},
     "b7a9997c2acd5e926da97b17f97845a680e1fa8857de89f295ec4e4867b609e3"},
    {"ed25519 reshare_transport_label", Ed25519Family::reshare_transport_label,
     "Ed25519 transport key refresh", {},
     "5ee662b6f02884cd78e8cb36ded33a370f526322a6f89ffbf6d591d2da86f2e6"},
    {"ed25519 import_transport_label", Ed25519Family::import_transport_label,
     "ED25519 transport key refresh", {},
     "b7a9997c2acd5e926da97b17f97845a680e1fa8857de89f295ec4e4867b609e3"},
    {"ed25519 refresh_label", Ed25519Family::refresh_label,
     "Ed25519 Refresh", {},
     "380e4df7120763e407a057cbb7219866de7602e5101cbb0774f5fe36f5864e88"},
    {"ed25519 reshare_label", Ed25519Family::reshare_label,
     "Ed25519 Reshare", {},
     "a2ba53301e5b06170e8778f0e887d4c531cfe3372b955449255ccb52fe0b3cae"},
    {"ed25519 import_broadcast_label", Ed25519Family::import_broadcast_label,
     "ED25519 Import broadcast", {},
     "39e03a7882e2528335d1491fc3a8fa1109ab53259ca28ee2afb56f7d62b99388"},
    {"ed25519 import_reshare_label", Ed25519Family::import_reshare_label,
     "ED25519 Import Reshare subroutine", {},
     "c0c950dc68ba5a0be62cc661b5cd54bfd3ba2bdc05c8b2c141136952f7d9433a"},
    {"ed25519 extraction_label", Ed25519Family::extraction_label,
     "ED25519 full private-key extraction", {},
     "2c95fc01c6751efa5cd01a4c7355bcc1317431c5bd5f0b75ebe07daac2f4f8b0"},
    {"exportable EXPORTABLE_ANNOUNCEMENT_LABEL", keldo::EXPORTABLE_ANNOUNCEMENT_LABEL,
     "broadcast_pk_chaincode", {},
     "59072732c926eeb25d083749b6cbdc65b4d65173315d3bcaf938025d09043a21"},
    {"exportable EXPORTABLE_PREIMAGE_LABEL", keldo::EXPORTABLE_PREIMAGE_LABEL,
     "preimage share", {},
     "cf859e4d12e5f436467157b13bc3a3b68fb5eb480c9335073c89233b72b28520"},
    {"exportable EXPORTABLE_KEYPAIR_LABEL", keldo::EXPORTABLE_KEYPAIR_LABEL,
     "keypair", {},
     "0c7111b47a4f691acaa0f819685beb415dfc8f729b3dc95450cc1c55fe8a19c2"},
    {"exportable refresh_transport_label", ExportableEd25519Family::refresh_transport_label,
     "ED25519 transport key refresh", {},
     "b7a9997c2acd5e926da97b17f97845a680e1fa8857de89f295ec4e4867b609e3"},
    {"exportable reshare_transport_label", ExportableEd25519Family::reshare_transport_label,
     "Ed25519 transport key refresh", {},
     "5ee662b6f02884cd78e8cb36ded33a370f526322a6f89ffbf6d591d2da86f2e6"},
    {"exportable import_transport_label", ExportableEd25519Family::import_transport_label,
     "ED25519 transport key refresh", {},
     "b7a9997c2acd5e926da97b17f97845a680e1fa8857de89f295ec4e4867b609e3"},
    {"exportable refresh_label", ExportableEd25519Family::refresh_label,
     "Ed25519 Refresh", {},
     "380e4df7120763e407a057cbb7219866de7602e5101cbb0774f5fe36f5864e88"},
    {"exportable reshare_label", ExportableEd25519Family::reshare_label,
     "Ed25519 Reshare", {},
     "a2ba53301e5b06170e8778f0e887d4c531cfe3372b955449255ccb52fe0b3cae"},
    {"exportable import_reshare_label", ExportableEd25519Family::import_reshare_label,
     "ED25519 Import Reshare subroutine", {},
     "c0c950dc68ba5a0be62cc661b5cd54bfd3ba2bdc05c8b2c141136952f7d9433a"},
    {"sr25519 refresh_transport_label", Sr25519Family::refresh_transport_label,
     "sr25519 transport key refresh", {},
     "50ad8f9e2ba5a38006ec9795b4e9da10d8bebd5ac4d9738fa1b9611a89833037"},
    {"sr25519 reshare_transport_label", Sr25519Family::reshare_transport_label,
     "sr25519 transport key refresh", {},
     "50ad8f9e2ba5a38006ec9795b4e9da10d8bebd5ac4d9738fa1b9611a89833037"},
    {"sr25519 import_transport_label", Sr25519Family::import_transport_label,
     "sr25519 transport key refresh", {},
     "50ad8f9e2ba5a38006ec9795b4e9da10d8bebd5ac4d9738fa1b9611a89833037"},
    {"sr25519 refresh_label", Sr25519Family::refresh_label,
     "sr25519 Refresh", {},
     "847a7809e04a7a9a6fd67edeb1f704480ae0b5b83caf386a5ec248abe046437b"},
    {"sr25519 reshare_label", Sr25519Family::reshare_label,
     "sr25519 Reshare", {},
     "f4083b5afcf6ba0bd68a389fd526fe9f129db5883e70d418cdec455319c2e187"},
    {"sr25519 import_broadcast_label", Sr25519Family::import_broadcast_label,
     "sr25519 Import broadcast", {},
     "d784ae7515b59c43e18857db4141c2aabeefde61983ced12893bb4270a607078"},
    {"sr25519 import_reshare_label", Sr25519Family::import_reshare_label,
     "sr25519 Import Reshare subroutine", {},
     "bc64ed1596f894ec6de190062821895e301f84daf42d8cbbe00e062cb2732cc0"},
    {"sr25519 extraction_label", Sr25519Family::extraction_label,
     "sr25519 full private-key extraction", {},
     "b40161fc5f80997a3b22a9d3f7b2c6c28b157213ea3cf32ee9692d9acc55fe62"},
    {"bip340 KEYGEN_LABEL", keldo::bip340::KEYGEN_LABEL,
     "BIP340 - ECDSA subprotocol Keygen", {},
     "72c0005437074231c8a193fc8e2b4a250fd0bcec4c0f93aa7f7c886ee19b0aaa"},
    {"bip340 REFRESH_LABEL", keldo::bip340::REFRESH_LABEL,
     "BIP340 - ECDSA subprotocol Refresh", {},
     "7e2e8d518b97b9a555b5aa308e4471bce73a016d904b3b368812ff8f2f073935"},
    {"bip340 RESHARE_LABEL", keldo::bip340::RESHARE_LABEL,
     "BIP340 - ECDSA subprotocol Reshare", {},
     "ea1f7512b22a576e8e0b70b21118bdc7596bc6c9f5cd79dd833767ab69696bc2"},
    {"bip340 EXTRACT_LABEL", keldo::bip340::EXTRACT_LABEL,
     "BIP340 - ECDSA subprotocol Extract Full Private Key", {},
     "ad4e54272618f91f69f50acb8dd3740248c2265b08cb95b1c3cfc3fd9a7e2cec"},
    {"bip340 refresh_transport_label", Bip340Family::refresh_transport_label,
     "BIP340 transport key refresh", {},
     "953869ebce80eefbdbdc6f725edb435b47622b571bd4402eb0e4ed093c86302d"},
    {"bip340 reshare_transport_label", Bip340Family::reshare_transport_label,
     "BIP340 transport key refresh", {},
     "953869ebce80eefbdbdc6f725edb435b47622b571bd4402eb0e4ed093c86302d"},
    {"bip340 import_transport_label", Bip340Family::import_transport_label,
     "BIP340 transport key refresh", {},
     "953869ebce80eefbdbdc6f725edb435b47622b571bd4402eb0e4ed093c86302d"},
    {"bip340 refresh_label", Bip340Family::refresh_label,
     "BIP340 Refresh", {},
     "58ad6a49248b15975259c4571ddbf232394040c2760d971f646ba603ae84f172"},
    {"bip340 reshare_label", Bip340Family::reshare_label,
     "BIP340 Reshare", {},
     "581fdfeeae28566bc4cfba713a73548a425c2f0f9aadd6477696b926d4ff0394"},
    {"bip340 import_broadcast_label", Bip340Family::import_broadcast_label,
     "BIP340 Import broadcast", {},
     "e41b9f71645d14a9bc361b8d4e43c14d0f9c46aee2989b70b79243387a6f9eaa"},
    {"bip340 import_reshare_label", Bip340Family::import_reshare_label,
     "BIP340 Import Reshare subroutine", {},
     "b3e0e8d3757380e8ec64b4ecd670efb4f79ec19cbf13d440e9a4deaf10dbba36"},
    {"bip340 extraction_label", Bip340Family::extraction_label,
     "BIP340 full private-key extraction", {},
     "db38485bd50e299d6c466b6dbd0230e45195425898decdded019e2082114bd3c"},
    {"vss VSS_DEALER_LABEL (1)", keldo::VSS_DEALER_LABEL,
     "vss", {1},
     "5af17aec89b6e3dbacd33d4893107b78d2561069c6403b0b535de7113ae31e41"},
    {"vss VSS_DEALER_LABEL (300)", keldo::VSS_DEALER_LABEL,
     "vss", {300},
     "31c21d14f624322e842441aa168b8d09676d7205adca444becb96ed80510bb56"},
    {"vss VSS_BROADCAST_LABEL", keldo::VSS_BROADCAST_LABEL,
     "broadcast", {},
     "5d8a6d09cdb1e1f05d5ec5b6c7799c23d256cb1b089a212c7f1b07c5f449ef12"},
    {"vss VSS_METADATA_LABEL", keldo::VSS_METADATA_LABEL,
     "broadcast metadata", {},
     "43554b868489f12c3df7aa6ba20bf42f906fd18555814b5f52e313c797fe53c9"},
};

// Makes one test of each row, so a new row in the table is picked up without further changes here,
// and one failing row does not stop the others. ValuesIn copies the rows, but the copies still
// point to the same label texts. With no name generator given, tests are numbered by position from
// 0, so inserting a row in the middle shifts the numbers of those after it; a test filter that
// selects by number must then be adjusted.
INSTANTIATE_TEST_SUITE_P(Families, LabelKnownAnswers, ::testing::ValuesIn(LABEL_ROWS));

}  // namespace
}  // namespace keldo::runner
