// The ranking function of the search index: BM25 over a section's columns
// with column weights, an inverse document frequency that stays positive
// for words most sections hold (FTS5's own bm25() gives those nothing, which
// flattens the ranking of a small library), and a bonus for sections that
// hold more of the query's terms.
#pragma once

#include <sqlite3.h>

namespace doclib::search {

// Registers section_rank(search_sections) on the connection's FTS5 module;
// higher is better. It serves that table alone: it reads the rows' column
// sizes from that table's record of them. False when FTS5 is missing.
bool registerSectionRank(sqlite3* db);

}  // namespace doclib::search
