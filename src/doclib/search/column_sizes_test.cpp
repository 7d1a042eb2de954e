#include "doclib/search/column_sizes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doclib/store/derived_db.h"

namespace doclib::search {
namespace {

// For each row of a match: 1 when ColumnSizes read the row and agrees with
// xColumnSize on both indexed columns, 0 when it left the row to FTS5, -1
// when it disagrees.
void compareSizes(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int, sqlite3_value**) {
  auto* sizes = static_cast<ColumnSizes*>(api->xGetAuxdata(fts, 0));
  if (!sizes) {
    sizes = new ColumnSizes(sqlite3_context_db_handle(result), "t", api->xColumnCount(fts));
    api->xSetAuxdata(fts, sizes, [](void* p) { delete static_cast<ColumnSizes*>(p); });
  }
  int read[2] = {-1, -1};
  if (!sizes->read(api->xRowid(fts), 2, read)) {
    sqlite3_result_int(result, 0);
    return;
  }
  int a = -1, b = -1;
  api->xColumnSize(fts, 0, &a);
  api->xColumnSize(fts, 1, &b);
  sqlite3_result_int(result, read[0] == a && read[1] == b ? 1 : -1);
}

class SizesTable {
 public:
  SizesTable() {
    sqlite3_open(":memory:", &db_);
    fts5_api* api = derived::fts5Of(db_);
    EXPECT_TRUE(api && api->xCreateFunction(api, "compare_sizes", nullptr, compareSizes, nullptr) == SQLITE_OK);
    exec("CREATE VIRTUAL TABLE t USING fts5(title, body, note UNINDEXED)");
  }
  ~SizesTable() { sqlite3_close(db_); }
  void exec(const std::string& sql) { EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  void insert(int64_t row, const std::string& title, const std::string& body) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t(rowid, title, body, note) VALUES(?1, ?2, ?3, 'n')", -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, row);
    sqlite3_bind_text(s, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, body.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  // compare_sizes of each row matching `match`, in rowid order.
  std::vector<int> compare(const std::string& match) {
    std::vector<int> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT compare_sizes(t) FROM t WHERE t MATCH ?1", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string words(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + ' ';
  return out;
}

// Rows of sizes that take one, two and three bytes to record, with gaps in
// the rowids and rows the match skips: dense runs are stepped over, sparse
// ones sought, and every size read is FTS5's own.
TEST(ColumnSizesTest, ReadsWhatXColumnSizeGivesWhetherSteppingOrSeeking) {
  SizesTable t;
  const int lengths[] = {1, 5, 127, 128, 300, 16383, 16384, 20000};
  int64_t row = 1;
  for (int round = 0; round < 40; ++round) {
    const int n = lengths[round % 8];
    const bool common = round % 5 != 3;  // every fifth row lacks the common word
    t.insert(row, words("head", round % 3 + 1), words("filler", n) + (common ? "common" : "other") +
                                                    (round % 11 == 0 ? " rare" : ""));
    row += round % 7 == 0 ? 50 : 1;  // gaps, some wider than a step
  }
  t.exec("DELETE FROM t WHERE rowid IN (52, 53, 107)");
  for (const char* match : {"common", "rare", "filler", "head OR rare"}) {
    const std::vector<int> got = t.compare(match);
    ASSERT_FALSE(got.empty()) << match;
    EXPECT_EQ(got, std::vector<int>(got.size(), 1)) << match;
  }
}

// A record missing or of another form is left to FTS5.
TEST(ColumnSizesTest, LeavesARecordItCannotReadToFts5) {
  SizesTable t;
  for (int64_t row = 1; row <= 6; ++row) t.insert(row, "title", "word word");
  t.exec("UPDATE t_docsize SET sz = x'0102' WHERE id = 2");  // one size short
  t.exec("UPDATE t_docsize SET sz = x'01020000' WHERE id = 4");  // one too many
  t.exec("DELETE FROM t_docsize WHERE id = 5");
  EXPECT_EQ(t.compare("word"), (std::vector<int>{1, 0, 1, 0, 0, 1}));
}

}  // namespace
}  // namespace doclib::search
