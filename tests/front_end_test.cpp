#include <gtest/gtest.h>

#include "harness/harness.h"

namespace {
using harness::Sandbox;

TEST(FrontEnd, Placeholder) {
  Sandbox sb;
  auto r = sb.run({"--version"});
  EXPECT_EQ(r.code, 0);
}
}  // namespace
