/*
 * Tests the slug rule and the outline parser. Table-driven cases cover slugs and heading
 * detection. Other tests check id counters for repeated titles, fences hiding headings, exact line
 * and byte ranges of nested sections, front-matter exclusion, href escaping, empty bodies and the
 * section JSON shape. A large hostile input must finish because the scans are linear.
 */
#include "doclib/frontmatter/outline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doclib {
namespace {

struct SlugCase {
  std::string title;
  std::string slug;
};

class SlugCases : public ::testing::TestWithParam<SlugCase> {};

// The title is streamed on failure so that the failing case can be identified.
TEST_P(SlugCases, Slugify) { EXPECT_EQ(SlugifyHeading(GetParam().title), GetParam().slug) << GetParam().title; }

// Among the cases: "x\ty" gives "xy" because a tab is dropped rather than turned into a hyphen,
// "-a-" loses both hyphens, "``x``" and "[[a](b)" trace through the code-span and link
// replacement, and "[](x)" keeps its target text because empty link text does not match.
INSTANTIATE_TEST_SUITE_P(
    Part22, SlugCases,
    ::testing::Values(SlugCase{"Setup", "setup"}, SlugCase{"Hello, World!", "hello-world"},
                      SlugCase{"  Getting   Started  ", "getting-started"}, SlugCase{"!!!", "section"},
                      SlugCase{"", "section"}, SlugCase{"snake_case name", "snakecase-name"},
                      SlugCase{"\xC3\x9C" "ber Stra\xC3\x9F" "e", "\xC3\xBC" "ber-stra\xC3\x9F" "e"},
                      SlugCase{"Use `npm run` and [the docs](http://x/y)", "use-npm-run-and-the-docs"},
                      SlugCase{"a -- b", "a-b"}, SlugCase{"-a-", "a"}, SlugCase{"x\ty", "xy"},
                      SlugCase{"It's done", "its-done"}, SlugCase{"Emoji \xF0\x9F\x98\x80 here", "emoji-here"},
                      SlugCase{"x\xC2\xB2 \xC2\xBD", "x\xC2\xB2-\xC2\xBD"},  // superscript two, one half
                      SlugCase{"Bad \xFF byte", "bad-byte"}, SlugCase{"e\xCC\x81t\xC3\xA9", "et\xC3\xA9"},
                      SlugCase{"``x``", "x"}, SlugCase{"[a]", "a"}, SlugCase{"[](x)", "x"},
                      SlugCase{"[[a](b)", "a"}, SlugCase{"Version 1", "version-1"},
                      SlugCase{"\xCE\xA3\xCE\x97\xCE\x9C", "\xCF\x83\xCE\xB7\xCE\xBC"}));

std::vector<std::string> ids(const MarkdownOutline& o) {
  std::vector<std::string> out;
  for (const auto& s : o.sections) out.push_back(s.section_id);
  return out;
}

TEST(Outline, RepeatedTitlesGetCounters) {
  MarkdownOutline o = ParseMarkdownOutline("## Setup\n## Setup\n## Setup\n# !!\n# ??\n", "");
  EXPECT_EQ(ids(o), (std::vector<std::string>{"setup", "setup-1", "setup-2", "section", "section-1"}));
}

TEST(Outline, CounterTableKeyedByBaseSlug) {
  MarkdownOutline o = ParseMarkdownOutline("# A\n# A 1\n# A\n", "");
  // The third "A" takes counter 1 of base "a", which is the same id as the "A 1" heading.
  EXPECT_EQ(ids(o), (std::vector<std::string>{"a", "a-1", "a-1"}));
}

struct HeadingCase {
  std::string line;
  bool heading;
  int64_t level;
  std::string title;
};

class HeadingCases : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(HeadingCases, Detect) {
  const HeadingCase& c = GetParam();
  // A newline is appended so that each case is a complete line.
  MarkdownOutline o = ParseMarkdownOutline(c.line + "\n", "");
  ASSERT_EQ(o.sections.size(), c.heading ? 1u : 0u) << c.line;
  if (c.heading) {
    EXPECT_EQ(o.sections[0].level, c.level) << c.line;
    EXPECT_EQ(o.sections[0].title, c.title) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Part22, HeadingCases,
    ::testing::Values(HeadingCase{"# Title", true, 1, "Title"}, HeadingCase{"###### Six", true, 6, "Six"},
                      HeadingCase{"####### Seven", false, 0, ""}, HeadingCase{"#NoSpace", false, 0, ""},
                      HeadingCase{" # Indented", false, 0, ""}, HeadingCase{"# C#", true, 1, "C"},
                      HeadingCase{"## Closing ##  ", true, 2, "Closing"}, HeadingCase{"#\tTab", true, 1, "Tab"},
                      HeadingCase{"# #", true, 1, "#"}, HeadingCase{"# ###", true, 1, "#"},
                      HeadingCase{"# a # b #", true, 1, "a # b"}, HeadingCase{"#", false, 0, ""},
                      HeadingCase{"# ", false, 0, ""}, HeadingCase{"#  ", true, 1, ""},
                      HeadingCase{"# `code` and [l](u)", true, 1, "`code` and [l](u)"},
                      HeadingCase{"# Title\r", true, 1, "Title"}));

TEST(Outline, FencesHideHeadings) {
  // The 4-backtick block is not closed by 3 backticks; "~~~" does not close a backtick block; "```
  // trailing" closes; "    ~~~" with four spaces cannot close the "   ~~~" block; "    ```" is no
  // fence, but the later "```" opens a block that hides everything after it.
  const char* text =
      "# One\n"
      "```\n# not\n```\n"
      "## Two\n"
      "````md\n# not\n```\n# still not\n````\n"
      "## Three\n"
      "```\n# not\n~~~\n# not either\n```   trailing\n"
      "## Four\n"
      "   ~~~\n# hidden\n    ~~~\n# hidden too\n~~~~\n"
      "## Five\n"
      "    ```\n# visible (4 spaces is no fence)\n"
      "```\n# unclosed hides the rest\n## Nope\n";
  MarkdownOutline o = ParseMarkdownOutline(text, "");
  EXPECT_EQ(ids(o), (std::vector<std::string>{"one", "two", "three", "four", "five", "visible-4-spaces-is-no-fence"}));
}

TEST(Outline, SectionRangesNestAndEnd) {
  // Lines:  1 "# A", 2 "text", 3 "## B", 4 "### C", 5 "x", 6 "## D", 7 "# E", 8 "tail", 9 ""
  std::string body = "# A\ntext\n## B\n### C\nx\n## D\n# E\ntail\n";
  MarkdownOutline o = ParseMarkdownOutline(body, "");
  ASSERT_EQ(o.sections.size(), 5u);
  struct R {
    int64_t sl, el, sb, eb;
  };
  std::vector<R> want{{1, 6, 0, 27}, {3, 5, 9, 22}, {4, 5, 14, 22}, {6, 6, 22, 27}, {7, 9, 27, 36}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(o.sections[i].start_line, want[i].sl);
    EXPECT_EQ(o.sections[i].end_line, want[i].el);
    EXPECT_EQ(o.sections[i].start_byte, want[i].sb);
    EXPECT_EQ(o.sections[i].end_byte, want[i].eb);
    EXPECT_EQ(o.sections[i].byte_size, want[i].eb - want[i].sb);
    EXPECT_EQ(o.sections[i].token_estimate, (want[i].eb - want[i].sb + 3) / 4);
  }
  EXPECT_EQ(o.total_bytes, 36);
  EXPECT_EQ(o.sections.back().end_byte, o.total_bytes);
}

TEST(Outline, ByteOffsetsCountBytes) {
  MarkdownOutline a = ParseMarkdownOutline("\xC3\xA9\n# H\n", "");
  MarkdownOutline b = ParseMarkdownOutline("e\n# H\n", "");
  ASSERT_EQ(a.sections.size(), 1u);
  // The two-byte character adds one byte to the offset of the line that follows it.
  EXPECT_EQ(a.sections[0].start_byte, b.sections[0].start_byte + 1);
}

TEST(Outline, FrontMatterNotCounted) {
  MarkdownOutline o = ParseMarkdownOutline("---\nid: x\n---\n\n# H\nbody", "");
  ASSERT_EQ(o.sections.size(), 1u);
  EXPECT_EQ(o.sections[0].start_line, 1);
  EXPECT_EQ(o.sections[0].start_byte, 0);
  EXPECT_EQ(o.body, "# H\nbody");
  EXPECT_EQ(o.total_bytes, 8);
  EXPECT_EQ(o.token_estimate, 2);
}

TEST(Outline, Hrefs) {
  // In the doc id, the space, "/", "?", ";" and "," are percent-encoded, while "$&+:=@" stay as
  // they are. The non-ASCII section id is encoded byte by byte.
  MarkdownOutline o = ParseMarkdownOutline("# Hello World\n# \xC3\xA9t\xC3\xA9\n", "my doc/x?$&+:=@;,");
  ASSERT_EQ(o.sections.size(), 2u);
  EXPECT_EQ(o.sections[0].content_href,
            "/api/doc-library/resources/my%20doc%2Fx%3F$&+:=@%3B%2C/content?section=hello-world");
  EXPECT_EQ(o.sections[1].content_href,
            "/api/doc-library/resources/my%20doc%2Fx%3F$&+:=@%3B%2C/content?section=%C3%A9t%C3%A9");
  MarkdownOutline e = ParseMarkdownOutline("# Hello World\n", "");
  EXPECT_EQ(e.sections[0].content_href, "?section=hello-world");
}

TEST(Outline, EmptyAndTinyBodies) {
  MarkdownOutline e = ParseMarkdownOutline("", "");
  EXPECT_TRUE(e.sections.empty());
  EXPECT_EQ(e.total_bytes, 0);
  EXPECT_EQ(e.token_estimate, 0);
  // "hello" has 5 bytes, so its estimate is 2 tokens.
  MarkdownOutline f = ParseMarkdownOutline("hello", "");
  EXPECT_EQ(f.token_estimate, 2);
  EXPECT_TRUE(f.sections.empty());
  EXPECT_EQ(estimateTokens(0), 0);
  EXPECT_EQ(estimateTokens(1), 1);
  EXPECT_EQ(estimateTokens(4), 1);
  EXPECT_EQ(estimateTokens(5), 2);
}

TEST(Outline, HeadingAtLastLineWithoutNewline) {
  MarkdownOutline o = ParseMarkdownOutline("x\n# Last", "");
  ASSERT_EQ(o.sections.size(), 1u);
  EXPECT_EQ(o.sections[0].start_line, 2);
  EXPECT_EQ(o.sections[0].end_line, 2);
  EXPECT_EQ(o.sections[0].end_byte, 8);
}

TEST(Outline, SectionJson) {
  DocOutlineSection s;
  s.section_id = "a";
  s.level = 1;
  s.title = "A";
  s.content_href = "?section=a";
  // Numeric members print even when zero, and cli_cmd is absent while it is empty.
  EXPECT_EQ(json::writeCompact(json::Value(s.toJson())),
            R"({"section_id":"a","level":1,"title":"A","start_line":0,"end_line":0,"start_byte":0,)"
            R"("end_byte":0,"byte_size":0,"token_estimate":0,"content_href":"?section=a"})");
  s.cli_cmd = "dacecli doc read a";
  EXPECT_NE(json::writeCompact(json::Value(s.toJson())).find(R"("cli_cmd":"dacecli doc read a")"), std::string::npos);
}

TEST(OutlineHostile, ManyHeadingsAndLongTitlesStayLinear) {
  std::string text;
  // The levels cycle from 1 to 6, so the stack of open headings is popped repeatedly.
  for (int i = 0; i < 50000; ++i) text += std::string(static_cast<size_t>(1 + i % 6), '#') + " T\n";
  // Long runs of "[" and of backticks exercise the cached link search and the code-span scan. A
  // long hash run followed by spaces exercises the trailing strip in matchHeading. All three lines
  // still match as headings, giving 50003 sections.
  text += "# " + std::string(200000, '[') + "\n";
  text += "# " + std::string(200000, '`') + "x\n";
  text += "# " + std::string(200000, '#') + " " + std::string(200000, ' ') + "\n";
  MarkdownOutline o = ParseMarkdownOutline(text, "d");
  EXPECT_EQ(o.sections.size(), 50003u);
}

}  // namespace
}  // namespace doclib
