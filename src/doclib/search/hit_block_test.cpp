/*
 * Checks hit_block.h through tables of Markdown with the blocks or reads they must give. Blocks
 * are compared as text, located blocks as the text at the cursor, and budgets as the text a read
 * with them returns. That read is cut the way a reader's is, by sliceUtf8CleanBoundary after
 * clampBudget, so a budget passes only if the read really ends where a block ends.
 */
#include "doclib/search/hit_block.h"

#include <gtest/gtest.h>

#include "doclib/disclosure/cursor.h"
#include "doclib/disclosure/slice.h"

namespace doclib::search {
namespace {

// Turns each block's [begin, end) back into its bytes, so that cases read as Markdown rather than
// offsets.
std::vector<std::string> blockTexts(std::string_view md) {
  std::vector<std::string> out;
  for (const TextBlock& b : splitBlocks(md)) out.emplace_back(md.substr(b.begin, b.end - b.begin));
  return out;
}

TEST(HitBlock, SplitsParagraphsItemsTablesAndCode) {
  struct Case {
    const char* name;
    std::string md;
    std::vector<std::string> blocks;
  } cases[] = {
      {"paragraphs", "One line\nand more.\n\n\nTwo.\n", {"One line\nand more.\n", "Two.\n"}},
      {"list items, nested too",
       "- first\n  goes on\n- second\n  - inner\n\n1. numbered\n",
       {"- first\n  goes on\n", "- second\n", "  - inner\n", "1. numbered\n"}},
      {"a table is one block", "| a | b |\n|---|---|\n| 1 | 2 |\nAfter.\n", {"| a | b |\n|---|---|\n| 1 | 2 |\nAfter.\n"}},
      {"code keeps its blank lines and marks",
       "Text:\n```sh\n# not a heading\n\n- not an item\n```\nafter\n",
       {"Text:\n", "```sh\n# not a heading\n\n- not an item\n```\n", "after\n"}},
      {"unclosed fence runs to the end", "~~~\ncode\n\nmore", {"~~~\ncode\n\nmore"}},
      {"heading alone", "## Sub\nText\n", {"## Sub\n", "Text\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(blockTexts(c.md), c.blocks) << c.name;
}

std::vector<SearchTerm> terms(std::string_view q) { return parseSearchQuery(q); }

// Treats the whole target as the section's own text; "(none)" stands for no block holding any
// term.
std::string located(std::string_view target, std::string_view q) {
  auto loc = locateBlock(target, 0, target.size(), terms(q));
  if (!loc) return "(none)";
  return std::string(target.substr(static_cast<size_t>(loc->cursor), static_cast<size_t>(loc->bytes)));
}

TEST(HitBlock, PicksTheBlockWithMostTermsEarliestFirst) {
  const std::string text =
      "The daemon starts.\n\n"
      "- restart policy for containers\n"
      "- the daemon restarts containers\n\n"
      "| flag | restarts |\n|---|---|\n| always | the daemon |\n";
  // The second item holds all three terms ("restarts" stems to "restart"); every other block holds
  // two at most.
  EXPECT_EQ(located(text, "daemon restart containers"), "- the daemon restarts containers\n");
  // Three blocks hold the one term. Only a block holding more distinct terms replaces the best so
  // far, so the earliest stays.
  EXPECT_EQ(located(text, "daemon"), "The daemon starts.\n");
  EXPECT_EQ(located(text, "alw*"), "| flag | restarts |\n|---|---|\n| always | the daemon |\n");
  // The quoted words must follow each other. Only the first item has "restart" directly before
  // "policy".
  EXPECT_EQ(located(text, "\"restart policy\""), "- restart policy for containers\n");
  EXPECT_EQ(located(text, "kernel"), "(none)");
  // Both the query and the block are lower-cased with utf8::toLower, so case is folded beyond
  // ASCII too.
  EXPECT_EQ(located("Sonst nichts.\n\nÜberall gilt: GRÖẞE zählt.\n", "größe"), "Überall gilt: GRÖẞE zählt.\n");
}

TEST(HitBlock, OnlyTheOwnTextIsSearchedButTheBudgetMayRunOn) {
  const std::string target = "## Parent\nIntro.\n\n### Child\nThe answer.\n";
  const size_t own = target.find("### Child");
  // ownBegin 10 skips "## Parent\n". "answer" lies only in the subsection, past ownEnd, so no
  // block is found.
  EXPECT_FALSE(locateBlock(target, 10, own, terms("answer")));
  auto loc = locateBlock(target, 10, own, terms("intro"));
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->cursor, 10);
  EXPECT_EQ(loc->plain, "Intro.");
}

// What a read from the block with its budget returns, as the read cuts it.
std::string readFrom(std::string_view target, const BlockLocation& loc) {
  return std::string(sliceUtf8CleanBoundary(target, loc.cursor, clampBudget(loc.max_bytes)).chunk);
}

TEST(HitBlock, BudgetsReadWholeBlocks) {
  const std::string big(600, 'x');
  const std::string small = "A short needle paragraph.\n";
  const std::string mid(150, 'm');
  // Lines of a wrapped paragraph: the minimum budget would stop inside it.
  std::string wrapped;
  for (int i = 0; i < 12; ++i) wrapped += "wrapped line of prose number " + std::to_string(i) + "\n";
  std::string huge;
  for (int i = 0; i < 400; ++i) huge += "a line of a very long listing\n";
  struct Case {
    const char* name;
    std::string target, expect;
  } cases[] = {
      {"a large block alone", "Lead.\n\nneedle " + big + "\n\nNext.\n", "needle " + big + "\n"},
      {"a small block at the end of the section", "Lead.\n\n" + small, small},
      {"small blocks that fit together", small + "\n" + mid + "\n\n" + big + "\n", small + "\n" + mid + "\n\n"},
      {"one more block when it is not much larger", small + "\n" + wrapped + "\nTail.\n" + big,
       small + "\n" + wrapped},
  };
  for (const Case& c : cases) {
    auto loc = locateBlock(c.target, 0, c.target.size(), terms("needle"));
    ASSERT_TRUE(loc) << c.name;
    EXPECT_EQ(readFrom(c.target, *loc), c.expect) << c.name;
  }
  // A following block far larger than the minimum is not read whole: the
  // read stops at a line break inside it.
  const std::string target = small + "\n" + huge;
  auto loc = locateBlock(target, 0, target.size(), terms("needle"));
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->max_bytes, kMinBudget);
  // The budget is the minimum, so the read returns the needle's paragraph and stops at a line
  // break inside the listing.
  EXPECT_TRUE(readFrom(target, *loc).starts_with(small));
}

}  // namespace
}  // namespace doclib::search
