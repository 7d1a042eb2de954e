/*
 * Checks stackMatches against a table of name pairs, and that recommendationContextFromJson reads
 * a full record and rejects each wrongly typed member.
 */
#include "doclib/disclosure/recommend.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

TEST(StackMatches, PrefixWithHyphenOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // "react-" matches because a hyphen follows the base even with nothing after it; "go" and
  // "golang" share a prefix but no hyphen.
  const Case cases[] = {
      {"react-native", "react", true}, {"rust", "rust-embedded", true}, {"reactive", "react", false},
      {" Rust ", "rust", true},        {"", "", false},                 {"rust", "", false},
      {"go", "golang", false},         {"react-", "react", true},
  };
  for (const Case& c : cases) EXPECT_EQ(stackMatches(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(RecommendationContextFromJson, ReadsTheRecordAndRejectsWrongTypes) {
  // The null list reads as empty, the installed entry without a version keeps an empty version,
  // and the unknown member is ignored.
  auto ctx = recommendationContextFromJson(*json::parse(R"({
      "persona": "kelp-arm", "project_type": "arm-embedded-app", "board_id": "b", "soc_family": "s",
      "stacks": ["rust"], "modules": null, "detected_hardware": [{"dt_compatible": "x,y"}, {"usb_vid_pid": "1:2"}],
      "installed": [{"doc_id": "a", "version": "1.0.0"}, {"doc_id": "b"}], "include_drafts": true,
      "limit": 1000, "unknown": {"ignored": 1}})"));
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->persona, "kelp-arm");
  EXPECT_EQ(ctx->stacks, std::vector<std::string>{"rust"});
  EXPECT_TRUE(ctx->modules.empty());
  ASSERT_EQ(ctx->detected_hardware.size(), 2u);
  EXPECT_EQ(ctx->detected_hardware[1].usb_vid_pid, "1:2");
  ASSERT_EQ(ctx->installed.size(), 2u);
  EXPECT_EQ(ctx->installed[1].version, "");
  EXPECT_TRUE(ctx->include_drafts);
  EXPECT_EQ(ctx->limit, 1000);

  // Each fails on its own: a non-object top level, wrong member types, a fractional limit, a
  // quoted number, a non-object list entry and a wrongly typed nested member.
  for (const char* bad : {R"([])", R"({"persona": 1})", R"({"stacks": "rust"})", R"({"limit": 1.5})",
                          R"({"limit": "3"})", R"({"include_drafts": "true"})", R"({"installed": [1]})",
                          R"({"detected_hardware": [{"dt_compatible": 5}]})"}) {
    EXPECT_FALSE(recommendationContextFromJson(*json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace doclib
