// The parts of one `doc search` call, timed apart on a store the search
// benchmark generated: naming the library's state (seeding fingerprint),
// the search from an index that holds that state
// already, loading every manifest (the catalogue), the search given the
// manifests against the warm index (open, currency check, ranking,
// snippets), and the same search when the index is built in memory.
//
//   SEARCH_BENCH_DATA=DIR/data SEARCH_BENCH_REPO=DIR/repo search_stages
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "doclib/search/index.h"
#include "doclib/search/query.h"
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
                                             [](const doclib::LocalDocManifest&) { return true; }, 0, 10);
    if (!page) state.SkipWithError("the index is not in sync with the library: run a search first");
    benchmark::DoNotOptimize(page);
  }
}

}  // namespace

BENCHMARK(LibraryState)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryScan)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchInSync)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchOnly)->Arg(1)->Unit(benchmark::kMillisecond);                 // the index file
BENCHMARK(SearchOnly)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);  // built in memory
BENCHMARK_MAIN();
