#include "core/active_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace core {
namespace {

// The project directory moves where the active-project filter reads the
// project manifest, whatever the caller's working directory.
TEST(AutoContext, TheProjectDirectoryScopesTheFilter) {
  char pattern[] = "/tmp/dace-core-project-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    std::FILE* f = std::fopen((dir + "/nuv-deploy.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"default_target_profile":"board-from-project","targets":[{"id":"a","lang":"zig"}]})", f);
    std::fclose(f);
  }
  AutoContext context = resolveAutoContext({}, {}, dir);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(context.board, "board-from-project");
  EXPECT_EQ(context.persona, "kelp-arm");
  EXPECT_EQ(json::writeCompact(json::stringArray(context.stacks)), R"(["zig"])");
}

}  // namespace
}  // namespace core
