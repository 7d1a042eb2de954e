// Builds a document store for the manifests benchmark.
//
//   store_bench_gen OUT COUNT [shipped]
//
// Writes OUT/repo/docs/library with a small shipped library (20 documents)
// and OUT/data with COUNT imported documents, stored and described by the
// same code the tool uses. With "shipped", the COUNT documents are written
// as shipped files below OUT/repo instead, for the tool's own seed command
// to store.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/manifest.h"
#include "doclib/store/store.h"

namespace {

// The number of documents in the small shipped library written alongside the imported ones in the
// default mode.
constexpr int kShippedLibrarySize = 20;

// These are inline YAML lists. documentText picks one by n modulo the array length, so personas
// cycle every 3 documents and project types every 4.
const char* const kPersonas[] = {"[kelp-arm]", "[kelp-desktop]", "[kelp-arm, kelp-desktop]"};
const char* const kTypes[] = {"[arm-embedded-app]", "[desktop-app]", "[backend-service, desktop-app]",
                              "[bsp-driver-dts]"};

// A document of a few kilobytes with complete metadata and several sections.
std::string documentText(const std::string& id, int n) {
  // Every field is derived from n. For n = 10: version 1.3.0, kind skill (10 % 5 == 0), tag
  // topic-10, personas kPersonas[1], project types kTypes[2], stack-1, prerequisite bench.doc5,
  // concept-10 twice (10 % 40 and 10 % 13), and a see_also relation to bench.doc11.
  std::string text = "---\n";
  text += "doc_id: " + id + "\n";
  text += "version: 1." + std::to_string(n % 7) + ".0\n";
  text += "kind: " + std::string(n % 5 == 0 ? "skill" : "doc") + "\n";
  text += "title: Generated guide number " + std::to_string(n) + "\n";
  text += "summary: What an agent should know about topic " + std::to_string(n) + " before changing it.\n";
  text += "updated_at: 2025-06-01\n";
  text += "tags: [bench, topic-" + std::to_string(n % 50) + ", generated]\n";
  text += "targeting:\n";
  text += "  personas: " + std::string(kPersonas[n % 3]) + "\n";
  text += "  project_types: " + std::string(kTypes[n % 4]) + "\n";
  text += "  stacks: [stack-" + std::to_string(n % 9) + "]\n";
  text += "guide:\n";
  text += "  when_to_use: When working on topic " + std::to_string(n) + ".\n";
  text += "  when_not_to_use: When topic " + std::to_string(n) + " is not involved.\n";
  // Prerequisites and relations always name bench.doc ids, whatever the document's own id, so
  // shipped.doc files point into that numbering too. The last document's relation names an id one
  // past COUNT.
  text += "  prerequisites: [bench.doc" + std::to_string(n / 2) + "]\n";
  text += "  concepts: [concept-" + std::to_string(n % 40) + ", concept-" + std::to_string(n % 13) + "]\n";
  text += "  relations:\n";
  text += "    - type: see_also\n      target_id: bench.doc" + std::to_string(n + 1) + "\n";
  text += "---\n";
  text += "# Generated guide number " + std::to_string(n) + "\n\n";
  // The body has five sections of six lines each, so every document has the same size apart from
  // its numbers.
  for (int s = 1; s <= 5; ++s) {
    text += "## Section " + std::to_string(s) + "\n\n";
    for (int line = 0; line < 6; ++line)
      text += "Check the configuration, run the tests, and read the logs before you change step " +
              std::to_string(s) + ".\n";
    text += "\n";
  }
  return text;
}

// Writes count documents as .md files under repo/docs/library/gen and stops at the first failed
// write.
bool writeShipped(const std::string& repo, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    std::string id = prefix + std::to_string(i);
    std::string path = repo + "/docs/library/gen/" + id + ".md";
    if (!files::atomicWriteFile(path, documentText(id, i))) return false;
  }
  return true;
}

bool writeImported(const doclib::Store& store, int count) {
  for (int i = 0; i < count; ++i) {
    std::string id = "bench.doc" + std::to_string(i);
    std::string text = documentText(id, i);
    // Stores the text as blobs and returns its file entry; an empty result ends the whole import
    // with false.
    auto entry = doclib::storeFileAsBlobs(store, id + ".md", text, "text/markdown", doclib::kDefaultChunkThreshold);
    if (!entry) return false;
    doclib::DocOrigin origin;
    origin.imported_from = "/home/dev/notes/" + id + ".md";
    origin.imported_at = "2025-06-01T12:00:00Z";
    auto built = doclib::buildNormalizedManifest(doclib::ParseYamlFrontmatter(text).values, text, {*entry},
                                                 "imported", origin);
    // The manifest is written as JSON into the store's manifests directory, named by the document
    // id.
    std::string path = store.ManifestsDir() + "/" + id + ".json";
    auto encoded = doclib::encodeManifestFile(built.manifest);
    if (!encoded || !files::atomicWriteFile(path, *encoded)) return false;
  }
  // The local index is rebuilt once, after every manifest is written, rather than once per
  // document.
  doclib::rebuildLocalIndex(store);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT COUNT [shipped]\n", argv[0]);
    return 2;
  }
  std::string out = argv[1];
  // atoi yields 0 for non-numeric text, and the loops skip a count of zero or below. So a bad
  // COUNT writes no documents in shipped mode, and only the shipped library otherwise.
  int count = std::atoi(argv[2]);
  bool shipped = argc > 3 && std::string(argv[3]) == "shipped";
  std::error_code ec;
  // The error_code overload keeps a missing OUT from throwing; OUT is wiped first, so every run
  // starts clean.
  std::filesystem::remove_all(out, ec);
  std::string repo = out + "/repo";
  // In shipped mode only the COUNT documents are written, as bench.doc files below repo. Otherwise
  // the 20 shipped.doc files are written, then the COUNT imported documents, and && skips the
  // import if the shipped write failed.
  bool ok = shipped ? writeShipped(repo, "bench.doc", count)
                    : writeShipped(repo, "shipped.doc", kShippedLibrarySize) &&
                          writeImported(doclib::Store{out + "/data", repo}, count);
  // Exit codes: 2 for usage, 1 for a failed write, 0 for success.
  if (!ok) {
    std::fprintf(stderr, "%s: writing the store failed\n", argv[0]);
    return 1;
  }
  return 0;
}
