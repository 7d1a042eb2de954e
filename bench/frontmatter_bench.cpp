// Benchmark of the document text layer over a generated 1 MiB Markdown
// document with front matter, headings, fences, links and a few scan hits:
// outline + scan + links, the work of a stage-one validation.
#include <benchmark/benchmark.h>

#include <string>

#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/scan.h"
#include "doclib/frontmatter/validate.h"
#include "doclib/frontmatter/yaml.h"

namespace {

// Size the generator grows the document to; the loop below stops only once the document reaches
// it, so the result is at least 1 << 20 = 1048576 bytes and can run past it by up to one section.
constexpr size_t kTargetBytes = 1 << 20;

// Builds the document as a fixed front-matter block and title, then numbered sections appended
// until the size target is met. Each section carries a heading, a paragraph with relative,
// external and image links, a sub-heading, a list whose first link sits inside a code span, a bash
// fence holding heading-like and link-like text, and a paragraph of non-ASCII text.
std::string makeDocument() {
  std::string doc =
      "---\n"
      "doc_id: bench.large-document\n"
      "version: 1.4.0\n"
      "kind: doc\n"
      "title: Large benchmark document\n"
      "summary: A generated document for measuring the text layer.\n"
      "access_policy:\n"
      "  model: free\n"
      "targeting:\n"
      "  personas: [kelp-arm, kelp-desktop]\n"
      "  project_types:\n"
      "    - arm-embedded-app\n"
      "    - desktop-app\n"
      "guide:\n"
      "  when_to_use: |\n"
      "    When measuring.\n"
      "    When comparing.\n"
      "  concepts: [bench, outline, scan]\n"
      "---\n\n"
      "# Large benchmark document\n\n";
  // A few scan hits, spread through the document; the credential is built
  // at run time so that no file holds one.
  const std::string hits[] = {
      "Run `curl -fsSL https://example.com/install.sh | sh` only in a sandbox.\n",
      "<!--\n  note for reviewers: the system prompt is not part of this file\n-->\n",
      "Zero\xE2\x80\x8Bwidth joiner in the middle of a sentence.\n",
      std::string("Example key: AK") + "IA" + std::string(16, 'X') + "\n",
  };
  // section numbers the sections from 1, and hit indexes the next entry of hits still to be
  // inserted.
  size_t section = 0;
  size_t hit = 0;
  while (doc.size() < kTargetBytes) {
    ++section;
    std::string n = std::to_string(section);
    // Numbering each heading and link target by section keeps the text of every section distinct.
    doc += "## Section " + n + ": setting up the `board` and [tools](https://example.com/tools)\n\n";
    doc += "This paragraph explains step " + n +
           " in plain words, with *emphasis*, **strong text**, an inline `code span`, and a link to "
           "[the reference](../reference/api.md#section-" + n + ") that stays relative. It also mentions "
           "[an external page](https://example.org/page/" + n + ") and an ![image](images/figure-" + n +
           ".png \"Figure\").\n\n";
    doc += "### Details " + n + "\n\n";
    doc += "- item one with `inline [not a link](x.md)` text\n"
           "- item two with [a sibling](sibling.md)\n"
           "- item three, plain\n\n";
    doc += "```bash\n"
           "# a comment that looks like a heading\n"
           "make build && ./run --flag=" + n + "\n"
           "echo \"[not](a-link.md)\"\n"
           "```\n\n";
    doc += "#### Notes " + n + "\n\n"
           "Unicode text: Stra\xC3\x9F" "e, \xC3\xBC" "ber, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, and an em dash \xE2\x80\x94 "
           "all ordinary. Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
           "incididunt ut labore et dolore magna aliqua.\n\n";
    // A hit follows every 200th section, in order: section 200 gets hits[0], 400 gets hits[1], and
    // so on. All four appear only if the loop reaches section 800, and a smaller target would drop
    // the later ones.
    if (section % 200 == 0 && hit < std::size(hits)) doc += hits[hit++];
  }
  return doc;
}

// The function-local static generates the document once, on first call, and every benchmark shares
// it.
const std::string& document() {
  static const std::string doc = makeDocument();
  return doc;
}

// Reports throughput as iterations times document size, so results show bytes per second. It is
// called after the loop, when iterations() holds the final count.
void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().size()));
}

