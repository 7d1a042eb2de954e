#include "doclib/search/rank.h"

#include <cmath>
#include <vector>

namespace doclib::search {

namespace {

// Document title, section heading, keywords (tags, concepts, summary), body.
constexpr double kColumnWeights[] = {5.0, 4.0, 2.0, 1.0};
constexpr int kWeightedColumns = 4;
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one query knows of the whole table: computed on its first row.
struct QueryStats {
  std::vector<double> idf;  // per phrase
  double idfSum = 0;
  double averageLength = 1;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

QueryStats* statsFor(const Fts5ExtensionApi* api, Fts5Context* fts) {
  if (auto* stats = static_cast<QueryStats*>(api->xGetAuxdata(fts, 0))) return stats;
  auto* stats = new QueryStats;
  sqlite3_int64 rows = 0, tokens = 0;
  api->xRowCount(fts, &rows);
  api->xColumnTotalSize(fts, -1, &tokens);
  if (rows > 0 && tokens > 0) stats->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 holding = 0;
    api->xQueryPhrase(fts, i, &holding, countRow);
    double n = static_cast<double>(holding), total = static_cast<double>(rows);
    double idf = std::log(1.0 + (total - n + 0.5) / (n + 0.5));
    stats->idf.push_back(idf);
    stats->idfSum += idf;
  }
  if (api->xSetAuxdata(fts, stats, [](void* p) { delete static_cast<QueryStats*>(p); }) != SQLITE_OK) return nullptr;
  return stats;
}

void sectionRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int, sqlite3_value**) {
  QueryStats* stats = statsFor(api, fts);
  if (!stats) {
    sqlite3_result_error_nomem(result);
    return;
  }
  std::vector<double> frequency(stats->idf.size(), 0.0);
  int instances = 0;
  api->xInstCount(fts, &instances);
  for (int k = 0; k < instances; ++k) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(fts, k, &phrase, &column, &offset) != SQLITE_OK) continue;
    if (column < kWeightedColumns && phrase >= 0 && static_cast<size_t>(phrase) < frequency.size())
      frequency[static_cast<size_t>(phrase)] += kColumnWeights[column];
  }
  int length = 0;
  api->xColumnSize(fts, -1, &length);
  const double norm = kK1 * (1.0 - kB + kB * static_cast<double>(length) / stats->averageLength);
  double score = 0, covered = 0;
  for (size_t i = 0; i < frequency.size(); ++i) {
    if (frequency[i] <= 0) continue;
    score += stats->idf[i] * frequency[i] * (kK1 + 1.0) / (frequency[i] + norm);
    covered += stats->idf[i];
  }
  // A section with all the rarer words beats one that repeats a single one.
  const double share = stats->idfSum > 0 ? covered / stats->idfSum : 1.0;
  sqlite3_result_double(result, score * (0.25 + 0.75 * share));
}

fts5_api* fts5Of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

bool registerSectionRank(sqlite3* db) {
  fts5_api* api = fts5Of(db);
  return api && api->xCreateFunction(api, "section_rank", nullptr, sectionRank, nullptr) == SQLITE_OK;
}

}  // namespace doclib::search
