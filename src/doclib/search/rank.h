// The ranking function of the search index: BM25 over a section's columns
// with column weights, an inverse document frequency that stays positive
// for words most sections hold (FTS5's own bm25() gives those nothing, which
// flattens the ranking of a small library), and a bonus for sections that
// hold more of the query's terms.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <vector>

namespace doclib::search {

// The parts of the ranking, shared by section_rank and the postings'
// ranking (postings.h), which must give every row the very same score.
namespace ranking {

// Columns: document title, section headings, keywords (tags, concepts,
// summary), body. The section's own columns and the document's are scored
// apart, each with its own length normalisation, so that words of the
// document's title (shared by all its sections) cannot drown what tells
// its sections apart.
inline constexpr int kDocTitle = 0, kHeadings = 1, kKeywords = 2, kBody = 3;
inline constexpr int kRankedColumns = kBody + 1;
inline constexpr double kColumnWeights[] = {2.0, 3.0, 1.0, 1.0};
inline constexpr double kDocumentShare = 0.5;  // of a document-level match, against a section-level one
inline constexpr double kK1 = 1.2;
inline constexpr double kB = 0.75;

// Whether an instance in the column counts for the section (else for the
// document).
inline constexpr bool inSectionColumn(int column) { return column == kHeadings || column == kBody; }

// Stays positive for phrases most rows hold.
inline double inverseFrequency(sqlite3_int64 holding, sqlite3_int64 rows) {
  const double n = static_cast<double>(holding), total = static_cast<double>(rows);
  return std::log(1.0 + (total - n + 0.5) / (n + 0.5));
}

inline double averageLength(sqlite3_int64 tokens, sqlite3_int64 rows) {
  return rows > 0 && tokens > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1.0;
}

inline double saturate(double frequency, double length, double average) {
  if (frequency <= 0) return 0;
  return frequency * (kK1 + 1.0) / (frequency + kK1 * (1.0 - kB + kB * length / average));
}

// One phrase's part of a row's score, from its weighted counts in the
// section's and the document's columns and those columns' lengths.
inline double phraseScore(double idf, double inSection, double sectionLength, double averageSection,
                          double inDocument, double documentLength, double averageDocument) {
  return idf * (saturate(inSection, sectionLength, averageSection) +
                kDocumentShare * saturate(inDocument, documentLength, averageDocument));
}

// A section with all the rarer words beats one that repeats a single one.
inline double coverageFactor(double covered, double idfSum) {
  const double share = idfSum > 0 ? covered / idfSum : 1.0;
  return 0.25 + 0.75 * share;
}

}  // namespace ranking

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
