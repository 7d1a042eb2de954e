/*
 * Checks that section_rank gives the same scores whether it runs alone or with a ScoreSheet bound
 * as its second argument. Sections builds an in-memory FTS5 table laid out the way section_rank
 * reads it and fills it through insert. scores runs one MATCH query twice: first it reads each
 * row's score, then it binds the sheet, reads the integer each row returns and looks that integer
 * up in the sheet once the pass is over.
 */
#include "doclib/search/rank.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace doclib::search {
namespace {

class Sections {
 public:
  // The four indexed columns follow ranking's kDocTitle to kBody order, then doc_id, which is not
  // indexed; prefix = '1 2' adds prefix indexes of one and two characters, the lengths the prefix
  // queries below use.
  Sections() {
    sqlite3_open(":memory:", &db_);
    EXPECT_TRUE(registerSectionRank(db_));
    EXPECT_EQ(sqlite3_exec(db_,
                           "CREATE VIRTUAL TABLE search_sections USING fts5(doc_title, heading, keywords, body,"
                           " doc_id UNINDEXED, tokenize = 'porter unicode61', prefix = '1 2')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  ~Sections() { sqlite3_close(db_); }
  void insert(const std::string& title, const std::string& heading, const std::string& keywords,
              const std::string& body) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO search_sections VALUES(?1, ?2, ?3, ?4, 'id')", -1, &s, nullptr);
    int i = 0;
    for (const std::string* text : {&title, &heading, &keywords, &body})
      sqlite3_bind_text(s, ++i, text->c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  // Each matching row's score, as section_rank gives it alone and as a
  // score sheet gives it once the pass is over.
  std::pair<std::vector<double>, std::vector<double>> scores(const std::string& match) {
    std::vector<double> alone, sheetScores;
    ScoreSheet sheet;
    std::vector<int64_t> indexes;
    // Both passes run the same query and the two vectors are compared position by position, so
    // both passes must visit the matching rows in the same order.
    for (bool withSheet : {false, true}) {
      sqlite3_stmt* s = nullptr;
      const std::string sql = std::string("SELECT section_rank(search_sections") + (withSheet ? ", ?2" : "") +
                              ") FROM search_sections WHERE search_sections MATCH ?1";
      EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
      sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
      // A null destructor leaves the sheet's lifetime to this function; the sheet is declared
      // before the loop, so it outlives the statement that points at it.
      if (withSheet) sqlite3_bind_pointer(s, 2, &sheet, ScoreSheet::kType, nullptr);
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (withSheet) {
          // With the sheet bound, the column holds an index to look up in the sheet, not a score.
          indexes.push_back(sqlite3_column_int64(s, 0));
        } else {
          alone.push_back(sqlite3_column_double(s, 0));
        }
      }
      EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
      sqlite3_finalize(s);
    }
    for (int64_t i : indexes) sheetScores.push_back(sheet.score(i));
    return {alone, sheetScores};
  }

 private:
  sqlite3* db_ = nullptr;
};

// Rows that hold some of the phrases, in different columns and amounts, and
// rows that hold none: the sheet counts the rows holding each phrase from
// the pass alone and gives every score to the bit.
TEST(ScoreSheet, GivesTheScoresOfTheFunctionAlone) {
  Sections t;
  const char* words[] = {"board", "serial console", "recover", "overlay", "kernel", "emmc"};
  for (int i = 0; i < 60; ++i) {
    std::string body;
    for (int j = 0; j < i % 9; ++j) body += std::string(words[(i + j) % 6]) + " filler text ";
    // The four columns vary with different moduli: "board" ends the body of 51 of the 60 rows (all
    // but those with i % 7 == 0), so most rows hold it.
    t.insert(i % 4 == 0 ? "Board guide" : "Other guide", i % 3 == 0 ? "Serial console" : "Notes",
             i % 5 == 0 ? "kernel emmc" : "misc", body + (i % 7 == 0 ? "unrelated" : "board"));
  }
  for (const std::string match : {"\"board\"", "\"board\" OR \"kernel\"", "\"serial console\" OR \"emmc\" OR \"zzz\"",
                                  "\"re\" * OR \"o\" * OR \"k\" *", "\"filler\" OR \"guide\" OR \"unrelated\"",
                                  "\"nothing\""}) {
    auto [alone, sheet] = t.scores(match);
    // Doubles are compared exactly, so the sheet must reproduce each score bit for bit, not within
    // a tolerance.
    EXPECT_EQ(alone, sheet) << match;
    if (match != "\"nothing\"") {
      EXPECT_FALSE(alone.empty()) << match;
    }
  }
}

}  // namespace
}  // namespace doclib::search
