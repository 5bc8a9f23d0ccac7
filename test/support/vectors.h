#pragma once
// Published test vectors live in ../shared/vectors beside the checkout; they are read from there, never copied.

#include <optional>
#include <string>

namespace keldo::test {

// The file's contents, or nothing when the folder is absent (a failure under CI=true).
std::optional<std::string> read_vector_file(const std::string& name);

}  // namespace keldo::test

// Skips the current test with a message when the vector file is absent outside CI.
#define KELDO_REQUIRE_VECTORS(var, name)                                          \
  auto var##_opt = ::keldo::test::read_vector_file(name);                         \
  if (!var##_opt) GTEST_SKIP() << "published vectors not found: " << (name);      \
  const std::string& var = *var##_opt
