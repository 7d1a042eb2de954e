/*
 * Tests two snippet builders: boundSnippet, which strips match marks and cuts a long text to at
 * most kMaxSnippetBytes around the first marked match, with an ellipsis at each cut end, and
 * sentenceSnippet, which widens whole sentences around a byte offset until the next one would
 * exceed a bound.
 */
#include "doclib/search/snippet.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace doclib::search {
namespace {

// Wraps a word in the same open and close marks that boundSnippet strips, so each case can place a
// match where it wants.
std::string marked(std::string_view word) { return std::string(kMatchOpen) + std::string(word) + std::string(kMatchClose); }

TEST(Snippet, ShortSnippetsLoseOnlyTheirMarks) {
  EXPECT_EQ(boundSnippet("A wrong " + marked("baud") + " " + marked("rate") + "."), "A wrong baud rate.");
  EXPECT_EQ(boundSnippet("…plain text…"), "…plain text…");
}

TEST(Snippet, LongSnippetsAreCutAroundTheFirstMatch) {
  const std::string blob(40000, 'Q');
  const std::string han = [] {
    std::string s;
    // Each "中" is three UTF-8 bytes, so this run is 60000 bytes, and a cut that ignored character
    // boundaries would fail the isValid check below.
    for (int i = 0; i < 20000; ++i) s += "中";
    return s;
  }();
  struct Case {
    std::string name, text, mustHold;
  } cases[] = {
      {"match before a blob", "intro " + marked("keyword") + " " + blob + " tail", "intro keyword QQQ"},
      {"match after a blob", blob + " the " + marked("keyword") + " at the end", "the keyword at the end"},
      {"match inside a run", han + marked("说明") + han, "中说明中"},
      {"no match", blob, "QQQ"},
      {"words around", std::string(200, 'w').replace(0, 0, "one two three ") + " " + marked("x") + " " +
                           std::string(300, 'v'), " x "},
  };
  for (const Case& c : cases) {
    std::string s = boundSnippet(c.text);
    EXPECT_LE(s.size(), kMaxSnippetBytes) << c.name;
    EXPECT_GE(s.size(), kMaxSnippetBytes - 40) << c.name;  // the room is used
    EXPECT_TRUE(utf8::isValid(s)) << c.name;
    EXPECT_NE(s.find(c.mustHold), std::string::npos) << c.name << ": " << s;
    EXPECT_EQ(s.find(kMatchOpen), std::string::npos) << c.name;
  }
  // Cut ends say so; an end not cut does not.
  EXPECT_EQ(boundSnippet(marked("keyword") + " " + blob).rfind("keyword ", 0), 0u);
  EXPECT_TRUE(boundSnippet(marked("keyword") + " " + blob).ends_with("…"));
  EXPECT_TRUE(boundSnippet(blob + " " + marked("end")).starts_with("…"));
  EXPECT_TRUE(boundSnippet(blob + " " + marked("end")).ends_with(" end"));
}

TEST(Snippet, SentencesAroundTheMatch) {
  const std::string lead(200, 'a');
  const std::string text = "First one. The daemon listens on a socket! Third here? " + lead + ". Last.";
  const size_t match = text.find("daemon");
  struct Case {
    const char* name;
    size_t max;
    std::string expect;
  } cases[] = {
      {"room for one sentence", 40, "The daemon listens on a socket!"},
      {"then the ones after", 50, "The daemon listens on a socket! Third here?"},
      {"then the ones before", 70, "First one. The daemon listens on a socket! Third here?"},
      {"everything fits", 1000, text},
  };
  // Worked numbers: the match sentence is 31 bytes and fits 40; adding " Third here?" makes 43,
  // which fits 50; adding "First one. " makes 54, which fits 70; the sentence of 200 'a's fits
  // only the bound of 1000.
  for (const Case& c : cases) EXPECT_EQ(sentenceSnippet(text, match, c.max), c.expect) << c.name;
  // A sentence longer than the bound is cut around the match.
  const std::string longOne = lead + " needle " + lead + ".";
  const std::string cut = sentenceSnippet(longOne, longOne.find("needle"), 100);
  EXPECT_LE(cut.size(), 100u);
  EXPECT_NE(cut.find("needle"), std::string::npos);
  // Full-width stops end sentences without a blank.
  const std::string han = "第一句。设备节点在这里。最后";
  // Each Han character and the full-width stop take three bytes, so the kept sentence is 24 bytes,
  // within 26, and the stop ends it although no blank follows.
  EXPECT_EQ(sentenceSnippet(han, han.find("设备"), 26), "设备节点在这里。");
}

}  // namespace
}  // namespace doclib::search
