// The ranking function of the search index: BM25 over a section's columns
// with column weights, an inverse document frequency that stays positive
// for words most sections hold (FTS5's own bm25() gives those nothing, which
// flattens the ranking of a small library), and a bonus for sections that
// hold more of the query's terms.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace doclib::search {

// Registers section_rank(search_sections) on the connection's FTS5 module;
// higher is better. It serves that table alone: it reads the rows' column
// sizes from that table's record of them. False when FTS5 is missing.
bool registerSectionRank(sqlite3* db);

// The scores of one pass over a match, decided once the pass has read every
// matching row. Given as section_rank's second argument (bound with
// sqlite3_bind_pointer as kScoreSheetType), the function scores nothing: it
// records each row's weighted term frequencies and lengths, gives the row's
// index in the sheet, and counts the rows holding each phrase. For a match
// that is a disjunction of its phrases (matchExpression) those are every
// row of the table holding it, which is what the inverse document
// frequencies count: they need no pass of their own over each phrase. The
// scores are those section_rank gives alone, to the bit.
class ScoreSheet {
 public:
  static constexpr const char* kType = "doclib-score-sheet";

  // The score of the row recorded at `index`.
  double score(int64_t index);

  // For the ranking function.
  struct Table {
    double rows = 0;
    double sectionLength = 1, documentLength = 1;  // averages
    int phrases = 0;
  };
  bool started() const { return started_; }
  void start(const Table& table);
  // A row's lengths, then each phrase it holds in ascending order.
  int64_t addRow(double sectionLength, double documentLength);
  void addPhrase(int phrase, double inSection, double inDocument);
  void holds(int phrase) { ++holding_[static_cast<std::size_t>(phrase)]; }

 private:
  void weigh();

  bool started_ = false, weighed_ = false;
  Table table_;
  std::vector<int64_t> holding_;  // rows per phrase
  std::vector<double> idf_;
  double idfSum_ = 0;
  // Per row: its lengths and where its phrases begin; per phrase held: its
  // number and its frequencies in the section and the document.
  std::vector<double> lengths_;
  std::vector<uint32_t> firstPhrase_;
  std::vector<uint16_t> phrase_;
  std::vector<double> frequencies_;
};

}  // namespace doclib::search
