// What the offline runner hands to each sub-command's handler.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "cli/auto_context.h"
#include "cli/flags.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/store/store.h"

namespace cli {

struct RunnerInput {
  const std::string& sub;
  const ParsedArgs& args;
  const AutoContext& ctx;
  std::FILE* input;            // standard input; nullptr when there is none
  std::string dataDirSetting;  // raw KELP_DATA_DIR ("" when unset)
  std::string repoRootSetting; // raw KELP_REPO_ROOT ("" when unset)
  int64_t maxBytes = 0;        // flag max-bytes, 0 when missing or malformed
  int64_t limit = 0;           // flag limit, likewise
  std::string docId;           // first positional argument, or ""
};

// Handlers for the store commands (seed, manifests, blob).
json::Object runSeed(const RunnerInput& in);
json::Object runManifests(const RunnerInput& in);
json::Object runBlob(const RunnerInput& in);

// Handlers for the read views.
json::Object runGuide(const RunnerInput& in);
json::Object runIndexMap(const RunnerInput& in);
json::Object runList(const RunnerInput& in);
json::Object runOutline(const RunnerInput& in);
json::Object runManifest(const RunnerInput& in);
json::Object runRead(const RunnerInput& in);
json::Object runRecommend(const RunnerInput& in);
json::Object runSearch(const RunnerInput& in);

// Handlers for the intake commands (import and verify share one).
json::Object runImport(const RunnerInput& in);
json::Object runImportTree(const RunnerInput& in);
json::Object runSaveDownload(const RunnerInput& in);
json::Object runRemove(const RunnerInput& in);
json::Object runValidate(const RunnerInput& in);

// The answer for a sub-command the runner has no operation for.
json::Object unknownCommand(const std::string& sub);

// The store the settings name.
doclib::Store storeFor(const RunnerInput& in);

// A library answer as printed: the object, or the envelope of its failure.
json::Object answerOf(std::expected<json::Object, doclib::DocErrorEnvelope> result);

// The 400 "invalid_json" envelope with the given message.
json::Object invalidJson(const std::string& message);

// Reads the whole input stream; nothing when it cannot be read.
std::optional<std::string> readAllInput(std::FILE* input);

}  // namespace cli
