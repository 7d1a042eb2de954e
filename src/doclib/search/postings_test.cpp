/*
 * Checks that the postings lists give every row the same score section_rank gives it through FTS5,
 * that they leave to FTS5 only the matches they cannot answer, and that they report damaged
 * tables. Each test builds a Sections fixture: an in-memory database holding the sections FTS5
 * table, the postings tables and the ranking function. Rows go into FTS5 and into a PostingsWriter
 * together, and the writer is flushed before any query. Then ranked() asks FTS5 and listed() asks
 * rankFromPostings, and the two row-and-score vectors must be exactly equal, doubles included.
 */
#include "doclib/search/postings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "doclib/search/cjk.h"
#include "doclib/search/query.h"
#include "doclib/search/rank.h"

namespace doclib::search {
namespace {

using Scores = std::vector<std::pair<int64_t, double>>;

struct Row {
  std::string title, headings, keywords, body;
};

// A sections table as the search declares it, its words' lists, and the
// ranking function, in memory.
class Sections {
 public:
  Sections() {
    sqlite3_open(":memory:", &db_);
    EXPECT_TRUE(registerCjkTokenizer(db_));
    EXPECT_TRUE(registerSectionRank(db_));
    // The tokenize argument spells out kSectionTokenizer and kSectionTokenizerArgs, so the lists
    // and FTS5 cut the same text into the same tokens.
    exec("CREATE VIRTUAL TABLE search_sections USING fts5(doc_title, heading, keywords, body, note UNINDEXED,"
         " tokenize = 'porter cjk_bigram remove_diacritics 2', prefix = '1 2 3')");
    exec(kPostingsSchema);
    // Sets the totals, which starts the lists: without them rankFromPostings answers nothing and a
    // writer cannot flush, as the end of the second test shows.
    EXPECT_TRUE(clearPostings(db_));
  }
  ~Sections() { sqlite3_close(db_); }
  sqlite3* db() { return db_; }

  void exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }

  // The FTS5 row and the writer get the same four ranked texts; the unindexed note column has no
  // part in ranking.
  void add(PostingsWriter& writer, int64_t row, const Row& r) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_,
                       "INSERT INTO search_sections(rowid, doc_title, heading, keywords, body, note)"
                       " VALUES(?1, ?2, ?3, ?4, ?5, 'n')",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, row);
    const std::string* texts[] = {&r.title, &r.headings, &r.keywords, &r.body};
    for (int i = 0; i < 4; ++i) sqlite3_bind_text(s, i + 2, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    EXPECT_TRUE(writer.add(row, RankedText{r.title, r.headings, r.keywords, r.body}));
  }

  void remove(PostingsWriter& writer, int64_t row, const Row& r) {
    exec("DELETE FROM search_sections WHERE rowid = " + std::to_string(row));
    // The writer finds the row by the words of its text, so callers keep every row's text to pass
    // it back here.
    EXPECT_TRUE(writer.remove(row, RankedText{r.title, r.headings, r.keywords, r.body}));
  }

  // Every matching row with section_rank's score, in row order.
  Scores ranked(const std::string& match) {
    Scores out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT rowid, section_rank(search_sections) FROM search_sections"
                            " WHERE search_sections MATCH ?1",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1));
    sqlite3_finalize(s);
    return out;
  }

  // The same from the lists; nothing when they leave the match to FTS5.
  std::optional<Scores> listed(const std::string& match) {
    Scores out;
    std::optional<PostingsResult<void>> done =
        rankFromPostings(db_, matchPhrases(match), [&](int64_t row, double score) { out.emplace_back(row, score); });
    // Nothing here means the match was left to FTS5, which is not the same as an empty list of
    // rows (see the end of the first test).
    if (!done) return std::nullopt;
    EXPECT_TRUE(done->has_value()) << done->error().message;
    return out;
  }

  std::optional<PostingsFailure> failure(const std::string& match) {
    std::optional<PostingsResult<void>> done = rankFromPostings(db_, matchPhrases(match), [](int64_t, double) {});
    // Only a failure is returned: a declined match and a successful one both give nothing.
    if (!done || done->has_value()) return std::nullopt;
    return done->error();
  }

 private:
  sqlite3* db_ = nullptr;
};

