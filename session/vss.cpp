#include "session/vss.h"

#include <map>

#include "core/panic.h"
#include "core/secret_marking.h"
#include "session/broadcast.h"
#include "session/sub_session.h"

namespace keldo {

namespace asio = boost::asio;

namespace {

// 64 bytes big-endian reduced modulo n: hi·2^256 + lo with 2^256 ≡ 2^256 − n.
Secp256k1Scalar wide_scalar(ExecutorRng& rng) {
  SecretArray<64> wide;
  rng.fill_bytes(wide.bytes());
  SecretArray<32> hi;
  SecretArray<32> lo;
  std::copy(wide.bytes().begin(), wide.bytes().begin() + 32, hi.bytes().begin());
  std::copy(wide.bytes().begin() + 32, wide.bytes().end(), lo.bytes().begin());
  static const Secp256k1Scalar two_256 = *Secp256k1Scalar::from_bytes(
      ByteArray<32>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                    0x45, 0x51, 0x23, 0x19, 0x50, 0xB7, 0x5F, 0xC4, 0x40, 0x2D, 0xA1, 0x73, 0x2F, 0xC9, 0xBE, 0xBF});
  return Secp256k1Scalar::from_bytes_mod_order(hi.bytes()) * two_256 +
         Secp256k1Scalar::from_bytes_mod_order(lo.bytes());
}

Secp256k1Scalar evaluate(const std::vector<Secp256k1Scalar>& coefficients, const Secp256k1Scalar& x) {
  Secp256k1Scalar value;
  for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) value = value * x + *it;
  return value;
}

// x·p for a small x (a party id) by double-and-add in variable time (every value here is public): about 16
// doublings, where a multiplication by a full scalar would take 256.
Secp256k1Point times_small(std::uint16_t x, const Secp256k1Point& p) {
  Secp256k1Point acc;
  for (int bit = 15; bit >= 0; --bit) {
    if (!acc.is_identity()) acc = acc.doubled();
    if ((x >> bit) & 1) acc += p;
  }
  return acc;
}

}  // namespace

Secp256k1Point sum_points(const std::optional<Secp256k1Point>& first, std::span<const Secp256k1Point> points) {
  Secp256k1Point sum = first.value_or(Secp256k1Point::identity());
  for (const auto& p : points) sum += p;
  return sum;
}

asio::awaitable<Result<DealerShare, VssError>> vss_deal(ExecutorHandle& own, const Secp256k1Scalar& secret,
                                                        NumberOfParties threshold) {
  const NumberOfParties n = own.number_of_parties();
  if (n < threshold) co_return fail(VssError::invalid_threshold(threshold));
  std::vector<Secp256k1Scalar> coefficients;
  coefficients.push_back(secret);
  for (std::uint16_t k = 1; k < threshold.value(); ++k) coefficients.push_back(wide_scalar(own.rng()));

  VssCommitments commitments;
  for (const auto& a : coefficients) commitments.push_back(Secp256k1Point::mul_base(a));
  ct::declassify(commitments);  // broadcast below: public by the protocol
  {
    ExecutorHandle broadcast = derive_sub_executor(own, UcLabel::text(VSS_BROADCAST_LABEL));
    if (auto sent = broadcast.broadcast_message(commitments); !sent) {
      co_return fail(VssError::broadcast_error(InfraError::communication(std::move(sent.error()))));
    }
  }
  std::optional<Secp256k1Scalar> own_share;
  for (PartyId j : own.parties()) {
    const Secp256k1Scalar value = evaluate(coefficients, Secp256k1Scalar::from_u64(j.value));
    if (j == own.my_party_id()) {
      own_share = value;
      continue;
    }
    if (auto sent = own.send_message(j, value); !sent) co_return fail(VssError::communication(std::move(sent.error())));
  }
  if (!own_share) panic("We must have generated a share for ourselves!");
  DealerShare out;
  out.constant_commitment = commitments.front();
  out.share = *own_share;
  out.party_id = own.my_party_id();
  out.threshold = threshold;
  out.party_count = n;
  co_return out;
}

namespace vss_detail {

struct Delivery {
  Secp256k1Scalar share;
  VssCommitments commitments;
};

// The dealer's share and its commitments once every other receiver's copy agreed; nothing checked yet.
asio::awaitable<Result<Delivery, VssError>> receive_delivery(ExecutorHandle& dealer, ExecutorHandle& broadcast,
                                                            PartyId dealer_id, NumberOfParties threshold) {
  if (dealer.number_of_parties() < threshold) co_return fail(VssError::invalid_threshold(threshold));
  auto share = co_await receive_one_from<Secp256k1Scalar>(dealer, dealer_id);
  if (!share) co_return fail(VssError::communication(std::move(share.error())));
  auto commitments = co_await echo_broadcast_from<VssCommitments>(broadcast, dealer_id);
  if (!commitments) co_return fail(VssError::broadcast_error(std::move(commitments.error())));
  Delivery out;
  out.share = *share;
  out.commitments = std::move(*commitments);
  co_return out;
}

// s·G on the dealer's polynomial at the own id, the polynomial being of exactly t coefficients.
Result<DealerShare, VssError> check_delivery(const Delivery& d, PartyId own_id, NumberOfParties n,
                                             NumberOfParties threshold) {
  // A polynomial of another degree would let a dealer hand out shares of a different threshold.
  if (d.commitments.size() != threshold.value()) return fail(VssError::share_not_on_broadcast_polynomial());
  Secp256k1Point expected;
  for (auto it = d.commitments.rbegin(); it != d.commitments.rend(); ++it) {
    expected = times_small(own_id.value, expected) + *it;
  }
  // s·G is what the commitments give every party for this one: public, and compared in the open.
  if (ct::revealed(Secp256k1Point::mul_base(d.share)) != expected) {
    return fail(VssError::share_not_on_broadcast_polynomial());
  }
  DealerShare out;
  out.constant_commitment = d.commitments.front();
  out.share = d.share;
  out.party_id = own_id;
  out.threshold = threshold;
  out.party_count = n;
  return out;
}

}  // namespace vss_detail

