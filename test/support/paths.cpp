/*
 * Returns paths fixed at compile time; source_path joins with one slash and checks nothing exists.
 */
#include "test/support/paths.h"

namespace keldo::test {

const char* source_dir() { return KELDO_SOURCE_DIR; }

std::string source_path(std::string_view relative) { return std::string(KELDO_SOURCE_DIR) + "/" + std::string(relative); }

const char* vectors_dir() { return KELDO_VECTORS_DIR; }

}  // namespace keldo::test
