#pragma once
// Under memcheck, each test's start and end written into memcheck's log, with the count of errors memcheck has
// found so far, so that checks/ct_memcheck/ct_memcheck.sh runs an executable's clean tests and its controls in one
// process and still tells which test caused which report. Memcheck prints an error once per stack but counts
// every occurrence: the counts, not the printed reports, say whether a test caused one. Included by
// test/support/constant_time.h, which every executable with ConstantTime tests includes; built only where the
// marks are, and registered only when the executable runs under Valgrind.

#if defined(KELDO_CT_CHECKS) && __has_include(<valgrind/memcheck.h>)

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

namespace keldo::test {

class MemcheckTestMarkers final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    errors_at_start_ = errors();
    VALGRIND_PRINTF("keldo-ct start %s.%s\n", test.test_suite_name(), test.name());
  }

  // "end NAME passed|failed ERRORS MILLISECONDS", ERRORS those found since the test started.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    VALGRIND_PRINTF("keldo-ct end %s.%s %s %u %lld\n", test.test_suite_name(), test.name(),
                    result.Passed() ? "passed" : "failed", errors() - errors_at_start_,
                    static_cast<long long>(result.elapsed_time()));
  }

 private:
  static unsigned errors() { return VALGRIND_COUNT_ERRORS; }

  unsigned errors_at_start_ = 0;
};

// Once per executable, whichever of its files includes this first: an inline variable has one instance.
inline bool register_memcheck_test_markers() {
  if (RUNNING_ON_VALGRIND == 0) return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(new MemcheckTestMarkers);
  return true;
}
inline const bool memcheck_test_markers_registered = register_memcheck_test_markers();

}  // namespace keldo::test

#endif
