#pragma once
// Where the tests find the repository's files. Only test/support knows the checkout's location, so that
// every other object is the same wherever the checkout lies (and a compiler cache can serve it).

#include <string>
#include <string_view>

namespace keldo::test {

// The repository root.
const char* source_dir();
// A path inside the repository, e.g. source_path("test/fixtures/tls/test-only-root-ca.crt").
std::string source_path(std::string_view relative);
// The published vectors' folder, test/vectors in the repository.
const char* vectors_dir();

}  // namespace keldo::test
