// Search word lists: for any rows and any query, the rows the lists score
// and their scores are exactly those FTS5 and section_rank give, after the
// rows are written and again after some are removed.
//
// Input: the query on the first line; then the rows, each as four lines
// (document title, headings, keywords, body).
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doclib/search/cjk.h"
#include "doclib/search/postings.h"
#include "doclib/search/query.h"
#include "doclib/search/rank.h"
#include "fuzz_common.h"

namespace {

using namespace doclib::search;
using Scores = std::vector<std::pair<int64_t, double>>;

// Caps the rows read from one input, so a run holds at most 24 rows (97 lines after the query).
constexpr size_t kMaxRows = 24;

// Splits without copying; the loop stops once the text is empty, so "a\nb\n" gives {"a","b"} with
// no trailing empty line, while "a\n\nb" keeps the middle "".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Prepares, runs and finalizes one statement per call; the result is true only when the step ends
// in SQLITE_DONE, and a delete binds only the rowid.
bool write(sqlite3* db, int64_t row, const RankedText& t, bool remove) {
  sqlite3_stmt* s = nullptr;
  const char* sql = remove ? "DELETE FROM search_sections WHERE rowid = ?1"
                           : "INSERT INTO search_sections(rowid, doc_title, heading, keywords, body)"
                             " VALUES(?1, ?2, ?3, ?4, ?5)";
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_int64(s, 1, row);
  if (!remove) {
    const std::string_view texts[] = {t.title, t.headings, t.keywords, t.body};
    for (int i = 0; i < 4; ++i)
      sqlite3_bind_text(s, i + 2, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
  }
  const bool done = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_finalize(s);
  return done;
}

// The reference result: rows and section_rank scores in the order FTS5 returns them, which matters
// because compare checks the two vectors for equality.
Scores ranked(sqlite3* db, const std::string& match) {
  Scores out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT rowid, section_rank(search_sections) FROM search_sections"
                     " WHERE search_sections MATCH ?1",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1));
  sqlite3_finalize(s);
  return out;
}

// A nullopt from rankFromPostings means the query is left to FTS5 and nothing is checked;
// otherwise its inner result must succeed and every row and score, in callback order, must equal
// the FTS5 ones exactly.
void compare(sqlite3* db, const std::string& match) {
  Scores listed;
  std::optional<PostingsResult<void>> done =
      rankFromPostings(db, matchPhrases(match), [&](int64_t row, double score) { listed.emplace_back(row, score); });
  if (!done) return;  // left to FTS5
  FUZZ_CHECK(done->has_value());
  FUZZ_CHECK(listed == ranked(db, match));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> input = lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (input.empty()) return 0;
  const std::string match = matchExpression(parseSearchQuery(input[0]));
  // An empty match expression gives nothing to compare, so the input is skipped.
  if (match.empty()) return 0;
  std::vector<RankedText> rows;
  for (size_t at = 1; at + 3 < input.size() && rows.size() < kMaxRows; at += 4)
    rows.push_back({input[at], input[at + 1], input[at + 2], input[at + 3]});

  sqlite3* db = nullptr;
  FUZZ_CHECK(sqlite3_open(":memory:", &db) == SQLITE_OK);
  FUZZ_CHECK(registerCjkTokenizer(db) && registerSectionRank(db));
  // The FTS5 table stems over CJK bigrams with diacritics removed and keeps prefix indexes for 1
  // to 3 characters; the postings tables are created and emptied before any row is written.
  FUZZ_CHECK(exec(db,
                  "CREATE VIRTUAL TABLE search_sections USING fts5(doc_title, heading, keywords, body,"
                  " tokenize = 'porter cjk_bigram remove_diacritics 2', prefix = '1 2 3')") &&
             exec(db, kPostingsSchema) && clearPostings(db));
  {
    // Scoped so the writer is flushed and gone before compare reads the tables.
    PostingsWriter writer(db);
    FUZZ_CHECK(writer.ok());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto row = static_cast<int64_t>(i + 1);
      // Each row goes to both FTS5 and the writer under the same rowid, so both indexes hold the
      // same rows.
      FUZZ_CHECK(write(db, row, rows[i], false) && writer.add(row, rows[i]).has_value());
    }
    FUZZ_CHECK(writer.flush().has_value());
  }
  compare(db, match);
  {
    PostingsWriter writer(db);
    // Removes every third row; with 5 rows, indices 0 and 3, so rowids 1 and 4.
    for (size_t i = 0; i < rows.size(); i += 3) {
      const auto row = static_cast<int64_t>(i + 1);
      // The writer is given the row's texts so it can remove that row's postings.
      FUZZ_CHECK(write(db, row, rows[i], true) && writer.remove(row, rows[i]).has_value());
    }
    FUZZ_CHECK(writer.flush().has_value());
  }
  compare(db, match);
  sqlite3_close(db);
  return 0;
}
