#include "doclib/search/rank.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "doclib/search/column_sizes.h"
#include "doclib/store/derived_db.h"

namespace doclib::search {

namespace {

using namespace ranking;

// The one table ranked: the rows' column sizes are read from its record.
constexpr std::string_view kTable = "search_sections";

// What one query knows of the whole table: computed on its first row.
struct QueryStats {
  std::vector<double> idf;  // per phrase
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
  return ranking::averageLength(x + y, rows);
}

// The rows holding phrase i: the count the caller knows while it is still
// the table's, otherwise counted here and handed back.
sqlite3_int64 rowsHolding(const Fts5ExtensionApi* api, Fts5Context* fts, int i, sqlite3_int64 rows,
                          PhraseRows::Entry* known) {
  if (known && known->rows >= 0 && known->total == rows) return known->rows;
  sqlite3_int64 holding = 0;
  const int rc = api->xQueryPhrase(fts, i, &holding, countRow);
  if (known && rc == SQLITE_OK) *known = {holding, rows, true};
  return holding;
}

QueryStats* statsFor(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, PhraseRows* known) {
  if (auto* stats = static_cast<QueryStats*>(api->xGetAuxdata(fts, 0))) return stats;
  auto* stats = new QueryStats;
  stats->sizes = std::make_unique<ColumnSizes>(db, kTable, api->xColumnCount(fts));
  sqlite3_int64 rows = 0;
  api->xRowCount(fts, &rows);
  stats->sectionLength = averageLength(api, fts, kHeadings, kBody, rows);
  stats->documentLength = averageLength(api, fts, kDocTitle, kKeywords, rows);
  const int phrases = api->xPhraseCount(fts);
  // Counts for another expression than this one are not used.
  if (known && known->phrases.size() != static_cast<size_t>(phrases)) known = nullptr;
  for (int i = 0; i < phrases; ++i) {
    const sqlite3_int64 holding = rowsHolding(api, fts, i, rows, known ? &known->phrases[i] : nullptr);
    const double idf = inverseFrequency(holding, rows);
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

void sectionRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                 sqlite3_value** argv) {
  auto* known = argc > 0 ? static_cast<PhraseRows*>(sqlite3_value_pointer(argv[0], kPhraseRowsType)) : nullptr;
  QueryStats* stats = statsFor(api, fts, sqlite3_context_db_handle(result), known);
  if (!stats) {
    sqlite3_result_error_nomem(result);
    return;
  }
  const size_t phrases = stats->idf.size();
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
    for (api->xPhraseFirst(fts, static_cast<int>(i), &it, &column, &offset); column >= 0;
         api->xPhraseNext(fts, &it, &column, &offset)) {
      if (column > kBody) continue;
      double* frequency = inSectionColumn(column) ? inSection : inDocument;
      frequency[i] += kColumnWeights[column];
    }
  }
  int sizes[kBody + 1];
  rankedSizes(api, fts, *stats->sizes, sizes);
  const double sectionLength = sizes[kHeadings] + sizes[kBody];
  const double documentLength = sizes[kDocTitle] + sizes[kKeywords];
  double score = 0, covered = 0;
  for (size_t i = 0; i < phrases; ++i) {
    if (inSection[i] <= 0 && inDocument[i] <= 0) continue;
    score += phraseScore(stats->idf[i], inSection[i], sectionLength, stats->sectionLength, inDocument[i],
                         documentLength, stats->documentLength);
    covered += stats->idf[i];
  }
  sqlite3_result_double(result, score * coverageFactor(covered, stats->idfSum));
}

}  // namespace

bool registerSectionRank(sqlite3* db) {
  fts5_api* api = derived::fts5Of(db);
  return api && api->xCreateFunction(api, "section_rank", nullptr, sectionRank, nullptr) == SQLITE_OK;
}

}  // namespace doclib::search
