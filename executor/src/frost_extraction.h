#pragma once
// Full-key extraction of the FROST families (Ed25519, sr25519), written once over the key share's group:
//   - online: every holder but the recipient sends its Lagrange-weighted share to the recipient in one 36-byte
//     part; the recipient adds its own and checks the sum against the group key;
//   - offline: one caller's shares are interpolated at zero over all their party ids and checked against the
//     group key.
// The group enters only through the key share type: its group_public_key (a point with mul_base), its
// signing_share (an Ed25519Scalar: both groups share the order ℓ) and, where it has one, its chain_code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/compact_encoding.h"
#include "core/secret_marking.h"
#include "core/ed25519.h"
#include "core/errors/executor_error.h"
#include "core/errors/frost_errors.h"
#include "core/errors/protocol_error.h"
#include "core/party.h"
#include "core/result.h"
#include "executor/src/operation_frame.h"
#include "frost/extraction.h"
#include "session/collect_round.h"
#include "session/executor_handle.h"
#include "session/lagrange.h"

namespace keldo::runner {

// The part a holder sends to the recipient: its id, the recipient's id and its weighted share (36 bytes).
struct ExtractedSharePart {
  PartyId sender{1};
  PartyId recipient{1};
  Ed25519Scalar weighted_share;
  KELDO_FIELDS(sender, recipient, weighted_share)
};

using FrostExtractProtocolError = ProtocolError<FrostExtractError>;

// "Executor Failed: `Invalid amount of secret shares for recovery, must provide at least {} secret shares,
// found: {}`": the extraction needs exactly t holders in the room.
inline ExecutorError frost_participant_count_error(NumberOfParties t, std::size_t found) {
  return executor_failed(FrostExtractProtocolError(FrostExtractError::invalid_amount_of_secret_shares_for_recovery(t, found)));
}

// The exchange on the extraction sub-session, whose parties are exactly the t holders, the recipient among
// them. `combine(share, own weighted share, parts)` is the group's check-and-sum, returning the Key or a
// FrostExtractError; it must be a plain function or a capture-free lambda, since the exchange outlives the
// call. Every failure is "Executor Failed: `{}`" around the extraction error's text.
template <class Key, class KeyShare, class Combine>
boost::asio::awaitable<Result<std::optional<Key>, ExecutorError>> exchange_extracted_parts(ExecutorHandle extraction,
                                                                                         KeyShare share,
                                                                                         PartyId recipient,
                                                                                         Combine combine) {
  Ed25519Scalar weighted = lagrange_coefficient_ed25519(share.party_id, extraction.parties());
  weighted *= share.signing_share;
  ct::secret(weighted, "a Lagrange-weighted share");
  if (share.party_id != recipient) {
    const ExtractedSharePart part{share.party_id, recipient, weighted};
    if (auto sent = extraction.send_message(recipient, part); !sent) {
      co_return fail(executor_failed(FrostExtractProtocolError::communication(std::move(sent.error()))));
    }
    co_return std::nullopt;
  }
  auto received = co_await collect_round<ExtractedSharePart>(
      extraction,
      [](ErrorObject e) { return executor_failed(FrostExtractProtocolError::communication(std::move(e))); },
      sender_named_in(&ExtractedSharePart::sender, [](PartyId from) {
        return executor_failed(FrostExtractProtocolError::received_malicious_data(from));
      }));
  if (!received) co_return fail(std::move(received.error()));
  std::vector<ExtractedPart> parts;
  parts.reserve(received->size());
  for (const auto& part : *received) {
    ct::secret(part.value.weighted_share, "a decrypted extraction message's share");
    parts.push_back(ExtractedPart{part.from, part.value.weighted_share});
  }
  auto key = combine(share, weighted, std::move(parts));
  if (!key) co_return fail(executor_failed(FrostExtractProtocolError(std::move(key.error()))));
  co_return std::move(*key);
}

// The secret field of a share: a FROST share's signing share, a secp256k1 share's secret share.
template <class KeyShare>
auto& secret_field_of(KeyShare& share) {
  if constexpr (requires { share.signing_share; }) {
    return share.signing_share;
  } else {
    return share.secret_share;
  }
}

// Whether two shares are equal in every field. The secret fields are compared in constant time and joined
// with the public fields' verdict without a branch; only the whole verdict, a refusal of the caller's input,
// is public.
template <class KeyShare>
bool equal_shares(const KeyShare& a, const KeyShare& b) {
  KeyShare a_public = a;
  KeyShare b_public = b;
  secret_field_of(a_public) = {};
  secret_field_of(b_public) = {};
  const bool same_secret = secret_field_of(a) == secret_field_of(b);
  const bool same_public = a_public == b_public;
  return ct::revealed(static_cast<std::uint8_t>(same_public & same_secret)) != 0;
}

// "Duplicate secret shares, some of the secret shares provided are the same share." when two shares are equal
// in every field. Two different shares with one party id pass: the interpolation that follows refuses them.
template <class KeyShare>
Result<void, ExecutorError> refuse_equal_shares(const std::vector<KeyShare>& shares) {
  for (std::size_t i = 0; i < shares.size(); ++i) {
    for (std::size_t j = i + 1; j < shares.size(); ++j) {
      if (equal_shares(shares[i], shares[j])) {
        return fail(ExecutorError(ExecutorErrorKind::of(ExecutorErrorKind::Tag::DuplicateSecretShares)));
      }
    }
  }
  return {};
}

// The secret of shares that one caller holds, and the share whose group key (and chain code) it opens: the
// first one given. Checks, in order:
//   - two shares equal in every field: "Duplicate secret shares, some of the secret shares provided are the
//     same share.";
//   - fewer shares than the first one's t (none at all counts as t = 1): "Invalid amount of secret shares for
//     recovery, must provide at least {} secret shares, found: {}";
//   - a share of another group key or chain code: IncompatibleSecretShares;
//   - an interpolation over all the shares that does not open the group key (shares of different
//     polynomials, or two different shares with one party id): "The private key is invalid".
// The last three are "Executor Failed: `{}`" around the extraction error's text.
template <class KeyShare>
Result<Ed25519Scalar, ExecutorError> reconstruct_frost_secret(const std::vector<KeyShare>& shares) {
  if (auto distinct = refuse_equal_shares(shares); !distinct) return fail(std::move(distinct.error()));
  const NumberOfParties t = shares.empty() ? NumberOfParties::try_from(1).value() : shares.front().threshold;
  if (shares.size() < t.value()) {
    return fail(executor_failed(FrostExtractError::invalid_amount_of_secret_shares_for_recovery(t, shares.size())));
  }
  const KeyShare& reference = shares.front();
  for (const KeyShare& share : shares) {
    bool compatible = share.group_public_key == reference.group_public_key;
    if constexpr (requires { share.chain_code; }) compatible = compatible && share.chain_code == reference.chain_code;
    if (!compatible) {
      return fail(executor_failed(FrostExtractError::of(FrostExtractError::Kind::IncompatibleSecretShares)));
    }
  }
  // λ_i = Π x_j·(x_j − x_i)⁻¹ over the shares whose id differs from i's: a repeated id leaves the sum off the
  // key, and the check below refuses it.
  Ed25519Scalar secret = Ed25519Scalar::zero();
  for (const KeyShare& share : shares) {
    const Ed25519Scalar x_i = Ed25519Scalar::from_u64(share.party_id.value);
    Ed25519Scalar numerator = Ed25519Scalar::one();
    Ed25519Scalar denominator = Ed25519Scalar::one();
    for (const KeyShare& other : shares) {
      if (other.party_id == share.party_id) continue;
      const Ed25519Scalar x_j = Ed25519Scalar::from_u64(other.party_id.value);
      numerator *= x_j;
      denominator *= x_j - x_i;
    }
    auto inverse = denominator.invert();
    if (!inverse) panic("distinct party ids below the group order give a non-zero denominator");
    secret += numerator * *inverse * share.signing_share;
  }
  using Point = std::remove_cvref_t<decltype(reference.group_public_key)>;
  // The rebuilt key's public key is a public key: compared in the open.
  if (ct::revealed(Point::mul_base(secret)) != reference.group_public_key) {
    return fail(executor_failed(FrostExtractError::of(FrostExtractError::Kind::ReceivedInvalidPrivateKey)));
  }
  return secret;
}

}  // namespace keldo::runner
