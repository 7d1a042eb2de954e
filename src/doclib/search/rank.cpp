#include "doclib/search/rank.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "doclib/search/column_sizes.h"
#include "doclib/store/derived_db.h"

namespace doclib::search {

namespace {

// Columns: document title, section headings, keywords (tags, concepts,
// summary), body. The section's own columns and the document's are scored
// apart, each with its own length normalisation, so that words of the
// document's title (shared by all its sections) cannot drown what tells
// its sections apart.
constexpr int kDocTitle = 0, kHeadings = 1, kKeywords = 2, kBody = 3;
constexpr double kColumnWeights[] = {2.0, 3.0, 1.0, 1.0};
constexpr double kDocumentShare = 0.5;  // of a document-level match, against a section-level one
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// The one table ranked: the rows' column sizes are read from its record.
constexpr std::string_view kTable = "search_sections";

// What one query knows of the whole table: computed on its first row.
struct QueryStats {
  int phrases = 0;
  double rows = 0;
  std::vector<double> idf;  // per phrase; none when a score sheet counts the rows holding each
  double idfSum = 0;
  double sectionLength = 1;   // average tokens of headings and body
  double documentLength = 1;  // average tokens of title and keywords
  std::unique_ptr<ColumnSizes> sizes;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

double averageLength(const Fts5ExtensionApi* api, Fts5Context* fts, int a, int b, sqlite3_int64 rows) {
  sqlite3_int64 x = 0, y = 0;
  api->xColumnTotalSize(fts, a, &x);
  api->xColumnTotalSize(fts, b, &y);
  return rows > 0 && x + y > 0 ? static_cast<double>(x + y) / static_cast<double>(rows) : 1.0;
}

double inverseFrequency(sqlite3_int64 holding, double rows) {
  double n = static_cast<double>(holding);
  return std::log(1.0 + (rows - n + 0.5) / (n + 0.5));
}

// One phrase's part of a row's score, and the score of its parts: the same
// arithmetic whether the row is scored at once or from a score sheet.
double phraseScore(double idf, double inSection, double inDocument, double sectionLength, double documentLength,
                   const ScoreSheet::Table& table);
double rowScore(double score, double covered, double idfSum) {
  // A section with all the rarer words beats one that repeats a single one.
  const double share = idfSum > 0 ? covered / idfSum : 1.0;
  return score * (0.25 + 0.75 * share);
}

// countHolders: each phrase's rows are counted here, by a pass of FTS5's
// over each; otherwise the caller's score sheet counts them.
QueryStats* statsFor(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, bool countHolders) {
  if (auto* stats = static_cast<QueryStats*>(api->xGetAuxdata(fts, 0))) return stats;
  auto* stats = new QueryStats;
  stats->sizes = std::make_unique<ColumnSizes>(db, kTable, api->xColumnCount(fts));
  sqlite3_int64 rows = 0;
  api->xRowCount(fts, &rows);
  stats->rows = static_cast<double>(rows);
  stats->sectionLength = averageLength(api, fts, kHeadings, kBody, rows);
  stats->documentLength = averageLength(api, fts, kDocTitle, kKeywords, rows);
  stats->phrases = api->xPhraseCount(fts);
  for (int i = 0; countHolders && i < stats->phrases; ++i) {
    sqlite3_int64 holding = 0;
    api->xQueryPhrase(fts, i, &holding, countRow);
    const double idf = inverseFrequency(holding, stats->rows);
    stats->idf.push_back(idf);
    stats->idfSum += idf;
  }
  if (api->xSetAuxdata(fts, stats, [](void* p) { delete static_cast<QueryStats*>(p); }) != SQLITE_OK) return nullptr;
  return stats;
}

// The sizes of the row's four ranked columns.
void rankedSizes(const Fts5ExtensionApi* api, Fts5Context* fts, ColumnSizes& known, int (&sizes)[kBody + 1]) {
  if (known.read(api->xRowid(fts), kBody + 1, sizes)) return;
  for (int column = 0; column <= kBody; ++column) {
    sizes[column] = 0;
    api->xColumnSize(fts, column, &sizes[column]);
  }
}

double saturate(double frequency, double length, double average) {
  if (frequency <= 0) return 0;
  return frequency * (kK1 + 1.0) / (frequency + kK1 * (1.0 - kB + kB * length / average));
}

double phraseScore(double idf, double inSection, double inDocument, double sectionLength, double documentLength,
                   const ScoreSheet::Table& table) {
  return idf * (saturate(inSection, sectionLength, table.sectionLength) +
                kDocumentShare * saturate(inDocument, documentLength, table.documentLength));
}

void sectionRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                 sqlite3_value** argv) {
  auto* sheet = argc >= 1 ? static_cast<ScoreSheet*>(sqlite3_value_pointer(argv[0], ScoreSheet::kType)) : nullptr;
  QueryStats* stats = statsFor(api, fts, sqlite3_context_db_handle(result), sheet == nullptr);
  if (!stats) {
    sqlite3_result_error_nomem(result);
    return;
  }
  const auto phrases = static_cast<size_t>(stats->phrases);
  if (sheet && phrases > UINT16_MAX) {
    sqlite3_result_error(result, "too many phrases for a score sheet", -1);
    return;
  }
  const ScoreSheet::Table table{stats->rows, stats->sectionLength, stats->documentLength, stats->phrases};
  if (sheet && !sheet->started()) sheet->start(table);
  // Called once per matching row: no allocation for the usual query.
  constexpr size_t kInline = 64;
  double inline_[2 * kInline];
  std::vector<double> spill;
  double* inSection = inline_;
  if (phrases > kInline) {
    spill.resize(2 * phrases);
    inSection = spill.data();
  }
  double* inDocument = inSection + phrases;
  std::fill(inSection, inSection + 2 * phrases, 0.0);
  // Each phrase's instances in turn: the instance list of the whole row
  // (xInst) merges every phrase's positions into one order first, which a
  // query of many common terms pays for on every row.
  for (size_t i = 0; i < phrases; ++i) {
    Fts5PhraseIter it;
    int column = 0, offset = 0;
    api->xPhraseFirst(fts, static_cast<int>(i), &it, &column, &offset);
    if (sheet && column >= 0) sheet->holds(static_cast<int>(i));
    for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
      if (column > kBody) continue;
      double* frequency = column == kHeadings || column == kBody ? inSection : inDocument;
      frequency[i] += kColumnWeights[column];
    }
  }
  int sizes[kBody + 1];
  rankedSizes(api, fts, *stats->sizes, sizes);
  const double sectionLength = sizes[kHeadings] + sizes[kBody];
  const double documentLength = sizes[kDocTitle] + sizes[kKeywords];
  if (sheet) {
    const int64_t index = sheet->addRow(sectionLength, documentLength);
    for (size_t i = 0; i < phrases; ++i)
      if (inSection[i] > 0 || inDocument[i] > 0) sheet->addPhrase(static_cast<int>(i), inSection[i], inDocument[i]);
    sqlite3_result_int64(result, index);
    return;
  }
  double score = 0, covered = 0;
  for (size_t i = 0; i < phrases; ++i) {
    if (inSection[i] <= 0 && inDocument[i] <= 0) continue;
    score += phraseScore(stats->idf[i], inSection[i], inDocument[i], sectionLength, documentLength, table);
    covered += stats->idf[i];
  }
  sqlite3_result_double(result, rowScore(score, covered, stats->idfSum));
}

}  // namespace

