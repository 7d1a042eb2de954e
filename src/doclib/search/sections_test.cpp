/*
 * Checks that plainText drops markup as the test cases show, and that splitSections cuts at every
 * heading, builds heading paths and keeps the outline's ids.
 */
#include "doclib/search/sections.h"

#include <gtest/gtest.h>

namespace doclib::search {
namespace {

TEST(SearchSections, PlainTextDropsMarkup) {
  struct Case {
    std::string markdown, text;
  } cases[] = {
      {"Use **bold** and `code` and *em*.", "Use bold and code and em."},
      {"See [the guide](https://x.example/a) and ![a chip](chip.png).", "See the guide and a chip."},
      {"> quoted\n- item one\n* item two\n12. numbered\n", "quoted item one item two numbered"},
      {"| Key | Value |\n|---|---|\n| a | b |\n", "Key Value --- --- a b"},
      {"```sh\nmake   test\n```\nafter", "make test after"},
      {"   \n\n\t", ""},
  };
  // In the table case the separator row keeps "--- ---": the line starts with '|', so no bullet is
  // stripped, and only the bars become spaces.
  for (const Case& c : cases) EXPECT_EQ(plainText(c.markdown), c.text) << c.markdown;
}

TEST(SearchSections, SplitsAtEveryHeadingWithOutlineIds) {
  std::vector<SearchSection> s = splitSections(
      "Intro words.\n"
      "# Guide\n\nOverview.\n"
      "## Setup\n"
      "### Wi-Fi\n\nJoin the network.\n"
      "```\n# not a heading\n```\n"
      "## Setup\n\nAgain.\n");
  // Five headings give four sections: the first "Setup" goes straight into "Wi-Fi" and has no text
  // of its own.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].section_id, "");
  EXPECT_EQ(s[0].text, "Intro words.");
  EXPECT_EQ(s[1].section_id, "guide");
  EXPECT_EQ(s[1].text, "Overview.");
  // "Setup" holds no text of its own: it is found through its subsection.
  EXPECT_EQ(s[2].section_id, "wi-fi");
  EXPECT_EQ(s[2].title, "Wi-Fi");
  EXPECT_EQ(s[2].headings, "Setup / Wi-Fi");
  // The fenced "# not a heading" is neither a heading nor stripped of its '#', because inside a
  // fence only inline markup goes.
  EXPECT_EQ(s[2].text, "Join the network. # not a heading");
  // When the second "Setup" arrives, both the first "Setup" and "Wi-Fi" are popped; only the
  // level-1 "Guide" stays open, and it is left out of the path.
  EXPECT_EQ(s[3].section_id, "setup-1");
  EXPECT_EQ(s[3].headings, "Setup");
  EXPECT_GT(s[1].token_estimate, s[3].token_estimate);  // a section's estimate covers its subsections
}

}  // namespace
}  // namespace doclib::search
