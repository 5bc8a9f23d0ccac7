#pragma once
// The error catalogue's tests: a table of errors, each with the display text and the diagnostic rendering it
// must show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/error_object.h"

namespace keldo::test {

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
