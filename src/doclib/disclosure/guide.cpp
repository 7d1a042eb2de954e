/*
 * Builds the guide answer: a fixed four-step workflow from L0 to L3, the schema version, the
 * default byte budget, the number of documents and links to the other endpoints. It is produced
 * through answerOverLibrary under the key "guide", and the callback reads only the size of the
 * manifest table it is given.
 */
#include "doclib/disclosure/guide.h"

#include "base/brand.h"
#include "doclib/disclosure/cursor.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/store/catalogue.h"

namespace doclib {

namespace {

// Builds one workflow entry; steps are numbered 1 to 4 in the order a caller should use the
// levels.
json::Object workflowStep(int64_t step, const char* level, const char* endpoint, const char* purpose) {
  return json::makeMap({{"step", step}, {"level", level}, {"endpoint", endpoint}, {"purpose", purpose}});
}

json::Object guideAnswer(int64_t total);

}  // namespace

// No filter is applied here: total_documents is the size of the whole table passed to the
// callback.
json::Object GetDocLibraryGuide(const Store& store) {
  return answerOverLibrary(store, "guide", [](const std::map<std::string, LocalDocManifest>& all) {
    return guideAnswer(static_cast<int64_t>(all.size()));
  });
}

namespace {

json::Object guideAnswer(int64_t total) {
  // The endpoint texts are literal templates; the braces mark placeholders and are not escaped
  // values.
  json::Array workflow{
      workflowStep(1, "L0", "GET /api/doc-library/index-map?persona=kelp-arm|kelp-desktop",
                   "Discover start_here docs, task_routes, concept_index, and document graph (zero "
                   "bodies)."),
      workflowStep(2, "L1", "GET /api/doc-library/resources?persona=&q=&catalog=&tag=",
                   "Filter documents by persona, stack, board, or keyword with compact summaries."),
      workflowStep(3, "L2", "GET /api/doc-library/resources/{id}/outline",
                   "Inspect Markdown heading TOC with per-section byte_size and token_estimate "
                   "before reading."),
      workflowStep(4, "L3",
                   "GET /api/doc-library/resources/{id}/content?section={section_id}&max_bytes=16384",
                   "Read bounded section or full file slices with deterministic continuation "
                   "cursors."),
  };
  // The product name is read from brand when the answer is built, so the summary follows the
  // configured name.
  return json::makeMap({
      {"ok", true},
      {"schema_version", kLibrarySchemaVersion},
      {"protocol", "L0-L3 Progressive Disclosure (Local Document Library)"},
      {"summary", "Query bundled, downloaded, and locally imported " + std::string(brand::productName()) +
                      " documents without flooding the context window. Start at L0 (/index-map), "
                      "narrow via L1 (/resources) or L2 (/outline), then read only the needed "
                      "sections at L3 (/content)."},
      {"default_max_bytes", kDefaultBudget},
      {"total_documents", total},
      {"workflow", std::move(workflow)},
      {"nav", json::makeMap({{"self", kGuidePath},
                             {"index_map", kIndexMapPath},
                             {"resources", kResourcesPath},
                             {"recommendations", kRecommendationsPath},
                             {"import", kImportPath}})},
  });
}

}  // namespace

}  // namespace doclib
