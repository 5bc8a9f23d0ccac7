/*
 * Runs a two-round distributed key generation among the parties of an executor handle and builds
 * the fresh, refresh and reshare variants on it. A run broadcasts a round-1 package, collects the
 * others' packages, sends shares to single recipients and collects those meant for this party;
 * dkg_finish then makes the key share. The variants differ in the constant term they feed in and
 * in whether the resulting group key is held against a known one. Failures travel back as values,
 * translated at each layer.
 */
#include "frost/frost_keygen.h"

#include "core/panic.h"
#include "core/secret_marking.h"
#include "session/lagrange.h"
#include "session/sub_session.h"

namespace keldo {
namespace {

namespace asio = boost::asio;

// The DKG's own malicious-party reports become the outer variant; its count errors stay inside.
FrostKeygenError from_dkg(const DkgError& e) {
  if (e.kind() == DkgError::Kind::ReceivedMaliciousdData) return FrostKeygenError::received_malicious_data(e.from());
  return FrostKeygenError(e);
}

template <class S>
FrostReshareError<S> reshare_from_dkg(const DkgError& e) {
  using R = typename S::RefreshError;
  switch (e.kind()) {
    case DkgError::Kind::ReceivedMaliciousdData: return FrostReshareError<S>::received_malicious_data(e.from());
    case DkgError::Kind::IncorrectNumberOfMessages: return FrostReshareError<S>(R::incorrect_number_of_messages());
    case DkgError::Kind::IncorrectNumberOfCommitments:
      return FrostReshareError<S>(R::incorrect_number_of_commitments());
  }
  // The three listed kinds return above, so control gets here only with some other value, such as
  // a kind added later without its mapping.
  panic("unknown DKG error");
}

template <class S>
FrostReshareError<S> reshare_from_keygen(const FrostKeygenError& e) {
  switch (e.kind()) {
    case FrostKeygenError::Kind::Inner: return reshare_from_dkg<S>(*e.inner());
    case FrostKeygenError::Kind::ReceivedMaliciousdData:
      return FrostReshareError<S>::received_malicious_data(e.from());
    case FrostKeygenError::Kind::CommunicationError:
      return FrostReshareError<S>::communication(*e.communication_error());
  }
  panic("unknown keygen error");
}

// One receive round: a value from every other party, each tied to the party it came from.
template <class Message>
asio::awaitable<Result<std::vector<Message>, FrostKeygenError>> receive_round(ExecutorHandle& handle, Sent sent) {
  auto round = handle.receive_from_all<Message>(sent);
  std::vector<Message> received;
  for (;;) {
    // There are three outcomes: an error ends the round as a communication failure, an empty
    // optional means the round is complete, and a filled one carries one message.
    auto next = co_await round.next();
    if (!next) co_return fail(FrostKeygenError::communication(std::move(next.error())));
    if (!*next) break;
    Received<Message>& got = **next;
    // The payload names its own sender, so it is held against the party that delivered it. A
    // message from party 3 that claims sender 2 fails the round and blames 3.
    if (got.value.sender != got.from) co_return fail(FrostKeygenError::received_malicious_data(got.from));
    received.push_back(std::move(got.value));
  }
  co_return received;
}

}  // namespace

// Returns raw material, not a key: the round-2 secret and the received shares still have to go
// through dkg_finish, which lets callers add their own final checks.
template <class S>
asio::awaitable<Result<DkgRunResult<S>, FrostKeygenError>> execute_keygen(ExecutorHandle handle,
                                                                          Ed25519Scalar constant_term,
                                                                          std::uint16_t threshold) {
  const std::uint16_t n = handle.number_of_parties().value();
  auto round1 = dkg_round1<S>(handle.rng(), handle.uc_tag(), threshold, n, handle.my_party_id(), constant_term);
  if (auto sent = handle.broadcast_message(round1.second); !sent) {
    co_return fail(FrostKeygenError::communication(std::move(sent.error())));
  }
  auto packages = co_await receive_round<DkgRound1Package<S>>(handle, Sent::ToEveryParty);
  if (!packages) co_return fail(std::move(packages.error()));
  auto round2 = dkg_keygen_round<S>(std::move(round1.first), std::move(*packages));
  if (!round2) co_return fail(from_dkg(round2.error()));
  // A share goes to its one recipient instead of being broadcast, since enough shares of a
  // polynomial reveal its constant term. All are sent before this party starts to wait, or parties
  // waiting on each other would stall.
  for (const auto& share : round2->outgoing_shares) {
    if (auto sent = handle.send_message(share.recipient, share); !sent) {
      co_return fail(FrostKeygenError::communication(std::move(sent.error())));
    }
  }
  auto shares = co_await receive_round<DkgRound2Share>(handle, Sent::ToThisParty);
  if (!shares) co_return fail(std::move(shares.error()));
  // round2 is moved only here because the loop above still reads outgoing_shares from it.
  DkgRunResult<S> result(std::move(*round2), std::move(*shares));
  co_return result;
}

template <class S>
asio::awaitable<Result<typename S::KeyShare, FrostKeygenError>> fresh_keygen(ExecutorHandle handle,
                                                                            std::uint16_t threshold) {
  // The wide input, 512 bits against a group order just above 2^252, keeps the bias of the reduced
  // scalar negligible.
  SecretArray<64> wide;
  handle.rng().fill_bytes(wide.bytes());
  Ed25519Scalar constant_term = Ed25519Scalar::from_bytes_mod_order_wide(wide.bytes());
  ct::secret(constant_term, "a new key's contribution");
  ExecutorHandle sub = derive_sub_executor(handle, UcLabel::text(FROST_KEYGEN_LABEL));
  auto run = co_await execute_keygen<S>(std::move(sub), std::move(constant_term), threshold);
  if (!run) co_return fail(std::move(run.error()));
  // There is no expected key here, so the group key that the contributions add up to is accepted
  // as it is.
  auto share = dkg_finish<S>(std::move(run->first), std::move(run->second));
  if (!share) co_return fail(from_dkg(share.error()));
  co_return std::move(*share);
}

template <class S>
asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> keygen_without_share(
    ExecutorHandle handle, typename S::Point expected_key, ByteArray<32> chain_code, std::uint16_t threshold) {
  // Opens the child itself, so it must be given the parent handle; a handle that is already the
  // child would be nested one level too deep.
  co_return co_await keygen_without_share_in<S>(derive_sub_executor(handle, UcLabel::text(FROST_KEYGEN_LABEL)),
                                                std::move(expected_key), chain_code, threshold);
}

template <class S>
asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> keygen_without_share_in(
    ExecutorHandle sub, typename S::Point expected_key, ByteArray<32> chain_code, std::uint16_t threshold) {
  using R = typename S::RefreshError;
  // The group secret is the sum of all constant terms, so a zero lets this party receive a share
  // without shifting the key. If the holders' terms add up to 7, the total stays 7.
  auto run = co_await execute_keygen<S>(std::move(sub), Ed25519Scalar::zero(), threshold);
  if (!run) co_return fail(reshare_from_keygen<S>(run.error()));
  auto share = dkg_finish<S>(std::move(run->first), std::move(run->second));
  if (!share) co_return fail(reshare_from_dkg<S>(share.error()));
  // Catches holders whose terms do not add up to the expected secret.
  if (share->group_public_key != expected_key) co_return fail(FrostReshareError<S>(R::refresh_is_not_of_same_secret()));
  // Set after the key check; for a suite without the field the argument is ignored.
  if constexpr (S::has_chain_code) share->chain_code = chain_code;
  co_return std::move(*share);
}

template <class S>
Result<typename S::KeyShare, FrostReshareError<S>> dkg_finish_same_key(const typename S::KeyShare& old_share,
                                                                       DkgRound2Secret<S> secret,
                                                                       std::vector<DkgRound2Share> shares) {
  using R = typename S::RefreshError;
  auto share = dkg_finish<S>(std::move(secret), std::move(shares));
  if (!share) return fail(reshare_from_dkg<S>(share.error()));
  if (share->group_public_key != old_share.group_public_key) {
    return fail(FrostReshareError<S>(R::refresh_is_not_of_same_secret()));
  }
  // The key comparison says nothing about the chain code, so it is carried over from the old
  // share.
  if constexpr (S::has_chain_code) share->chain_code = old_share.chain_code;
  return std::move(*share);
}

template <class S>
asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> reshare_with_share(
    ExecutorHandle handle, typename S::KeyShare old_share, std::vector<PartyId> participants,
    std::uint16_t new_threshold) {
  co_return co_await reshare_with_share_in<S>(derive_sub_executor(handle, UcLabel::text(FROST_KEYGEN_LABEL)),
                                              std::move(old_share), std::move(participants), new_threshold);
}

template <class S>
asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> reshare_with_share_in(
    ExecutorHandle sub, typename S::KeyShare old_share, std::vector<PartyId> participants,
    std::uint16_t new_threshold) {
  // Weights the old share so that the participants' terms sum to the old secret. For the
  // polynomial 7 + 3x at points 1 and 2, the shares are 10 and 13, the coefficients 2 and −1, and
  // 20 − 13 = 7. All holders must use the same participants, at least as many as the old
  // threshold, or the sum is another secret and the finish refuses it.
  Ed25519Scalar constant_term = lagrange_coefficient_ed25519(old_share.party_id, participants);
  constant_term *= old_share.signing_share;
  ct::secret(constant_term, "a Lagrange-weighted share");
  auto run = co_await execute_keygen<S>(std::move(sub), std::move(constant_term), new_threshold);
  if (!run) co_return fail(reshare_from_keygen<S>(run.error()));
  // old_share was taken by value, so it is still alive here after the waits inside the run.
  co_return dkg_finish_same_key<S>(old_share, std::move(run->first), std::move(run->second));
}

asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> frost_keygen_2rounds(
    ExecutorHandle h, ByteArray<32> expected_key, ByteArray<32> chain_code, std::uint16_t t) {
  co_return co_await frost_keygen_2rounds_in(derive_sub_executor(h, UcLabel::text(FROST_KEYGEN_LABEL)), expected_key,
                                             chain_code, t);
}

asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> frost_keygen_2rounds_in(
    ExecutorHandle dkg, ByteArray<32> expected_key, ByteArray<32> chain_code, std::uint16_t t) {
  // A key that is no point of the group can never be reached; the run still takes part so that the others
  // are not left waiting, and then refuses.
  auto point = Ed25519Point::from_bytes(expected_key);
  bool valid = point.has_value();
  Ed25519Point expected = valid ? *point : Ed25519Point::identity();
  auto share = co_await keygen_without_share_in<Ed25519Suite>(std::move(dkg), expected, chain_code, t);
  // The decoding result must be tested again here, since a run that ended on the identity would
  // pass the inner check. The byte comparison also demands the exact encoding the caller gave.
  // Errors from the run skip this branch and are returned as they are.
  if (share && (!valid || share->group_public_key.to_bytes() != expected_key)) {
    co_return fail(FrostReshareError<Ed25519Suite>(FrostRefreshError::refresh_is_not_of_same_secret()));
  }
  co_return share;
}

// The template bodies live in this source file, so other units link against what is instantiated
// here. A new entry point needs an entry in the macro, a new suite one more use of it.
#define KELDO_KEYGEN_INSTANCES(S)                                                                               \
  template asio::awaitable<Result<DkgRunResult<S>, FrostKeygenError>> execute_keygen<S>(ExecutorHandle,          \
                                                                                       Ed25519Scalar,           \
                                                                                       std::uint16_t);          \
  template asio::awaitable<Result<S::KeyShare, FrostKeygenError>> fresh_keygen<S>(ExecutorHandle, std::uint16_t); \
  template asio::awaitable<Result<S::KeyShare, FrostReshareError<S>>> keygen_without_share<S>(                  \
      ExecutorHandle, S::Point, ByteArray<32>, std::uint16_t);                                                  \
  template Result<S::KeyShare, FrostReshareError<S>> dkg_finish_same_key<S>(                                    \
      const S::KeyShare&, DkgRound2Secret<S>, std::vector<DkgRound2Share>);                                     \
  template asio::awaitable<Result<S::KeyShare, FrostReshareError<S>>> reshare_with_share<S>(                    \
      ExecutorHandle, S::KeyShare, std::vector<PartyId>, std::uint16_t);                                        \
  template asio::awaitable<Result<S::KeyShare, FrostReshareError<S>>> keygen_without_share_in<S>(               \
      ExecutorHandle, S::Point, ByteArray<32>, std::uint16_t);                                                  \
  template asio::awaitable<Result<S::KeyShare, FrostReshareError<S>>> reshare_with_share_in<S>(                 \
      ExecutorHandle, S::KeyShare, std::vector<PartyId>, std::uint16_t);

KELDO_KEYGEN_INSTANCES(Ed25519Suite)
KELDO_KEYGEN_INSTANCES(RistrettoSuite)

}  // namespace keldo
