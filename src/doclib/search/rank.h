// The ranking function of the search index: BM25 over a section's columns
// with column weights, an inverse document frequency that stays positive
// for words most sections hold (FTS5's own bm25() gives those nothing, which
// flattens the ranking of a small library), and a bonus for sections that
// hold more of the query's terms.
#pragma once

#include <sqlite3.h>

#include <vector>

namespace doclib::search {

// How many rows hold each phrase of the match, the input of the inverse
// document frequency. Counting them walks each phrase's whole list, which
// for prefixes of one letter costs more than the ranking itself; a caller
// that remembers the counts hands them to section_rank as its second
// argument, a pointer of type kPhraseRowsType, one entry per phrase in the
// order of the match expression. The function uses an entry counted when
// the table held as many rows as now, counts the others itself and fills
// them in, so that the caller can remember them.
struct PhraseRows {
  struct Entry {
    sqlite3_int64 rows = -1;   // rows holding the phrase; -1 unknown
    sqlite3_int64 total = -1;  // rows of the table when they were counted
    bool counted = false;      // counted by this query
  };
  std::vector<Entry> phrases;
};
inline constexpr const char* kPhraseRowsType = "dace_phrase_rows";

// Registers section_rank(search_sections) on the connection's FTS5 module;
// higher is better. It serves that table alone: it reads the rows' column
// sizes from that table's record of them, and takes an optional PhraseRows
// pointer. False when FTS5 is missing.
bool registerSectionRank(sqlite3* db);

}  // namespace doclib::search