// Text of a small vocabulary: common and rare words, case and accents,
// stems and a run of Chinese.
Row randomRow(std::mt19937& random) {
  // Case, accent and stem variants (Kernel/kernels, émmc/EMMC, über/uber) can fold to shared
  // tokens, so several spellings land in one list.
  static const std::vector<std::string> common = {"Kernel", "kernels", "overlay", "configuration", "configure",
                                                  "logs", "log", "boot", "the", "device", "Tree", "a"};
  static const std::vector<std::string> rare = {"émmc", "EMMC", "recovery", "über", "uber", "x86",
                                                "arm64", "2024", "abc", "abd", "中文说明文档", "说明"};
  auto words = [&](int most) {
    std::string out;
    // From 0 to `most` words: for example most = 40 gives a body of 0 to 40 words, so some columns
    // stay empty.
    const int n = static_cast<int>(random() % static_cast<unsigned>(most + 1));
    for (int i = 0; i < n; ++i) {
      // About one word in ten comes from the rare list, so those words have short lists spread
      // over the ids.
      const bool isRare = random() % 10 == 0;
      const auto& list = isRare ? rare : common;
      out += (out.empty() ? "" : " ") + list[random() % list.size()];
    }
    return out;
  };
  return Row{words(3), words(2), words(5), words(40)};
}

// Query texts as agents type them: words, prefixes, repeats, absent words.
const std::vector<std::string> kListedQueries = {
    "kernel",           "kernel overlay",  "configur*",        "a* b* c* k* o* l*", "log logs",
    "emmc recovery",    "uber",            "说明",             "notthere",          "x86 arm64 2024",
    "k* kernel",        "recovery* abc*",  "the kernel boot",  "t*",                "conf* configuration",
    "ém* 说* ab* x8*",  "kernel* abc"};

void expectSame(Sections& t, const std::string& when) {
  for (const std::string& text : kListedQueries) {
    const std::string match = matchExpression(parseSearchQuery(text));
    std::optional<Scores> listed = t.listed(match);
    // Every query in kListedQueries is built only of single words and prefixes, so the lists must
    // answer each one.
    ASSERT_TRUE(listed.has_value()) << text;
    EXPECT_EQ(*listed, t.ranked(match)) << when << ": " << text;
  }
}

TEST(Postings, ScoreEveryRowAsTheRankingFunctionDoesThroughAddsAndRemovals) {
  Sections t;
  std::mt19937 random(7);
  // Index 0 is left unused so that rows[row] holds the text of that row id, since ids start at 1.
  std::vector<Row> rows(1);
  {
    PostingsWriter writer(t.db());
    ASSERT_TRUE(writer.ok());
    for (int64_t row = 1; row <= 3000; ++row) {
      rows.push_back(randomRow(random));
      t.add(writer, row, rows.back());
      // Several passes: each fills the last block of a word before it
      // starts another.
      if (row % 700 == 0) {
        // 3000 rows are written in five flushes (at rows 700, 1400, 2100 and 2800, then the final
        // one), so later passes add to blocks that earlier passes wrote.
        ASSERT_TRUE(writer.flush());
      }
    }
    ASSERT_TRUE(writer.flush());
  }
  expectSame(t, "built");
  {
    PostingsWriter writer(t.db());
    // These rows were all written by the earlier writer, which is what remove requires.
    for (int64_t row : {1, 2, 3, 1500, 2999, 3000}) t.remove(writer, row, rows[row]);
    for (int64_t row = 100; row < 1200; ++row) t.remove(writer, row, rows[row]);
    // The new ids come after every id the lists hold, and in ascending order, as add requires.
    for (int64_t row = 3001; row <= 3400; ++row) {
      rows.push_back(randomRow(random));
      t.add(writer, row, rows.back());
    }
    ASSERT_TRUE(writer.flush());
  }
  expectSame(t, "changed");
  {
    PostingsWriter writer(t.db());
    for (int64_t row = 1; row <= 3400; ++row) {
      // Skips the 1106 rows the second writer already removed (1 to 3, 1500, 2999, 3000 and 100 to
      // 1199), so the other 2294 rows are removed and no row is removed twice.
      if ((row >= 100 && row < 1200) || row <= 3 || row == 1500 || row == 2999 || row == 3000) continue;
      t.remove(writer, row, rows[row]);
    }
    ASSERT_TRUE(writer.flush());
  }
  expectSame(t, "emptied");
  // Emptied lists still answer, with no rows, rather than leaving the match to FTS5.
  EXPECT_EQ(t.listed(matchExpression(parseSearchQuery("kernel"))), Scores{});
}

