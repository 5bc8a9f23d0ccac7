// Every value a peer sends, in the compact encoding under the heap budget: the primitive types and containers,
// the curve elements and the messages of the protocols (by their own types where they have one, by the shape
// of the message where a protocol names a container). A value that decodes must re-encode to as many bytes as
// were read, and decode again to the same encoding: each value has one encoding (a secp256k1 point's compact
// tag 05 aside, which the writer gives as 02; and maps, whose repeated keys collapse).
#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/key_share.h"
#include "core/montgomery.h"
#include "core/party.h"
#include "ecdsa/gadget.h"
#include "ecdsa/mul_preprocess.h"
#include "ecdsa/ote.h"
#include "ecdsa/zkp_dlog.h"
#include "frost/dkg.h"
#include "frost/frost_bip340.h"
#include "frost/frost_sign.h"
#include "fuzz/fuzz.h"

using namespace keldo;

namespace {

// Canonical: the value has no other encoding. Maps are not: keys must not descend, and a repeated key
// replaces the earlier entry, so a map re-encodes shorter than it was read.
template <class T, bool Canonical = true>
void check(ByteSpan bytes) {
  Reader reader(bytes, HEAP_BUDGET);
  std::optional<T> value;
  try {
    value.emplace(reader.get<T>());
  } catch (const DeserializeError& e) {
    (void)e.display();
    FUZZ_CHECK(reader.heap_used() <= HEAP_BUDGET || e.kind == DeserializeError::Kind::HeapSizeLimitExceeded);
    return;
  }
  const auto written = encode(*value);
  FUZZ_CHECK(written.has_value());
  if (Canonical) {
    FUZZ_CHECK(written->size() == reader.position());
  } else {
    FUZZ_CHECK(written->size() <= reader.position());
  }
  auto again = decode_budgeted<T>(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(encode(*again).value() == *written);
}

using Scalar = Secp256k1Scalar;
using Point = Secp256k1Point;

// The wire types, in a fixed order: an input's first byte picks one.
using Check = void (*)(ByteSpan);
constexpr Check CHECKS[] = {
    // primitives and containers
    check<std::uint8_t>, check<std::uint16_t>, check<std::uint32_t>, check<std::uint64_t>, check<bool>,
    check<Usize>, check<NonZeroU16>, check<std::string>, check<Bytes>, check<std::optional<std::uint32_t>>,
    check<std::vector<std::uint16_t>>, check<std::pair<std::uint8_t, std::string>>,
    check<std::tuple<bool, std::uint64_t, Bytes>>, check<std::variant<std::uint8_t, std::string, Bytes>>,
    check<std::array<std::uint8_t, 7>>, (check<std::map<PartyId, Bytes>, false>), check<std::vector<std::vector<std::uint8_t>>>,
    // ids, counts and curve elements
    check<PartyId>, check<NumberOfParties>, check<Scalar>, check<Point>, check<Ed25519Scalar>, check<Ed25519Point>,
    check<RistrettoPoint>, check<MontgomeryUPair>, check<ByteArray<32>>,
    // session: session-tag agreement, commitments and broadcast digests (32 bytes), party lists
    check<std::vector<PartyId>>,
    // ECDSA key generation, refresh and extraction: shares, commitments to dlog proofs
    check<CommittedDlogProof>, check<std::vector<Scalar>>,
    // ECDSA signing: committed pairs of points, the multiplication's tau list and check message
    check<std::pair<Point, Point>>, check<std::vector<std::pair<Scalar, Scalar>>>,
    check<std::pair<std::array<Scalar, GADGET_LEN>, std::vector<Scalar>>>,
    // oblivious transfer extension: challenge, corrections, response; base OT string; PPRF set-up
    check<std::pair<ByteArray<32>, ByteArray<32>>>, check<std::array<std::vector<std::uint64_t>, OTE_CORRECTIONS>>,
    check<std::pair<std::uint64_t, ByteArray<32>>>, check<std::array<std::uint8_t, PPRF_SETUP_MESSAGE_BYTES>>,
    // key import
    check<std::pair<ByteArray<33>, ByteArray<32>>>,
    // FROST key generation and signing, each group
    check<DkgRound1Package<Ed25519Suite>>, check<DkgRound1Package<RistrettoSuite>>, check<DkgRound2Share>,
    check<SigningCommitments<Ed25519Suite>>, check<SigningCommitments<RistrettoSuite>>,
    check<SignatureShareMessage<Ed25519Suite>>, check<SignatureShareMessage<RistrettoSuite>>,
    check<Bip340SigningCommitments>, check<Bip340SignatureShareMessage>,
    // the operations' own messages: key announcements (key and chain code, or a bare Ristretto point), the
    // exportable key's dealt commitments and the record its export sends
    check<std::optional<std::pair<ByteArray<33>, ByteArray<32>>>>, check<std::optional<std::pair<ByteArray<32>, ByteArray<32>>>>,
    check<std::optional<RistrettoPoint>>, check<std::vector<Point>>, check<ExportableEd25519KeyShare>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t which = in.byte() % std::size(CHECKS);
  CHECKS[which](in.rest());
  return 0;
}
