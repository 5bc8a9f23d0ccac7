#pragma once
// The published test vectors, which the repository carries in test/vectors/ (see its README.md).

#include <optional>
#include <string>

#include "test/support/paths.h"

namespace keldo::test {

// The file's contents, or nothing when it cannot be read.
std::optional<std::string> read_vector_file(const std::string& name);

}  // namespace keldo::test

// Reads a vector file into `var`; a file that cannot be read fails the current test and ends it.
#define KELDO_REQUIRE_VECTORS(var, name)                                                                        \
  auto var##_opt = ::keldo::test::read_vector_file(name);                                                       \
  if (!var##_opt) FAIL() << "published vector file missing: " << ::keldo::test::vectors_dir() << "/" << (name); \
  const std::string& var = *var##_opt
