#pragma once

// What every test program's main() ends with in place of RUN_ALL_TESTS(). CTest runs each GoogleTest
// suite as one process (cmake/OstrelTestSuites.cmake), and two things only the program itself can
// tell CTest:
// - that every case it ran skipped itself (a helper entry point run on its own, a test that needs
//   root or an encoder): it exits with `skippedExitCode`, which CTest shows as skipped, while a suite
//   with one case passed and the others skipped passes as usual, and any failure stays a failure;
// - that it ran as many cases as the listing CTest made its tests from said the suite holds
//   (OSTREL_EXPECTED_TEST_COUNT), so that a case the suite's filter misses fails instead of going
//   unrun.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace ostrel::test {

inline constexpr int skippedExitCode = 77;
inline constexpr char expectedTestCountVariable[] = "OSTREL_EXPECTED_TEST_COUNT";

inline int runAllTests() {
    // Taken out of the environment before any test runs: tests that start this program again as
    // their helper process run it with a filter of their own, where the count does not hold.
    std::optional<int> expected;
    if (const char* value = std::getenv(expectedTestCountVariable)) {
        expected = std::atoi(value);
        ::unsetenv(expectedTestCountVariable);
    }

    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (expected && run.test_to_run_count() != *expected) {
        std::fprintf(stderr, "Ran %d tests where the suite's listing has %d\n", run.test_to_run_count(), *expected);
        return 1;
    }
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return skippedExitCode;
    return result;
}

} // namespace ostrel::test