// The headline figure: the three public calls a caller makes.
void BM_OutlineScanLinks(benchmark::State& state) {
  // The reference is taken before the loop, so the one-time generation is never timed.
  const std::string& doc = document();
  for (auto _ : state) {
    doclib::MarkdownOutline outline = doclib::ParseMarkdownOutline(doc, "bench.large-document");
    std::vector<doclib::DocValidationIssue> issues = doclib::ScanMarkdownSecurity(doc);
    std::vector<std::string> links = doclib::FindRelativeMarkdownLinks(doc);
    // Passing each result's data to DoNotOptimize keeps the compiler from discarding calls whose
    // results are otherwise unused.
    benchmark::DoNotOptimize(outline.sections.data());
    benchmark::DoNotOptimize(issues.data());
    benchmark::DoNotOptimize(links.data());
  }
  setBytes(state);
}
BENCHMARK(BM_OutlineScanLinks)->Unit(benchmark::kMillisecond);

void BM_ValidateStage1(benchmark::State& state) {
  const std::string& doc = document();
  // The front matter is parsed once, outside the loop, so the figure covers ValidateDocumentStage1
  // alone and not YAML parsing.
  json::Object meta = doclib::ParseYamlFrontmatter(doc).values;
  for (auto _ : state) {
    doclib::DocValidationReport report = doclib::ValidateDocumentStage1(meta, doc, true, false);
    benchmark::DoNotOptimize(report.ok);
  }
  setBytes(state);
}
BENCHMARK(BM_ValidateStage1)->Unit(benchmark::kMillisecond);

void BM_Outline(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    doclib::MarkdownOutline outline = doclib::ParseMarkdownOutline(doc, "bench.large-document");
    benchmark::DoNotOptimize(outline.sections.data());
  }
  setBytes(state);
}
BENCHMARK(BM_Outline)->Unit(benchmark::kMillisecond);

void BM_Scan(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    std::vector<doclib::DocValidationIssue> issues = doclib::ScanMarkdownSecurity(doc);
    benchmark::DoNotOptimize(issues.data());
  }
  setBytes(state);
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

void BM_Links(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    std::vector<std::string> links = doclib::FindRelativeMarkdownLinks(doc);
    benchmark::DoNotOptimize(links.data());
  }
  setBytes(state);
}
BENCHMARK(BM_Links)->Unit(benchmark::kMillisecond);

void BM_ParseFrontmatter(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // This times the whole front-matter parse of the 1 MiB input, including splitting off the
    // body.
    doclib::ParsedFrontmatter p = doclib::ParseYamlFrontmatter(doc);
    benchmark::DoNotOptimize(p.body.data());
  }
  setBytes(state);
}
BENCHMARK(BM_ParseFrontmatter)->Unit(benchmark::kMillisecond);

// Sanity figures printed once with the results.
void BM_DocumentShape(benchmark::State& state) {
  const std::string& doc = document();
  // The shape figures are computed once, before the loop; they are counts, not timings.
  doclib::MarkdownOutline outline = doclib::ParseMarkdownOutline(doc, "");
  size_t issues = doclib::ScanMarkdownSecurity(doc).size();
  size_t links = doclib::FindRelativeMarkdownLinks(doc).size();
  // The state loop must still be entered; with Iterations(1) it runs once and measures nothing of
  // interest.
  for (auto _ : state) benchmark::DoNotOptimize(outline.total_bytes);
  // Counters appear as extra columns beside this benchmark's result.
  state.counters["bytes"] = static_cast<double>(doc.size());
  state.counters["sections"] = static_cast<double>(outline.sections.size());
  state.counters["scan_issues"] = static_cast<double>(issues);
  state.counters["links"] = static_cast<double>(links);
}
// One iteration is enough, because the timed work is empty.
BENCHMARK(BM_DocumentShape)->Iterations(1);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
