/*
 * Deals, receives and rebuilds an Ed25519 key whose seed can be recovered. Holders and newcomers
 * run the same steps: open the sub-sessions, exchange announcements of the public key and chain
 * code, check them, then run the secp256k1 sharing of the masked seed beside the FROST sharing of
 * the signing key. In the first sharing holders deal weighted shares and newcomers deal zero.
 * Combining works locally: it sums weighted shares, unmasks the sum with the group key and checks
 * that the seed yields that key.
 */
#include "frost/exportable_key.h"

#include <algorithm>
#include <map>

#include "core/secret_marking.h"
#include "core/hash.h"
#include "core/panic.h"
#include "core/secret_marking.h"
#include "frost/extraction.h"
#include "frost/frost_keygen.h"
#include "session/broadcast.h"
#include "session/join.h"
#include "session/lagrange.h"
#include "session/sub_session.h"
#include "session/vss.h"

namespace keldo {

namespace asio = boost::asio;

namespace exportable_detail {

// The announcement: none, or (pk, chain code).
struct Announced {
  ByteArray<32> public_key{};
  ByteArray<32> chain_code{};
  KELDO_FIELDS(public_key, chain_code)
  friend bool operator==(const Announced&, const Announced&) = default;
};
using Announcement = std::optional<Announced>;

// The switch has no default, so Inner leaves it and is wrapped below; a kind added without its own
// case would also reach the inner() dereference.
ExportableError reshare_failure(const FrostReshareError<Ed25519Suite>& e) {
  switch (e.kind()) {
    case FrostReshareError<Ed25519Suite>::Kind::ReceivedMaliciousdData:
      return ExportableError::received_malicious_data(e.from());
    case FrostReshareError<Ed25519Suite>::Kind::CommunicationError:
      return ExportableError::communication(*e.communication_error());
    case FrostReshareError<Ed25519Suite>::Kind::Inner: break;
  }
  return ExportableError(ExportableKeyError::reshare_error(*e.inner()));
}

ExportableError vss_failure(VssRoundError e) {
  return ExportableError(ExportableKeyError::reshare_error(FrostRefreshError::infra_reshare_error(std::move(e))));
}

ExportableError cheating() { return ExportableError(ExportableKeyError::broadcast_error(InfraError::cheating_detected())); }

// Stamps this run's own id, threshold and party count on the preimage share, replacing what the
// VSS round left there. t must be non-zero, because the result of try_from is dereferenced
// unchecked; both callers have raised 0 to 1.
ExportableEd25519KeyShare assemble(PreimageShare preimage, FrostEd25519KeyShare key, PartyId own, std::uint16_t t,
                                   NumberOfParties n) {
  ExportableEd25519KeyShare out;
  out.preimage_share = std::move(preimage);
  out.preimage_share.party_id = own;
  out.preimage_share.threshold = *NumberOfParties::try_from(t);
  out.preimage_share.party_count = n;
  out.key_share = std::move(key);
  return out;
}

// Every sub-session of a run, registered before the announcement: peers that finish the announcement first
// deal into the sharings at once, and what they send must find its sub-session open rather than wait among
// the routing loop's pending messages.
struct RunSessions {
  ExecutorHandle announcement;
  VssSessions preimage;
  ExecutorHandle keypair;
  ExecutorHandle keygen;
};

RunSessions open_run_sessions(const ExecutorHandle& handle) {
  ExecutorHandle b1 = derive_sub_executor(handle, UcLabel::text(EXPORTABLE_ANNOUNCEMENT_LABEL));
  ExecutorHandle v = derive_sub_executor(handle, UcLabel::text(EXPORTABLE_PREIMAGE_LABEL));
  ExecutorHandle k = derive_sub_executor(handle, UcLabel::text(EXPORTABLE_KEYPAIR_LABEL));
  ExecutorHandle dkg = derive_sub_executor(k, UcLabel::text(FROST_KEYGEN_LABEL));
  return RunSessions{std::move(b1), open_vss_sessions(std::move(v)), std::move(k), std::move(dkg)};
}

// A holder passes the public point and its weighted share; a newcomer passes no point and zero.
asio::awaitable<Result<PreimageShare, ExportableError>> share_preimage(VssSessions sessions,
                                                                       std::optional<Secp256k1Point> metadata,
                                                                       Secp256k1Scalar dealt, NumberOfParties t) {
  auto preimage = co_await vss_share_round(std::move(sessions), std::move(metadata), std::move(dealt), t);
  if (!preimage) co_return fail(vss_failure(std::move(preimage.error())));
  co_return std::move(*preimage);
}

asio::awaitable<Result<FrostEd25519KeyShare, ExportableError>> keypair_failure_mapped(
    asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> keygen) {
  auto key = co_await std::move(keygen);
  if (!key) co_return fail(reshare_failure(key.error()));
  co_return std::move(*key);
}

}  // namespace exportable_detail

using namespace exportable_detail;

// XOR undoes itself: 0x5A masked with 0x0F is 0x55, and masking again gives 0x5A. The mask comes
// from public data alone, so the masked bytes need the same secrecy as the seed.
SecretArray<32> mask_preimage_hash(const SecretArray<32>& bytes, const Ed25519Point& public_key) {
  const ByteArray<32> mask = blake3_derive_key(PREIMAGE_MASK_CONTEXT, public_key.to_bytes());
  SecretArray<32> out;
  for (std::size_t k = 0; k < 32; ++k) out.bytes()[k] = static_cast<std::uint8_t>(bytes.bytes()[k] ^ mask[k]);
  return out;
}

std::optional<ExportableEd25519KeyShare> keypair_from_preimage(const SecretArray<32>& preimage) {
  PrivateKeyInput input;
  input.kind = PrivateKeyInput::Kind::Seed;
  input.bytes = preimage;
  auto key = expand_ed25519_secret(input, ByteArray<32>{});
  // Unreachable for a seed: its clamped hash is a non-zero multiple of 8 below 2^255, while a
  // non-zero multiple of 8 that reduces to zero is at least 8ℓ, which is above 2^255.
  if (!key) panic("This should not fail");
  const SecretArray<32> masked = mask_preimage_hash(preimage, key->group_public_key);
  auto m = Secp256k1Scalar::from_bytes(masked.bytes());
  // A masked value of n or more is refused rather than reduced, since reduction would change the
  // bytes and unmasking could no longer give back the seed.
  if (!m) return std::nullopt;
  ExportableEd25519KeyShare out;
  out.preimage_share.secret_share = *m;
  out.preimage_share.public_point = Secp256k1Point::mul_base(*m);
  ct::declassify(out.preimage_share.public_point);  // a public point, announced to every party
  out.preimage_share.party_id = PartyId{1};
  out.key_share = std::move(*key);
  return out;
}

asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> exportable_share_key(
    ExecutorHandle handle, ExportableEd25519KeyShare record, std::vector<PartyId> participants,
    std::uint16_t new_threshold) {
  const PartyId i = record.preimage_share.party_id;
  // The sorted copy serves these checks only. A repeated id would spoil the Lagrange weights, and
  // this party's share can be weighted only if its own id is among them.
  std::vector<PartyId> sorted = participants;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
      std::find(sorted.begin(), sorted.end(), i) == sorted.end()) {
    co_return fail(ExportableError(ExportableKeyError::parties_invalid()));
  }
  const NumberOfParties n = handle.number_of_parties();
  // With three parties a threshold of 3 passes and 4 is refused. Zero passes too and becomes 1
  // below. The argument checks come before any sub-session is opened, so a refused call sends
  // nothing.
  if (new_threshold > n.value()) {
    const NumberOfParties t = *NumberOfParties::try_from(new_threshold == 0 ? 1 : new_threshold);
    co_return fail(ExportableError(ExportableKeyError::threshold_greater_than_parties(t, n)));
  }
  Announced mine;
  mine.public_key = record.key_share.group_public_key.to_bytes();
  mine.chain_code = record.key_share.chain_code;
  RunSessions sessions = open_run_sessions(handle);
  auto announced = co_await broadcast_everyone(std::move(sessions.announcement), Announcement(mine));
  if (!announced) co_return fail(ExportableError(ExportableKeyError::broadcast_error(std::move(announced.error()))));
  std::size_t holders = 0;
  // Newcomers announce nothing and are skipped; a holder that announces another key or chain code
  // ends the run before this party deals its share.
  for (const auto& [id, a] : *announced) {
    if (!a) continue;
    if (!(*a == mine)) co_return fail(cheating());
    ++holders;
  }
  // With participants {1, 2} exactly two announcements must carry the key; one or three mean that
  // the parties disagree about who deals.
  if (holders != participants.size()) co_return fail(cheating());

