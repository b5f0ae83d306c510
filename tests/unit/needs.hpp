// A case that lacks what it needs (a tool, a package): skipped where it runs
// by hand, failed under CI (CI set, and not empty, 0, false or no), where a
// skip means an install step is missing. The same rule as the test
// programs' exit status 77 in tests/CMakeLists.txt.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace wavwrap_test {

inline bool skips_fail() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value(ci);
  for (const std::string_view no : {"", "0", "false", "False", "no", "No"}) {
    if (value == no) return false;
  }
  return true;
}

}  // namespace wavwrap_test

#define WAVWRAP_SKIP(reason)                                   \
  do {                                                         \
    if (::wavwrap_test::skips_fail()) {                        \
      GTEST_FAIL() << "CI: a skip fails the run: " << reason;  \
    } else {                                                   \
      GTEST_SKIP() << reason;                                  \
    }                                                          \
  } while (false)
