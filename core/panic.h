#pragma once
// The one internal-failure exception. A broken invariant throws it; the task that owns the work catches it
// where the task ends and reports it as that task's join error. Nothing a peer or a caller sends may reach it.

#include <stdexcept>
#include <string>

namespace keldo {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

}  // namespace keldo
