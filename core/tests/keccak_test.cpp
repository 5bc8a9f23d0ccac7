#include "core/keccak.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/vectors.h"

namespace keldo {
namespace {

// The Keccak team's intermediate-values file prints each example as "Input of permutation:" followed by
// 200 hex bytes, then the 25 lanes, every step of every round, and "State after permutation:" followed by
// 200 hex bytes.
struct Example {
  ByteArray<200> input{};
  KeccakLanes input_lanes{};
  ByteArray<200> output{};
};

ByteArray<200> parse_state_line(const std::string& line) {
  std::istringstream in(line);
  ByteArray<200> state{};
  for (auto& byte : state) {
    std::string token;
    in >> token;
    byte = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
  }
  return state;
}

std::vector<Example> parse_examples(const std::string& text) {
  std::vector<Example> examples;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Input of permutation:", 0) == 0) {
      Example ex;
      std::getline(in, line);
      ex.input = parse_state_line(line);
      while (std::getline(in, line) && line.rfind("Same, with lanes as 64-bit words:", 0) != 0) {
      }
      std::size_t lane = 0;
      while (lane < 25 && std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        while (lane < 25 && words >> word) ex.input_lanes[lane++] = std::stoull(word, nullptr, 16);
      }
      examples.push_back(ex);
    } else if (line.rfind("State after permutation:", 0) == 0) {
      std::getline(in, line);
      examples.back().output = parse_state_line(line);
    }
  }
  return examples;
}

TEST(Keccak, PermutationMatchesTheKeccakTeamsAnswers) {
  KELDO_REQUIRE_VECTORS(text, "keccak_f1600_intermediate_values.txt");
  const std::vector<Example> examples = parse_examples(text);
  // The all-zero state, then that result permuted again.
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_EQ(examples[0].input, ByteArray<200>{});
  EXPECT_EQ(examples[1].input, examples[0].output);

  for (const Example& ex : examples) {
    ByteArray<200> state = ex.input;
    keccak_f1600(state);
    EXPECT_EQ(to_hex(state), to_hex(ex.output));

    // The lane form agrees with the byte form: lane i is bytes 8i..8i+7, little-endian.
    KeccakLanes lanes = ex.input_lanes;
    keccak_f1600(lanes);
    ByteArray<200> from_lanes{};
    for (std::size_t i = 0; i < 200; ++i) from_lanes[i] = static_cast<std::uint8_t>(lanes[i / 8] >> (8 * (i % 8)));
    EXPECT_EQ(to_hex(from_lanes), to_hex(ex.output));
  }
}

}  // namespace
}  // namespace keldo
