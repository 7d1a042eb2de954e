// The parts of one `doc search` call, timed apart on a store the search
// benchmark generated: naming the library's state (seeding fingerprint),
// the search from an index that holds that state
// already, loading every manifest (the catalogue), the search given the
// manifests against the warm index (open, currency check, ranking,
// snippets), and the same search when the index is built in memory.
//
// The SQL passes a search makes over the index file are timed apart too, on
// a connection opened per iteration as a call opens one: the match alone
// (rowids), the match with our ranking function, FTS5's own bm25 ordering
// with a LIMIT (what an engine that stops early would be measured against),
// and the pass over every document's row. Arg 1 maps the file instead of
// reading it page by page.
//
//   SEARCH_BENCH_DATA=DIR/data SEARCH_BENCH_REPO=DIR/repo search_stages
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <sqlite3.h>

#include "doclib/search/cjk.h"
#include "doclib/search/index.h"
#include "doclib/search/query.h"
#include "doclib/search/rank.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/derived_index.h"

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

const doclib::Store& store() {
  static const doclib::Store s = doclib::NewStore(env("SEARCH_BENCH_DATA", "/tmp/dace-search-bench/lib10000/data"),
                                                  env("SEARCH_BENCH_REPO", "/tmp/dace-search-bench/lib10000/repo"));
  return s;
}

std::string match() {
  return doclib::search::matchExpression(doclib::search::parseSearchQuery(env("SEARCH_BENCH_QUERY", "guide 4242")));
}

void LoadCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(doclib::LoadAllLibraryManifests(store()));
}

void SearchOnly(benchmark::State& state) {
  doclib::setDerivedIndex(state.range(0) == 1);
  const auto manifests = doclib::LoadAllLibraryManifests(store());
  const std::string expression = match();
  for (auto _ : state) {
    auto page = doclib::search::searchSections(store(), manifests, {}, "", expression,
                                               [](const doclib::LocalDocManifest&) { return true; }, 0, 10);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
}

// What a call costs of the library when the index holds it already: the
// seeding check's fingerprint (which names the manifests directory), then
// the search from the index alone, checking the files of each document with
// hits. LibraryScan is what naming the state by every manifest file costs.
void LibraryState(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(doclib::LibrarySnapshot(store()).folderKey("search-index"));
}

void LibraryScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(doclib::LibrarySnapshot(store()).key("search-index"));
}

void SearchInSync(benchmark::State& state) {
  doclib::setDerivedIndex(true);
  const std::string expression = match();
  for (auto _ : state) {
    doclib::LibrarySnapshot library(store());
    auto page = doclib::search::searchInSync(store(), library.folderKey("search-index"), expression,
                                             [](const doclib::LocalDocManifest&) { return true; }, false, 0, 10);
    if (!page) state.SkipWithError("the index is not in sync with the library: run a search first");
    benchmark::DoNotOptimize(page);
  }
}

// Runs sql (?1 bound to the match) to its end on a fresh read connection;
// counts the rows.
void SqlPass(benchmark::State& state, const char* sql) {
  doclib::search::registerCjkTokenizerOnEveryConnection();
  const std::string path = store().RootDir() + "/index.sqlite";
  const std::string expression = match();
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        !doclib::search::registerSectionRank(db) ||
        (state.range(0) == 1 && sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr)) ||
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError(db ? sqlite3_errmsg(db) : "cannot open the index");
      sqlite3_close(db);
      break;
    }
    sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void MatchRows(benchmark::State& state) {
  SqlPass(state, "SELECT rowid FROM search_sections WHERE search_sections MATCH ?1");
}
void MatchRanked(benchmark::State& state) {
  SqlPass(state, "SELECT rowid, section_rank(search_sections) FROM search_sections WHERE search_sections MATCH ?1");
}
void Bm25Limit(benchmark::State& state) {
  SqlPass(state, "SELECT rowid FROM search_sections WHERE search_sections MATCH ?1 ORDER BY rank LIMIT 10");
}
void DocRows(benchmark::State& state) {
  SqlPass(state, "SELECT doc_id, digest, first_row, row_count, scope, blobs, manifest, sum FROM search_docs"
                 " WHERE ?1 IS NOT NULL");
}

}  // namespace

BENCHMARK(MatchRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MatchRanked)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Bm25Limit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DocRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryState)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryScan)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchInSync)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchOnly)->Arg(1)->Unit(benchmark::kMillisecond);                 // the index file
BENCHMARK(SearchOnly)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);  // built in memory
BENCHMARK_MAIN();
