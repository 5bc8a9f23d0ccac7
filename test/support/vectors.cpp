#include "test/support/vectors.h"
#include "test/support/paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace keldo::test {

std::optional<std::string> read_vector_file(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(vectors_dir()) / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      ADD_FAILURE() << "published vector file missing under CI: " << path;
    }
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace keldo::test
