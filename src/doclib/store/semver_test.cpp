/*
 * Checks CompareSemver against a table of pairs, comparing only the sign of each result. The table
 * covers missing parts, leading zeros, trailing dashes, surrounding blanks and identifiers too
 * long for any integer type.
 */
#include "doclib/store/semver.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

// Folds a result to -1, 0 or 1, since only its sign is defined.
int signOf(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(CompareSemver, OrdersVersions) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"1.0.0", "1.0", 0},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0", "1.0.0-rc.1", 1},
      {"1.0.0-alpha.1", "1.0.0-alpha", 1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-01", "1.0.0-1", 0},
      {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0+a", "1.0.0+b", 0},
      {"1.10.0", "1.9.9", 1},
      {" 2.0.0 ", "2.0.0", 0},
      {"x.1", "0.1", 0},  // a non-numeric part counts as 0
      {"1.0.0-", "1.0.0", 0},  // a trailing dash leaves no identifiers
      {"1.0.0-99999999999999999999999", "1.0.0-99999999999999999999998", 1},
      {"1.1.0", "1.0.0", 1},
      {"1.0.0", "1.1.0", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(signOf(CompareSemver(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace doclib
