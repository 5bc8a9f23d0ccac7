#pragma once
// The preprocessing of one two-party-multiplication pair: 128 base OTs turned into a punctured PRF on 64
// blocks of four leaves. Bob knows every leaf seed, Alice three of each block and which one she lacks; the
// OT extension of every later multiplication of the pair expands these seeds.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/signing_errors.h"
#include "core/party.h"
#include "core/result.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::size_t PPRF_BLOCKS = 64;
inline constexpr std::size_t PPRF_LEAVES = 4;
inline constexpr std::size_t PPRF_SETUP_MESSAGE_BYTES = PPRF_BLOCKS * (32 + 64 + 64);
inline constexpr std::string_view PPRF_HASH_CONTEXT = "KELDO PPRF ote-hash V0";
inline constexpr std::string_view MUL_TO_COTE_LABEL = "MUL TO COTE TAG v0.1";
inline constexpr std::string_view COTE_TO_ROTE_LABEL = "COTE TO ROTE";
inline constexpr std::string_view BASE_OT_LABEL = "BASE OT";

using LeafSeeds = std::array<SecretArray<32>, PPRF_LEAVES>;

struct BobPreprocessed {
  std::vector<LeafSeeds> leaf_seeds;  // 64 blocks, leaves 0 to 3
  ByteArray<32> transcript_digest{};
};

struct AlicePprfBlock {
  LeafSeeds leaf_seeds;  // the punctured slot holds zeros
  std::uint8_t punctured_index = 0;
  ~AlicePprfBlock() { secure_wipe(&punctured_index, 1); }
};

struct AlicePreprocessed {
  std::vector<ByteArray<32>> received_pprf_hashes;
  std::vector<ByteArray<32>> computed_pprf_hashes;
  std::vector<AlicePprfBlock> blocks;
  ByteArray<32> transcript_digest{};
};

// A pair's context: its sub-session, its two parties (smaller id first) and the peer.
struct MulPairContext {
  ExecutorHandle handle;
  PartyList pair;
  PartyId peer{};
};

struct PreprocessedMul {
  PartyId peer{};
  std::variant<AlicePreprocessed, BobPreprocessed> state;
};

boost::asio::awaitable<Result<PreprocessedMul, OtError>> bob_preprocess(MulPairContext context);
boost::asio::awaitable<Result<PreprocessedMul, OtError>> alice_preprocess(MulPairContext context);

}  // namespace keldo
