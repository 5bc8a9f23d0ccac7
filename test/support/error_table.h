#pragma once
// The error catalogue's tests: a table of errors, each with the display text and the diagnostic rendering it
// must show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/error_object.h"
#include "core/errors/manager_error.h"

namespace keldo::test {

inline const ManagerError CLOSED{ManagerError::Kind::ManagerChannelClosed};
inline const std::string INCOMPATIBLE =
    "Incompatible secret shares, provided secret shares are not of the same public key, all provided secret "
    "shares must be from the same keygen operation (be shares of the same public key).";

struct ErrorTextCase {
  ErrorObject error;
  std::string display;
  std::string debug;
};

inline void check_table(const std::vector<ErrorTextCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(cases[i].error.display(), cases[i].display);
    EXPECT_EQ(cases[i].error.debug(), cases[i].debug);
  }
}

}  // namespace keldo::test