asio::awaitable<Result<DealerShare, VssError>> vss_receive_from(ExecutorHandle& dealer, PartyId dealer_id,
                                                                NumberOfParties threshold) {
  ExecutorHandle broadcast = derive_sub_executor(dealer, UcLabel::text(VSS_BROADCAST_LABEL));
  auto delivery = co_await vss_detail::receive_delivery(dealer, broadcast, dealer_id, threshold);
  if (!delivery) co_return fail(std::move(delivery.error()));
  co_return vss_detail::check_delivery(*delivery, dealer.my_party_id(), dealer.number_of_parties(), threshold);
}

VssSessions open_vss_sessions(ExecutorHandle handle) {
  const PartyId own_id = handle.my_party_id();
  ExecutorHandle own = derive_sub_executor(handle, UcLabel::text(VSS_DEALER_LABEL, own_id.value));
  ExecutorHandle metadata = derive_sub_executor(handle, UcLabel::text(VSS_METADATA_LABEL));
  std::vector<VssSessions::Dealer> dealers;
  dealers.reserve(handle.parties().size());
  for (PartyId d : handle.parties()) {
    if (d == own_id) continue;
    ExecutorHandle v = derive_sub_executor(handle, UcLabel::text(VSS_DEALER_LABEL, d.value));
    ExecutorHandle b = derive_sub_executor(v, UcLabel::text(VSS_BROADCAST_LABEL));
    dealers.push_back(VssSessions::Dealer{d, std::move(v), std::move(b)});
  }
  return VssSessions{std::move(handle), std::move(own), std::move(metadata), std::move(dealers)};
}

asio::awaitable<Result<PreimageShare, VssRoundError>> vss_share_round(ExecutorHandle handle,
                                                                      std::optional<Secp256k1Point> metadata,
                                                                      Secp256k1Scalar secret,
                                                                      NumberOfParties threshold) {
  // Every sub-session of the round is registered before anything is sent.
  co_return co_await vss_share_round(open_vss_sessions(std::move(handle)), std::move(metadata), std::move(secret),
                                     threshold);
}

asio::awaitable<Result<PreimageShare, VssRoundError>> vss_share_round(VssSessions sessions,
                                                                      std::optional<Secp256k1Point> metadata,
                                                                      Secp256k1Scalar secret,
                                                                      NumberOfParties threshold) {
  const PartyId own_id = sessions.handle.my_party_id();
  ExecutorHandle own = std::move(sessions.own);
  ExecutorHandle metadata_handle = std::move(sessions.metadata);
  std::vector<VssSessions::Dealer>& dealers = sessions.dealers;

  // Every party deals (sending only), exchanges the metadata, then takes the dealers in ascending id order;
  // each echo waits only for parties that reach the same dealer, so the order cannot deadlock. While it
  // waits on one dealer, a later dealer's share, commitments and n − 2 copies stay in that dealer's
  // sub-sessions, whose channels hold 2n messages (executor_limits).
  auto dealt = co_await vss_deal(own, secret, threshold);
  if (!dealt) co_return fail(VssRoundError::vss_error(std::move(dealt.error())));
  auto announced = co_await broadcast_everyone(std::move(metadata_handle), metadata);
  if (!announced) {
    co_return fail(VssRoundError::vss_error(VssError::broadcast_error(std::move(announced.error()))));
  }
  // Every delivery is taken (and every echo forwarded) before any is judged, so that a refusal here does not
  // leave the other parties waiting for this party's copies.
  std::vector<vss_detail::Delivery> deliveries;
  for (auto& dealer : dealers) {
    auto d = co_await vss_detail::receive_delivery(dealer.shares, dealer.broadcast, dealer.id, threshold);
    if (!d) co_return fail(VssRoundError::vss_error(std::move(d.error())));
    deliveries.push_back(std::move(*d));
  }
  std::vector<DealerShare> received;
  for (const auto& d : deliveries) {
    auto r = vss_detail::check_delivery(d, own_id, dealt->party_count, threshold);
    if (!r) co_return fail(VssRoundError::vss_error(std::move(r.error())));
    received.push_back(std::move(*r));
  }

  std::optional<Secp256k1Point> agreed;
  for (const auto& [id, point] : *announced) {
    if (!point) continue;
    if (agreed && !(*agreed == *point)) co_return fail(VssRoundError::missing_or_incorrect_metadata());
    agreed = *point;
  }
  if (!agreed) co_return fail(VssRoundError::missing_or_incorrect_metadata());
  std::vector<Secp256k1Point> constants;
  for (const auto& r : received) constants.push_back(r.constant_commitment);
  if (!(sum_points(dealt->constant_commitment, constants) == *agreed)) {
    co_return fail(VssRoundError::received_inconsistent_shares());
  }
  Secp256k1Scalar sum = dealt->share;
  for (const auto& r : received) sum += r.share;
  PreimageShare out;
  out.secret_share = sum;
  out.party_id = own_id;
  out.threshold = threshold;
  out.party_count = dealt->party_count;
  out.public_point = *agreed;
  co_return out;
}

}  // namespace keldo
