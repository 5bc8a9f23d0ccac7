/*
 * Gives out SHA-512 states that have already absorbed a ciphersuite string and a suffix, so a
 * hasher copies one and adds only its own input. Each pair of suite index and suffix has an atomic
 * slot, which a caller reads first and fills when it is null, without a lock.
 */
#include "frost/frost_suite.h"

#include <array>
#include <atomic>
#include <memory>

namespace keldo::detail {
namespace {

// In the order of FrostHashSuffix, whose values index this table; reordering either one alone
// changes the hashes.
constexpr std::array<std::string_view, FROST_HASH_SUFFIX_COUNT> SUFFIX_TEXT = {"coeff", "nonce", "PoDL",
                                                                             "msg",   "com",   "rho"};

// Published once and never freed: the states live as long as the process.
std::array<std::array<std::atomic<crypto_hash_sha512_state*>, FROST_HASH_SUFFIX_COUNT>, 2> published{};

}  // namespace

const crypto_hash_sha512_state& frost_prefixed_state(std::size_t suite_index, std::string_view ciphersuite,
                                                     FrostHashSuffix suffix) {
  auto& slot = published.at(suite_index).at(static_cast<std::size_t>(suffix));
  if (auto* ready = slot.load(std::memory_order_acquire)) return *ready;
  auto fresh = std::make_unique<crypto_hash_sha512_state>();
  crypto_hash_sha512_init(fresh.get());
  crypto_hash_sha512_update(fresh.get(), reinterpret_cast<const unsigned char*>(ciphersuite.data()),
                            ciphersuite.size());
  const auto text = SUFFIX_TEXT[static_cast<std::size_t>(suffix)];
  crypto_hash_sha512_update(fresh.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  crypto_hash_sha512_state* expected = nullptr;
  // The release half makes the finished state visible to the acquire loads; on failure the
  // exchange stores the winner's pointer in expected.
  if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *expected;  // another thread published first; ours is discarded
}

}  // namespace keldo::detail
