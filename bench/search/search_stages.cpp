// The parts of one `doc search` call, timed apart on a store the search
// benchmark generated: loading every manifest (the catalogue), the search
// itself against the warm index (open, currency check, ranking, snippets),
// and the same search when the index is built in memory for the call.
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
    auto page = doclib::search::searchSections(store(), manifests, expression, [](const std::string&) { return true; },
                                               0, 10);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
}

}  // namespace

BENCHMARK(LoadCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchOnly)->Arg(1)->Unit(benchmark::kMillisecond);                 // the index file
BENCHMARK(SearchOnly)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);  // built in memory
BENCHMARK_MAIN();
