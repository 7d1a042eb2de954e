// Beside FTS5's own index of the sections, the search keeps for each word
// the rows that hold it, in row order and without positions: for each row
// the word's weighted counts in the section's and the document's columns,
// and those columns' lengths. Ranking a match of single words and prefixes
// then reads a few small lists and scores each row in a tight loop, where
// FTS5 walks every position of every match and calls the ranking function
// row by row. A row is scored exactly as section_rank (rank.h) scores it;
// a match the lists cannot answer (a phrase of several words) is left to
// FTS5.
//
// The lists are derived from the same text and tokenizer as FTS5's index,
// written in the same transactions, and each block of a list and the
// totals carry a checksum.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doclib::search {

inline constexpr const char* kPostingsSchema =
    // A word's rows [first_row, last_row], `count` of them, in one block.
    "CREATE TABLE IF NOT EXISTS search_postings("
    " term BLOB NOT NULL,"
    " first_row INTEGER NOT NULL,"
    " last_row INTEGER NOT NULL,"
    " count INTEGER NOT NULL,"
    " sum INTEGER NOT NULL,"  // before the data, which may lie on pages of its own
    " data BLOB NOT NULL,"
    " PRIMARY KEY(term, first_row)) WITHOUT ROWID;"
    // A word's row count read without reading its blocks.
    "CREATE INDEX IF NOT EXISTS search_postings_counts ON search_postings(term, count);"
    // The rows, each ranked column's tokens over all of them, and bounds
    // no row id lies outside.
    "CREATE TABLE IF NOT EXISTS search_totals("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " rows INTEGER NOT NULL,"
    " title INTEGER NOT NULL,"
    " headings INTEGER NOT NULL,"
    " keywords INTEGER NOT NULL,"
    " body INTEGER NOT NULL,"
    " low INTEGER NOT NULL,"
    " high INTEGER NOT NULL,"
    " sum INTEGER NOT NULL);";

inline constexpr const char* kDropPostings =
    "DROP TABLE IF EXISTS search_postings; DROP TABLE IF EXISTS search_totals;";

// The tokenizer of the sections' FTS5 table and its arguments, as its
// declaration names them.
inline constexpr const char* kSectionTokenizer = "porter";
inline constexpr const char* kSectionTokenizerArgs[] = {"cjk_bigram", "remove_diacritics", "2"};

// The four ranked columns of a row.
struct RankedText {
  std::string_view title, headings, keywords, body;
};

struct PostingsFailure {
  std::string message;
  bool damaged = false;  // the tables are unreadable: drop them and build again
};

template <typename T>
using PostingsResult = std::expected<T, PostingsFailure>;

// Whether the lists hold rows: their totals are there. Tables created
// beside sections that were written without them are not.
PostingsResult<bool> postingsStarted(sqlite3* db);

// Empties the lists and sets the totals to none: for tables whose sections
// are emptied too.
bool clearPostings(sqlite3* db);

// Gathers the rows added and removed in one write transaction, and writes
// them at flush(). Removed rows must be rows the lists held before the
// writer was made; added rows must come after every row the lists hold, in
// ascending order.
class PostingsWriter {
 public:
  explicit PostingsWriter(sqlite3* db);
  ~PostingsWriter();
  PostingsWriter(const PostingsWriter&) = delete;
  PostingsWriter& operator=(const PostingsWriter&) = delete;

  bool ok() const;
  PostingsResult<void> add(int64_t row, const RankedText& text);
  // The row's text as it was added: its words are looked up to remove it.
  PostingsResult<void> remove(int64_t row, const RankedText& text);
  // Writes what was gathered; call before the transaction commits.
  PostingsResult<void> flush();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Scores the rows matching any of the phrases of a match expression
// (matchPhrases, query.h), handing each to `each` in ascending row order
// with the score section_rank gives it. Nothing when the lists cannot
// answer it: a phrase is not one word or prefix after tokenizing, the lists
// were never started, or the rows are spread too thinly over their ids.
using ScoredRow = std::function<void(int64_t row, double score)>;
std::optional<PostingsResult<void>> rankFromPostings(sqlite3* db, const std::vector<std::string>& phrases,
                                                     const ScoredRow& each);

}  // namespace doclib::search
