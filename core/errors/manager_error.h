#pragma once
// ManagerError: the error of executor-handle operations (sending on a closed command channel, receiving
// after the routing loop ended, too many early messages). One byte.

#include <cstdint>
#include <string>

namespace keldo {

struct ManagerError {
  enum class Kind : std::uint8_t { ManagerChannelClosed, TooManyUnexpectedMessages };
  Kind kind = Kind::ManagerChannelClosed;

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const ManagerError&, const ManagerError&) = default;
};

}  // namespace keldo
