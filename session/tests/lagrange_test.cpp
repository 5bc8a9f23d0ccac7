/*
 * Checks the secp256k1 and Ed25519 Lagrange coefficients at zero by putting them to use: shares
 * f(id) are weighted, summed and compared with f(0). Small id sets with known weights pin the
 * exact values, and random polynomials cover the general case. The sliding window is held against
 * coefficients computed afresh for the same ids, so the direct function serves as its reference.
 */
#include "session/lagrange.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "core/panic.h"

namespace keldo {
namespace {

// For ids 1 and 2 the weights at zero are 2/(2 − 1) = 2 and 1/(1 − 2) = −1, hence 2x and −x.
TEST(Lagrange, TwoOfTwoWeights) {
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  const std::vector<PartyId> ids = {PartyId{1}, PartyId{2}};
  EXPECT_EQ(lagrange_weighted_share(x, PartyId{1}, ids), Secp256k1Scalar::from_u64(2) * x);
  EXPECT_EQ(lagrange_weighted_share(x, PartyId{2}, ids), -x);
  EXPECT_EQ(lagrange_coefficient(PartyId{1}, ids), Secp256k1Scalar::from_u64(2));
  // A party alone has coefficient 1.
  const std::vector<PartyId> alone = {PartyId{7}};
  EXPECT_EQ(lagrange_coefficient(PartyId{7}, alone), Secp256k1Scalar::one());
}

// Any t of the evaluations of a degree t − 1 polynomial give its constant term, in any order.
TEST(Lagrange, InterpolatesTheConstantTerm) {
  const std::vector<Secp256k1Scalar> coefficients = {Secp256k1Scalar::random(), Secp256k1Scalar::random(),
                                                     Secp256k1Scalar::random()};
  // Horner's rule from the highest coefficient down: ((c2)·id + c1)·id + c0.
  const auto f = [&](std::uint16_t id) {
    Secp256k1Scalar y;
    for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) y = y * Secp256k1Scalar::from_u64(id) + *it;
    return y;
  };
  // The last set has four ids for a degree 2 polynomial: more points than needed must still give
  // the constant term. It also holds 65535, the largest 16-bit id.
  for (const std::vector<PartyId>& ids : {std::vector<PartyId>{PartyId{1}, PartyId{2}, PartyId{3}},
                                          std::vector<PartyId>{PartyId{9}, PartyId{2}, PartyId{8000}},
                                          std::vector<PartyId>{PartyId{65535}, PartyId{1}, PartyId{4}, PartyId{5}}}) {
    Secp256k1Scalar sum;
    for (const PartyId id : ids) sum += lagrange_weighted_share(f(id.value), id, ids);
    EXPECT_EQ(sum, coefficients[0]);
  }
}

// Every window's coefficients, moved one id at a time, equal those computed afresh for that window.
TEST(Lagrange, SlidingWindowMatchesEachWindowAfresh) {
  const std::vector<PartyId> ids = {PartyId{1}, PartyId{2}, PartyId{3}, PartyId{5}, PartyId{8},
                                    PartyId{13}, PartyId{21}, PartyId{34}, PartyId{8192}};
  for (std::size_t t = 1; t <= ids.size(); ++t) {
    SlidingLagrangeWindow sliding(ids, t);
    std::size_t start = 0;
    // The window is already in place before the first advance, so the body runs before the call. A
    // false return means no further window fits.
    do {
      const std::span<const PartyId> window(ids.data() + start, t);
      // Compares addresses, not ids: the window is a view into `ids`, which must therefore outlive
      // it.
      ASSERT_EQ(sliding.window().data(), window.data());
      for (std::size_t k = 0; k < t; ++k) {
        EXPECT_EQ(sliding.coefficients()[k], lagrange_coefficient(window[k], window)) << "t " << t << " start " << start;
      }
      ++start;
    } while (sliding.advance());
    // Guards against stopping early: nine ids give nine windows for t = 1 and a single one for t =
    // 9.
    EXPECT_EQ(start, ids.size() - t + 1);
  }
}

// For ids 5 and 2 the weights are −2/3 and 5/3: they sum to 1, which keeps a0, and 5·(−2/3) +
// 2·(5/3) = 0 cancels a1.
TEST(Lagrange, Ed25519CoefficientsInterpolate) {
  const Ed25519Scalar a0 = Ed25519Scalar::random();
  const Ed25519Scalar a1 = Ed25519Scalar::random();
  const std::vector<PartyId> ids = {PartyId{5}, PartyId{2}};
  Ed25519Scalar sum;
  for (const PartyId id : ids) sum += lagrange_coefficient_ed25519(id, ids) * (a0 + a1 * Ed25519Scalar::from_u64(id.value));
  EXPECT_EQ(sum, a0);
  const std::vector<PartyId> alone = {PartyId{3}};
  EXPECT_EQ(lagrange_coefficient_ed25519(PartyId{3}, alone), Ed25519Scalar::one());
}

TEST(Lagrange, Ed25519BrokenPreconditionsStopTheTask) {
  const auto panic_text = [](PartyId own, std::vector<PartyId> ids) -> std::string {
    try {
      (void)lagrange_coefficient_ed25519(own, ids);
    } catch (const Panic& p) {
      return p.what();
    }
    // Returned as ordinary text, so a missing panic shows up as a mismatch in the comparison
    // below.
    return "no panic";
  };
  EXPECT_EQ(panic_text(PartyId{4}, {PartyId{1}, PartyId{2}}),
            "assertion failed: participant_list.contains(&self.party_id)");
  // The repeated id is not the caller's own, so no difference with id 1 is zero; the duplicate
  // must be refused all the same.
  EXPECT_EQ(panic_text(PartyId{1}, {PartyId{1}, PartyId{2}, PartyId{2}}),
            "There shouldn't be duplicates in the coefficients list");
}

}  // namespace
}  // namespace keldo
