#include "doclib/search/cjk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doclib/search/query.h"

namespace doclib::search {
namespace {

// An in-memory FTS5 table cut like the search index, one row per text.
class Table {
 public:
  explicit Table(const std::vector<std::string>& rows) {
    sqlite3_open(":memory:", &db_);
    EXPECT_TRUE(registerCjkTokenizer(db_));
    EXPECT_EQ(exec("CREATE VIRTUAL TABLE t USING fts5(body, tokenize = 'porter cjk_bigram remove_diacritics 2')"),
              SQLITE_OK)
        << sqlite3_errmsg(db_);
    for (const std::string& row : rows) {
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db_, "INSERT INTO t(body) VALUES(?1)", -1, &insert, nullptr);
      sqlite3_bind_text(insert, 1, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_finalize(insert);
    }
  }
  ~Table() { sqlite3_close(db_); }

  // Rowids (from 1) of the rows the query text matches, as search parses it.
  std::vector<int64_t> find(const std::string& query) {
    return column<int64_t>("SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rowid", query);
  }
  std::vector<std::string> highlight(const std::string& query) {
    return column<std::string>("SELECT highlight(t, 0, '[', ']') FROM t WHERE t MATCH ?1 ORDER BY rowid", query);
  }
  sqlite3* db() const { return db_; }

 private:
  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  template <typename T>
  std::vector<T> column(const char* sql, const std::string& query) {
    const std::string match = matchExpression(parseSearchQuery(query));
    std::vector<T> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if constexpr (std::is_same_v<T, int64_t>)
        out.push_back(sqlite3_column_int64(stmt, 0));
      else
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    EXPECT_EQ(rc, SQLITE_DONE) << query << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }

  sqlite3* db_ = nullptr;
};

TEST(CjkTokenizer, FindsWordsInsideRuns) {
  Table t({
      "中文说明文档",                  // 1
      "设定方法を説明します。",        // 2 Japanese
      "使用USB接口连接开发板",         // 3 Latin inside a run
      "中文，文说明",                  // 4 two runs
      "한국어 문서를 읽습니다",        // 5 Korean with particles
      "Flashing the board over USB",   // 6
      "中",                            // 7 one character
  });
  struct Case {
    std::string query;
    std::vector<int64_t> rows;
  } cases[] = {
      {"说明", {1, 4}},
      {"中文说明文档", {1}},
      {"文档说明", {}},    // the pair must appear in this order
      {"中文说明", {1}},   // not row 4: "文说" lies across two runs there
      {"\"中文 文说明\"", {4}},
      {"文说", {1, 4}},
      {"説明", {2}},
      {"方法", {2}},
      {"usb", {3, 6}},
      {"USB接口", {3}},
      {"接口 开发板", {3}},
      {"문서", {5}},
      {"문서를", {5}},
      {"中", {7}},     // a lone character is its own token
      {"中*", {1, 4, 7}},  // and a prefix of the pairs it begins
      {"flashed boards", {6}},  // other scripts stemmed as before
  };
  for (const Case& c : cases) EXPECT_EQ(t.find(c.query), c.rows) << c.query;
}

// Each pair's offsets cover its first character (the run's last pair both),
// so that snippets and highlights copy every byte of the text once.
TEST(CjkTokenizer, OffsetsCoverTheTextOnce) {
  Table t({"使用USB接口。连接开发板 over UART", "中文说明文档", "中文，文说明"});
  struct Case {
    std::string query;
    std::vector<std::string> highlighted;
  } cases[] = {
      {"接口", {"使用USB[接口]。连接开发板 over UART"}},
      {"连接", {"使用USB接口。[连]接开发板 over UART"}},
      {"uart", {"使用USB接口。连接开发板 over [UART]"}},
      {"说明文档", {"中文[说明文档]"}},
      {"说明", {"中文[说]明文档", "中文，文[说明]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(t.highlight(c.query), c.highlighted) << c.query;
}

TEST(CjkTokenizer, ScriptsCutIntoPairs) {
  for (char32_t c : {U'中', U'の', U'カ', U'ー', U'한', U'〇', U'𠀋'}) EXPECT_TRUE(isCjk(c)) << static_cast<int>(c);
  for (char32_t c : {U'a', U'é', U'я', U'ก', U'。', U'・', U'，', U'１'}) EXPECT_FALSE(isCjk(c)) << static_cast<int>(c);
}

TEST(CjkTokenizer, FindsTablesOfOlderVersions) {
  Table t({});
  EXPECT_FALSE(tableLacksCjkTokenizer(t.db(), "t"));
  EXPECT_FALSE(tableLacksCjkTokenizer(t.db(), "missing"));
  sqlite3_exec(t.db(), "CREATE VIRTUAL TABLE old USING fts5(body, tokenize = 'porter unicode61')", nullptr, nullptr,
               nullptr);
  EXPECT_TRUE(tableLacksCjkTokenizer(t.db(), "old"));
}

}  // namespace
}  // namespace doclib::search