void ScoreSheet::start(const Table& table) {
  started_ = true;
  table_ = table;
  holding_.assign(static_cast<size_t>(table.phrases), 0);
}

int64_t ScoreSheet::addRow(double sectionLength, double documentLength) {
  lengths_.push_back(sectionLength);
  lengths_.push_back(documentLength);
  firstPhrase_.push_back(static_cast<uint32_t>(phrase_.size()));
  return static_cast<int64_t>(firstPhrase_.size()) - 1;
}

void ScoreSheet::addPhrase(int phrase, double inSection, double inDocument) {
  phrase_.push_back(static_cast<uint16_t>(phrase));
  frequencies_.push_back(inSection);
  frequencies_.push_back(inDocument);
}

void ScoreSheet::weigh() {
  weighed_ = true;
  for (int64_t holding : holding_) {
    const double idf = inverseFrequency(holding, table_.rows);
    idf_.push_back(idf);
    idfSum_ += idf;
  }
}

double ScoreSheet::score(int64_t index) {
  if (!weighed_) weigh();
  const auto row = static_cast<size_t>(index);
  const size_t end = row + 1 < firstPhrase_.size() ? firstPhrase_[row + 1] : phrase_.size();
  double score = 0, covered = 0;
  for (size_t at = firstPhrase_[row]; at < end; ++at) {
    const double idf = idf_[phrase_[at]];
    score += phraseScore(idf, frequencies_[2 * at], frequencies_[2 * at + 1], lengths_[2 * row], lengths_[2 * row + 1],
                         table_);
    covered += idf;
  }
  return rowScore(score, covered, idfSum_);
}

bool registerSectionRank(sqlite3* db) {
  fts5_api* api = derived::fts5Of(db);
  return api && api->xCreateFunction(api, "section_rank", nullptr, sectionRank, nullptr) == SQLITE_OK;
}

}  // namespace doclib::search
