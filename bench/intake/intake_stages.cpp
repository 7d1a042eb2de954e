// The stages of importing one large Markdown file, timed apart: reading,
// stage-one validation, hashing (whole file and chunks), building the
// manifest, and writing the blobs (flushed). Also the cost of one small
// blob with and without its flush.
//
//   INTAKE_BENCH_FILE=big.md INTAKE_BENCH_DIR=/tmp/x intake_stages
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "doclib/frontmatter/validate.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/intake/intake_common.h"
#include "doclib/intake/package.h"
#include "doclib/store/blobs.h"
#include "doclib/store/manifest.h"

namespace {

namespace fs = std::filesystem;

// Returns the environment variable, or fallback when it is unset or set to an empty string.
std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

const std::string& document() {
  // The file is read once, on first use. If the read fails, value_or yields an empty string, and
  // every benchmark then runs on zero bytes instead of failing.
  static const std::string text = doclib::readRegularFileNoFollow(env("INTAKE_BENCH_FILE", "big.md")).value_or("");
  return text;
}

// Gives a benchmark its own empty directory under the scratch root, clearing leftovers from
// earlier runs. These std::filesystem overloads throw on error.
std::string scratch(const std::string& name) {
  std::string dir = env("INTAKE_BENCH_DIR", "/tmp/dace-intake-bench") + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().size()));
}

// This times the read itself rather than the cached document(), so each iteration reads the file
// again.
void BM_Read(benchmark::State& state) {
  const std::string path = env("INTAKE_BENCH_FILE", "big.md");
  for (auto _ : state) benchmark::DoNotOptimize(doclib::readRegularFileNoFollow(path));
  setBytes(state);
}

void BM_Validate(benchmark::State& state) {
  // The metadata is parsed once, outside the loop, so only validation is timed.
  json::Object metadata = doclib::ParseYamlFrontmatter(document()).values;
  for (auto _ : state) benchmark::DoNotOptimize(doclib::ValidateDocumentStage1(metadata, document(), true, false));
  setBytes(state);
}

// Hashes the text in memory, whole and in chunks, with the default chunk threshold.
void BM_Hash(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        doclib::computeFileEntryMemory("big.md", document(), "text/markdown", doclib::kDefaultChunkThreshold));
  setBytes(state);
}

void BM_BuildManifest(benchmark::State& state) {
  json::Object metadata = doclib::ParseYamlFrontmatter(document()).values;
  // The entry is computed once, so the loop times manifest building alone.
  doclib::DocFileEntry entry =
      doclib::computeFileEntryMemory("big.md", document(), "text/markdown", doclib::kDefaultChunkThreshold);
  for (auto _ : state)
    benchmark::DoNotOptimize(doclib::buildNormalizedManifest(metadata, document(), {entry}, "imported", {}));
  setBytes(state);
}

void BM_WriteBlobs(benchmark::State& state) {
  doclib::DocFileEntry entry =
      doclib::computeFileEntryMemory("big.md", document(), "text/markdown", doclib::kDefaultChunkThreshold);
  for (auto _ : state) {
    // Pausing keeps the removal and re-creation of the directory out of the figure, and each
    // iteration writes into an empty directory.
    state.PauseTiming();
    doclib::Store store{scratch("blobs"), ""};
    state.ResumeTiming();
    // A failed write marks the benchmark with an error instead of reporting its time.
    if (!doclib::writeEntryBlobs(store, entry, document())) state.SkipWithError("write failed");
  }
  setBytes(state);
}

// One small blob through the store's writer (flushed), against the same
// open, write, close and rename without the flush.
void BM_SmallBlobFlushed(benchmark::State& state) {
  // One store serves all iterations, so its blobs accumulate over the run.
  doclib::Store store{scratch("small"), ""};
  int64_t i = 0;
  for (auto _ : state) {
    // The counter makes every blob's content distinct; iteration 0 gives "small file 0" plus 1000
    // x's, 1012 bytes.
    std::string bytes = "small file " + std::to_string(i++) + std::string(1000, 'x');
    auto entry = doclib::computeFileEntryMemory("f.txt", bytes, "text/plain", 0);
    if (!doclib::writeEntryBlobs(store, entry, bytes)) state.SkipWithError("write failed");
  }
}

void BM_SmallBlobUnflushed(benchmark::State& state) {
  std::string dir = scratch("small-unflushed");
  int64_t i = 0;
  for (auto _ : state) {
    std::string bytes = "small file " + std::to_string(i++) + std::string(1000, 'x');
    // Each file is named by the SHA-256 hex of its bytes, written to a .tmp path and renamed onto
    // that name, with no flush in between.
    std::string path = dir + "/" + files::sha256Hex(bytes);
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());
  }
}

// Each large stage handles the whole file, so it runs exactly three times. The small-blob cases
// run 300 times and report in microseconds.
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildManifest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteBlobs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallBlobFlushed)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_SmallBlobUnflushed)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