  // The weighted shares of the participants add up to the masked seed: for points 1 and 2 the
  // weights are 2 and −1, so shares 7 and 9 give 14 − 9 = 5. The FROST side below is handed the
  // unweighted share and the participants instead.
  Secp256k1Scalar dealt = lagrange_weighted_share(record.preimage_share.secret_share, i, participants);
  const std::uint16_t t = new_threshold == 0 ? 1 : new_threshold;
  // The two sharings run together on their own sub-sessions; the first failure ends both.
  auto both = co_await join_both(
      share_preimage(std::move(sessions.preimage), record.preimage_share.public_point, std::move(dealt),
                     *NumberOfParties::try_from(t)),
      keypair_failure_mapped(frost_reshare_with_share_in(std::move(sessions.keygen), record.key_share, participants, t)));
  if (!both) co_return fail(std::move(both.error()));
  co_return assemble(std::move(both->first), std::move(both->second), handle.my_party_id(), t, n);
}

asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> exportable_receive_key(ExecutorHandle handle,
                                                                                           std::uint16_t threshold) {
  const NumberOfParties n = handle.number_of_parties();
  RunSessions sessions = open_run_sessions(handle);
  auto announced = co_await broadcast_everyone(std::move(sessions.announcement), Announcement());
  if (!announced) co_return fail(ExportableError(ExportableKeyError::broadcast_error(std::move(announced.error()))));
  // The first announcement found becomes the reference, and later ones must equal it in both key
  // and chain code.
  std::optional<Announced> adopted;
  for (const auto& [id, a] : *announced) {
    if (!a) continue;
    if (adopted && !(*adopted == *a)) co_return fail(cheating());
    adopted = *a;
  }
  if (!adopted) co_return fail(ExportableError(ExportableKeyError::insufficient_shares()));

  const std::uint16_t t = threshold == 0 ? 1 : threshold;
  // Dealing zero lets a newcomer take part in the sharing without moving the secret. The key
  // generation is given the announced key and chain code.
  auto both = co_await join_both(
      share_preimage(std::move(sessions.preimage), std::nullopt, Secp256k1Scalar::zero(), *NumberOfParties::try_from(t)),
      keypair_failure_mapped(
          frost_keygen_2rounds_in(std::move(sessions.keygen), adopted->public_key, adopted->chain_code, t)));
  if (!both) co_return fail(std::move(both.error()));
  co_return assemble(std::move(both->first), std::move(both->second), handle.my_party_id(), t, n);
}

