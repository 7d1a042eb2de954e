// A search hit reads from the block that holds its match: the hit's cursor
// read returns that block (a paragraph, a list item, a table, a code block),
// the read's continuations run on to the end of the section with nothing
// skipped or repeated, and the section stays one step away. Search ranks the
// innermost section that holds the words.
#include <map>
#include <sstream>

#include "disclosure_support.h"

namespace {

using harness::Sandbox;
using namespace disclosuretest;

// Filler that no query below asks for, to make each block larger than the
// smallest budget a read takes, so that a read of the block is the block.
std::string filler(const std::string& lead, int words) {
  std::string s = lead;
  for (int i = 0; i < words; ++i) s += i % 9 == 8 ? "\n  lorem" : " lorem";
  return s;
}

const std::string kParagraph = filler("Die Größe des Puffers für Übertragungen wählt man so:", 40) + "\n";
const std::string kItem = filler("- The watchdog timeout resets the board", 40) + "\n";
const std::string kTable = "| Setting | Value |\n|---|---|\n| bitrate | 500k |\n" + filler("| sample | ", 40) + " |\n";
const std::string kCode = "```sh\n" + filler("flashtool --erase-all", 40) + "\n\nflashtool --write image.bin\n```\n";

const std::string kBody = "# Board guide\n\nAn overview of the board and what the guide covers.\n\n"
                          "## Bring-up\n\nThe steps in order.\n\n" + kParagraph + "\n" + kItem + "- another item\n\n" +
                          kTable + "\n" + kCode + "\nClosing words.\n\n"
                          "### Power rails\n\nThe regulator feeds the core rail.\n\n## Later\n\nNothing else.\n";

std::vector<std::string> argsOf(const std::string& cliCmd) {
  std::istringstream in(cliCmd);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  EXPECT_GE(words.size(), 3u);
  EXPECT_EQ(words[1], "doc");
  return {words.begin() + 2, words.end()};
}

// A command's words as its sub-command, document and flags: the order of
// the flags does not matter.
std::map<std::string, std::string> flagsOf(const std::vector<std::string>& args) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i < 2) out[std::string("#").append(std::to_string(i))] = args[i];
    else if (i + 1 < args.size()) out[args[i]] = args[i + 1], ++i;
  }
  return out;
}

int64_t cursorOffset(const std::string& cursor) {
  EXPECT_TRUE(cursor.starts_with("b_")) << cursor;
  return std::stoll(cursor.substr(2));
}

TEST(SearchHitBlock, CursorReadReturnsTheBlockAndContinuesToTheSectionEnd) {
  Sandbox sb;
  addDocument(sb, "hw.board", "title: Board guide\n", kBody);
  const std::string section = runDoc(sb, {"read", "hw.board", "--section", "bring-up"}).getString("content").data();
  struct Case {
    const char* name;
    std::string query, block;
  } cases[] = {
      {"paragraph with multi-byte text", "Puffers Übertragungen", kParagraph},
      {"list item", "watchdog timeout", kItem},
      {"table", "bitrate", kTable},
      {"code block", "flashtool erase", kCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value answer = runDoc(sb, {"search", c.query, "--limit", "1"});
    ASSERT_EQ(arr(answer, "hits").size(), 1u);
    const json::Value& hit = arr(answer, "hits")[0];
    EXPECT_EQ(str(hit, "section_id"), "bring-up");
    const int64_t offset = cursorOffset(str(hit, "block_cursor"));
    EXPECT_EQ(section.substr(static_cast<size_t>(offset), c.block.size()), c.block);
    EXPECT_EQ(num(hit, "block_bytes"), static_cast<int64_t>(c.block.size()));
    EXPECT_EQ(flagsOf(commandFor(str(hit, "href"))), flagsOf(argsOf(str(hit, "cli_cmd"))));

    json::Value read = runDoc(sb, argsOf(str(hit, "cli_cmd")));
    EXPECT_EQ(str(read, "content"), c.block);
    // Following the continuation reads the rest of the section exactly once.
    std::string joined = str(read, "content");
    for (int guard = 0; read.get("continuation") && guard < 50; ++guard) {
      read = runDoc(sb, commandFor(str(at(read, {"continuation", "next"}), "href")));
      ASSERT_TRUE(read.isTrue("ok")) << json::writeCompact(read);
      joined += str(read, "content");
    }
    EXPECT_EQ(joined, section.substr(static_cast<size_t>(offset)));

    // The section-level read stays as the outline gives it.
    json::Value outline = runDoc(sb, {"outline", "hw.board"});
    for (const json::Value& s : arr(outline, "sections")) {
      if (str(s, "section_id") != "bring-up") continue;
      EXPECT_EQ(str(hit, "section_href"), str(s, "content_href"));
      EXPECT_EQ(str(hit, "section_cli_cmd"), str(s, "cli_cmd"));
    }
  }
}

TEST(SearchHitBlock, SnippetIsTheSentenceOfTheMatch) {
  Sandbox sb;
  addDocument(sb, "hw.power", "title: Power\n",
              "# Power\n\n" + filler("Lorem", 60) + ". The board takes 5 V. The regulator feeds the core rail at 0.9 V from the input. "
              "Other rails follow later.\n");
  json::Value answer = runDoc(sb, {"search", "regulator core rail"});
  ASSERT_EQ(arr(answer, "hits").size(), 1u);
  EXPECT_EQ(str(arr(answer, "hits")[0], "snippet"),
            "The board takes 5 V. The regulator feeds the core rail at 0.9 V from the input. Other rails follow later.");
}

// A match in the heading alone has no block to read from: the hit keeps its
// section-level reading and the index's snippet of the section's text.
TEST(SearchHitBlock, AHitWithoutABlockKeepsTheIndexSnippet) {
  Sandbox sb;
  addDocument(sb, "hw.watch", "title: Board notes\n",
              "# Board notes\n\nGeneral notes.\n\n## Watchdog\n\nResets the board after two seconds without a kick.\n");
  json::Value answer = runDoc(sb, {"search", "watchdog"});
  ASSERT_EQ(arr(answer, "hits").size(), 1u);
  const json::Value& hit = arr(answer, "hits")[0];
  EXPECT_EQ(str(hit, "section_id"), "watchdog");
  EXPECT_EQ(hit.get("block_cursor"), nullptr);
  EXPECT_EQ(str(hit, "snippet"), "Resets the board after two seconds without a kick.");
}

// Rows hold a section's own text, up to the next heading of any level: a
// word of a subsection finds the subsection, not the sections around it.
TEST(SearchHitBlock, RanksTheInnermostSectionHoldingTheWords) {
  Sandbox sb;
  addDocument(sb, "hw.board", "title: Board guide\n", kBody);
  struct Case {
    const char* query;
    std::vector<std::string> sections;
  } cases[] = {
      {"regulator", {"power-rails"}},
      {"steps order", {"bring-up"}},
      {"overview covers", {"board-guide"}},
  };
  for (const Case& c : cases) {
    json::Value answer = runDoc(sb, {"search", c.query});
    std::vector<std::string> got;
    for (const json::Value& h : arr(answer, "hits")) got.push_back(str(h, "section_id"));
    EXPECT_EQ(got, c.sections) << c.query;
  }
}

}  // namespace
