#pragma once
// The start of every test of data-independent timing. On 64-bit Arm the tests must run: the Arm stage runs
// them under qemu with a processor that has the bit, and under CI=true an Arm machine without it fails them
// instead of skipping, so that no stage passes having run none. Other machines (x86-64) have no bit: the tests
// are skipped, saying so.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#include "core/dit.h"

namespace keldo::test {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace keldo::test

#if defined(__aarch64__)
#define KELDO_REQUIRE_DIT()                                                                                    \
  do {                                                                                                         \
    if (!::keldo::dit::available()) {                                                                          \
      if (::keldo::test::under_ci()) {                                                                         \
        FAIL() << "CI=true and this Arm machine has no data-independent timing bit (QEMU_CPU must name a "     \
                  "processor with DIT): the test cannot run";                                                 \
      }                                                                                                        \
      GTEST_SKIP() << "no data-independent timing bit on this machine";                                        \
    }                                                                                                          \
  } while (false)
#else
#define KELDO_REQUIRE_DIT() \
  GTEST_SKIP() << "no data-independent timing bit off 64-bit Arm: the test runs in the Arm stage"
#endif
