/*
 * Reads a vector file whole from under vectors_dir(), in binary mode so that its bytes arrive
 * unchanged on every platform.
 */
#include "test/support/vectors.h"
#include "test/support/paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace keldo::test {

std::optional<std::string> read_vector_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(vectors_dir()) / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace keldo::test
