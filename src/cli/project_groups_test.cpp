/*
 * Checks that targetId prefers a trimmed, non-blank --id, falls back to the trimmed first
 * positional argument, and gives "" when neither has text.
 */
#include <gtest/gtest.h>

#include "cli/project_groups.h"

namespace cli {
namespace {

TEST(TargetRequests, TargetIdFromFlagElsePositional) {
  EXPECT_EQ(targetId(cli::parseFlags({" pos ", "--id", " flag "})), "flag");
  EXPECT_EQ(targetId(cli::parseFlags({" pos ", "--id", " "})), "pos");
  EXPECT_EQ(targetId(cli::parseFlags({"--id="})), "");
  EXPECT_EQ(targetId(cli::parseFlags({})), "");
}

}  // namespace
}  // namespace cli
