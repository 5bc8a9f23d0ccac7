#include "core/errors/protocol_version.h"

#include <array>
#include <string_view>

namespace keldo {
namespace {

// Indexed by the wire byte; byte 1 names no version.
constexpr std::array<std::string_view, 7> NAMES = {"NotSet", "", "v1.0.2", "v1.0.3", "v1.1.0", "v1.2.0", "v1.3.0"};

}  // namespace

std::string ProtocolVersion::text() const {
  if (is_known()) return std::string(NAMES[byte_]);
  return "UnknownVersion(" + std::to_string(byte_) + ")";
}

}  // namespace keldo
