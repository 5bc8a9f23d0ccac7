#pragma once
// FROST key generation over executor handles: one DKG run, fresh key generation, and the two sides of a
// refresh, reshare or import (the party without a share contributes zero; the party with a share contributes
// its Lagrange-weighted share), for both groups. Every variant runs its DKG in the child sub-session
// "keygen_2rounds" of the handle it is given and releases that child before it returns.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>
#include <boost/asio/awaitable.hpp>
#include "core/errors/frost_errors.h"
#include "core/errors/protocol_error.h"
#include "frost/dkg.h"
#include "session/executor_handle.h"
#include "session/sub_session.h"

namespace keldo {

inline constexpr std::string_view FROST_KEYGEN_LABEL = "keygen_2rounds";

// Inner (the DKG's count errors), ReceivedMaliciousdData, CommunicationError.
using FrostKeygenError = ProtocolError<DkgError>;
// The refresh error of the group, or ReceivedMaliciousdData / CommunicationError.
template <class S>
using FrostReshareError = ProtocolError<typename S::RefreshError>;

template <class S>
using DkgRunResult = std::pair<DkgRound2Secret<S>, std::vector<DkgRound2Share>>;

// One DKG run on `handle`, which is already the DKG sub-session.
template <class S>
boost::asio::awaitable<Result<DkgRunResult<S>, FrostKeygenError>> execute_keygen(ExecutorHandle handle,
                                                                                 Ed25519Scalar constant_term,
                                                                                 std::uint16_t threshold);

// Fresh key generation with a random constant term drawn from the handle's generator.
template <class S>
boost::asio::awaitable<Result<typename S::KeyShare, FrostKeygenError>> fresh_keygen(ExecutorHandle handle,
                                                                                   std::uint16_t threshold);

// The party without a share: must end with the expected group key. Ed25519 takes the chain code handed in.
template <class S>
boost::asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> keygen_without_share(
    ExecutorHandle handle, typename S::Point expected_key, ByteArray<32> chain_code, std::uint16_t threshold);

// As keygen_without_share, on `dkg`: the child FROST_KEYGEN_LABEL of the handle, opened by the caller
// beforehand (a caller that registers every sub-session of its run up front).
template <class S>
boost::asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> keygen_without_share_in(
    ExecutorHandle dkg, typename S::Point expected_key, ByteArray<32> chain_code, std::uint16_t threshold);

// The finish of a run that must keep the old share's group key (and, for Ed25519, its chain code).
template <class S>
Result<typename S::KeyShare, FrostReshareError<S>> dkg_finish_same_key(const typename S::KeyShare& old_share,
                                                                       DkgRound2Secret<S> secret,
                                                                       std::vector<DkgRound2Share> shares);

// The party with a share: deals λ·share over `participants` with the new threshold.
template <class S>
boost::asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> reshare_with_share(
    ExecutorHandle handle, typename S::KeyShare old_share, std::vector<PartyId> participants,
    std::uint16_t new_threshold);

// As reshare_with_share, on `dkg` opened by the caller beforehand.
template <class S>
boost::asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> reshare_with_share_in(
    ExecutorHandle dkg, typename S::KeyShare old_share, std::vector<PartyId> participants,
    std::uint16_t new_threshold);

// A refresh of the key by every party of the handle: each deals its Lagrange-weighted share again with the
// same threshold, one level below the handle in FROST_REFRESH_LABEL.
inline constexpr std::string_view FROST_REFRESH_LABEL = "reshare";
template <class S>
boost::asio::awaitable<Result<typename S::KeyShare, FrostReshareError<S>>> refresh_share(ExecutorHandle handle,
                                                                                         typename S::KeyShare share) {
  ExecutorHandle reshare = derive_sub_executor(handle, UcLabel::text(FROST_REFRESH_LABEL));
  std::vector<PartyId> participants = reshare.parties();
  const std::uint16_t t = share.threshold.value();
  auto refreshed = co_await reshare_with_share<S>(std::move(reshare), std::move(share), std::move(participants), t);
  co_return refreshed;
}

// The per-group names.
inline auto frost_execute_keygen(ExecutorHandle h, Ed25519Scalar a0, std::uint16_t t) {
  return execute_keygen<Ed25519Suite>(std::move(h), std::move(a0), t);
}
inline auto frost_sr25519_execute_keygen(ExecutorHandle h, Ed25519Scalar a0, std::uint16_t t) {
  return execute_keygen<RistrettoSuite>(std::move(h), std::move(a0), t);
}
inline auto frost_ed25519_keygen(ExecutorHandle h, std::uint16_t t) { return fresh_keygen<Ed25519Suite>(std::move(h), t); }
inline auto frost_sr25519_keygen(ExecutorHandle h, std::uint16_t t) {
  return fresh_keygen<RistrettoSuite>(std::move(h), t);
}
boost::asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> frost_keygen_2rounds(
    ExecutorHandle h, ByteArray<32> expected_key, ByteArray<32> chain_code, std::uint16_t t);
// The same on `dkg`, the child FROST_KEYGEN_LABEL of the handle, opened by the caller beforehand.
boost::asio::awaitable<Result<FrostEd25519KeyShare, FrostReshareError<Ed25519Suite>>> frost_keygen_2rounds_in(
    ExecutorHandle dkg, ByteArray<32> expected_key, ByteArray<32> chain_code, std::uint16_t t);
inline auto frost_sr25519_keygen_2rounds(ExecutorHandle h, RistrettoPoint expected_key, std::uint16_t t) {
  return keygen_without_share<RistrettoSuite>(std::move(h), expected_key, ByteArray<32>{}, t);
}
inline auto frost_dkg_finish_same_key(const FrostEd25519KeyShare& old, DkgRound2Secret<Ed25519Suite> s,
                                      std::vector<DkgRound2Share> shares) {
  return dkg_finish_same_key<Ed25519Suite>(old, std::move(s), std::move(shares));
}
inline auto frost_sr25519_dkg_finish_same_key(const FrostSr25519KeyShare& old, DkgRound2Secret<RistrettoSuite> s,
                                              std::vector<DkgRound2Share> shares) {
  return dkg_finish_same_key<RistrettoSuite>(old, std::move(s), std::move(shares));
}
inline auto frost_reshare_with_share(ExecutorHandle h, FrostEd25519KeyShare old, std::vector<PartyId> p,
                                     std::uint16_t t) {
  return reshare_with_share<Ed25519Suite>(std::move(h), std::move(old), std::move(p), t);
}
inline auto frost_reshare_with_share_in(ExecutorHandle dkg, FrostEd25519KeyShare old, std::vector<PartyId> p,
                                        std::uint16_t t) {
  return reshare_with_share_in<Ed25519Suite>(std::move(dkg), std::move(old), std::move(p), t);
}
inline auto frost_sr25519_reshare_with_share(ExecutorHandle h, FrostSr25519KeyShare old, std::vector<PartyId> p,
                                             std::uint16_t t) {
  return reshare_with_share<RistrettoSuite>(std::move(h), std::move(old), std::move(p), t);
}

}  // namespace keldo