// The order of the checks decides the error: a differing public point among the used records is
// reported before a shortage of records, and a repeated id before a differing threshold or party
// count.
Result<ExportedEd25519Key, ReconstructError> combine_exportable_shares(
    std::span<const ExportableEd25519KeyShare> records) {
  using Kind = ReconstructError::Kind;
  if (records.empty()) return fail(ReconstructError{Kind::InsufficientShares});
  const auto& first = records.front().preimage_share;
  const std::size_t t = first.threshold.value();
  // At most t records are used: with t = 2 and three records the third is neither checked nor
  // summed. With fewer than t, those present are still compared before the shortage is reported.
  const auto used = records.subspan(0, std::min(t, records.size()));
  for (const auto& r : used.subspan(1)) {
    if (!(r.preimage_share.public_point == first.public_point)) return fail(ReconstructError{Kind::SharesMismatch});
  }
  if (used.size() < t) return fail(ReconstructError{Kind::InsufficientShares});
  std::vector<PartyId> ids;
  for (const auto& r : used) ids.push_back(r.preimage_share.party_id);
  std::vector<PartyId> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return fail(ReconstructError{Kind::RepeatedShares});
  }
  for (const auto& r : used.subspan(1)) {
    if (r.preimage_share.threshold != first.threshold || r.preimage_share.party_count != first.party_count) {
      return fail(ReconstructError{Kind::SharesMismatch});
    }
  }
  Secp256k1Scalar m;
  for (const auto& r : used) m += lagrange_weighted_share(r.preimage_share.secret_share, r.preimage_share.party_id, ids);
  ct::secret(m, "a rebuilt secret");
  // Applies the same mask as keypair_from_preimage, which removes it. A wrong group key in the
  // first record gives a wrong seed, caught by the comparison below.
  const SecretArray<32> preimage = mask_preimage_hash(m.to_bytes(), records.front().key_share.group_public_key);
  ct::secret(preimage, "an extracted key");
  ExportedEd25519Key out;
  out.preimage = preimage;
  out.signing_scalar = ed25519_seed_scalar(preimage);
  ct::secret(out.signing_scalar, "a clamped key");
  out.public_key = Ed25519Point::mul_base(out.signing_scalar);
  ct::declassify(out.public_key);  // a public key
  // The rebuilt seed must open the key the records sign for.
  if (out.public_key != records.front().key_share.group_public_key) {
    return fail(ReconstructError{Kind::ReconstructionFailed});
  }
  return out;
}

}  // namespace keldo