TEST(Postings, LeaveToFts5OnlyWhatTheyCannotAnswer) {
  Sections t;
  {
    PostingsWriter writer(t.db());
    // "wi-fi" becomes two tokens, and cjk_bigram cuts the Chinese run into several tokens, so the
    // quoted queries below become phrases of several words.
    t.add(writer, 1, Row{"Device tree", "", "", "wi-fi 中文说明文档"});
    ASSERT_TRUE(writer.flush());
  }
  // A phrase of several tokens needs positions.
  for (const char* text : {"\"device tree\"", "wi-fi", "中文说明"})
    EXPECT_EQ(t.listed(matchExpression(parseSearchQuery(text))), std::nullopt) << text;
  // Without quotes these are two single-word phrases, which the lists can answer.
  EXPECT_TRUE(t.listed(matchExpression(parseSearchQuery("device tree"))).has_value());

  // Rows spread thinly over their ids: words are merged, and a prefix
  // with few rows gathers them, neither holding a number for every id (a
  // prefix of three characters or fewer has a list of its own, read as a
  // word's: this one is longer).
  {
    PostingsWriter writer(t.db());
    t.add(writer, 500000, Row{"Device", "Developers", "", "devices for developers, and a tree"});
    ASSERT_TRUE(writer.flush());
  }
  for (const char* text : {"device tree", "devel*", "devel* tree"}) {
    const std::string match = matchExpression(parseSearchQuery(text));
    ASSERT_TRUE(t.listed(match).has_value()) << text;
    EXPECT_EQ(*t.listed(match), t.ranked(match)) << text;
  }

  // Lists never started: sections written before them.
  t.exec("DELETE FROM search_totals");
  EXPECT_EQ(t.listed(matchExpression(parseSearchQuery("device"))), std::nullopt);
  PostingsWriter writer(t.db());
  t.add(writer, 500001, Row{"Device", "", "", ""});
  // A writer cannot add to lists that were never started, so its flush fails.
  EXPECT_FALSE(writer.flush());
}

TEST(Postings, DamagedBlocksAndTotalsAreSeen) {
  // Each case damages one thing: the bytes of the blocks, a block's last row, the row count in the
  // totals, or the totals' high bound, which row ids 3 to 5 now lie above.
  for (const char* damage :
       {"UPDATE search_postings SET data = CAST(replace(CAST(data AS TEXT), char(1), char(2)) AS BLOB)",
        "UPDATE search_postings SET last_row = last_row + 1", "UPDATE search_totals SET rows = rows + 1",
        "UPDATE search_totals SET high = 2"}) {
    // A fresh fixture for each case, so every damage is applied to intact tables.
    Sections t;
    {
      PostingsWriter writer(t.db());
      for (int64_t row = 1; row <= 5; ++row) t.add(writer, row, Row{"kernel", "", "", "kernel overlay"});
      ASSERT_TRUE(writer.flush());
    }
    t.exec(damage);
    std::optional<PostingsFailure> failure = t.failure(matchExpression(parseSearchQuery("kernel")));
    ASSERT_TRUE(failure.has_value()) << damage;
    // Damage must be reported as damaged tables, to be dropped and rebuilt, and never returned as
    // scores.
    EXPECT_TRUE(failure->damaged) << damage;
  }
}

}  // namespace
}  // namespace doclib::search
