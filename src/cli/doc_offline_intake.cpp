// Offline handlers of the intake commands: import, verify, save-download,
// remove and validate.
#include "cli/doc_offline.h"
#include <unistd.h>

#include "cli/doc_offline_internal.h"
#include "cli/flags.h"
#include "doclib/intake/intake.h"
#include "doclib/intake/tree_import.h"
#include "doclib/search/search.h"
#include "doclib/store/store.h"

namespace cli {

namespace {

json::Object envelope(int64_t status, std::string code, std::string message) {
  return toMap(doclib::DocErrorEnvelope::make(status, std::move(code), std::move(message)).toValue());
}

// Standard input decoded as JSON, or the answer that refuses it.
std::expected<json::Value, json::Object> readJsonInput(std::FILE* input) {
  std::optional<std::string> text = readAllInput(input);
  if (!text) return std::unexpected(invalidJson("failed to read standard input"));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(invalidJson("invalid JSON on standard input: " + value.error()));
  return std::move(*value);
}

// A write of ours brings the search index along (search.h), so that the
// next search does not pay for it.
json::Object afterWrite(const RunnerInput& in, doclib::IntakeResult result, bool dryRun) {
  if (result && !dryRun) doclib::RefreshSearchIndex(storeFor(in));
  return answerOf(std::move(result));
}

}  // namespace

json::Object runImport(const RunnerInput& in) {
  const bool dryRun = in.sub == "verify" || in.args.on("dry-run");
  const bool overwrite = in.args.on("overwrite");
  if (!in.args.on("stdin"))
    return afterWrite(in, doclib::ImportLocalDocumentPath(storeFor(in), in.docId, overwrite, dryRun), dryRun);
  auto value = readJsonInput(in.input);
  if (!value) return std::move(value.error());
  auto request = doclib::importOptionsFromJson(*value);
  if (!request) return invalidJson(request.error());
  // Flags can switch these on, never off.
  if (overwrite) request->overwrite = true;
  if (dryRun) request->dry_run = true;
  return afterWrite(in, doclib::ImportLocalDocumentOptions(storeFor(in), *request), request->dry_run);
}

namespace {

// Trees smaller than this finish before a progress line would help.
constexpr size_t kProgressFrom = 2000;

// A progress line on standard error, redrawn in place, when standard error
// is a terminal (the answer on standard output stays the only output a
// program reads).
void drawProgress(const char* phase, size_t done, size_t total) {
  if (total < kProgressFrom || !::isatty(STDERR_FILENO)) return;
  std::fprintf(stderr, "\r\033[Kimport-tree: %s %zu/%zu", phase, done, total);
  std::fflush(stderr);
}

// Whether a tree import wrote anything: a sync that found nothing changed
// leaves the search index as it is.
bool treeChanged(const json::Object& answer) {
  const json::Value* counts = answer.find("counts");
  if (!counts) return true;
  for (const char* key : {"added", "updated", "removed"}) {
    const json::Value* n = counts->get(key);
    if (!n || !n->isInt() || n->asInt() != 0) return true;
  }
  const json::Value* index = answer.find("index");
  return !index || index->getString("change") != "unchanged";
}

}  // namespace

json::Object runImportTree(const RunnerInput& in) {
  doclib::TreeImportRequest request;
  if (in.args.on("stdin")) {
    auto value = readJsonInput(in.input);
    if (!value) return std::move(value.error());
    auto decoded = doclib::treeImportRequestFromJson(*value);
    if (!decoded) return invalidJson(decoded.error());
    // Flags can switch these on, never off.
    if (in.args.on("dry-run")) decoded->dry_run = true;
    if (in.args.on("skip-refused")) decoded->skip_refused = true;
    auto result = doclib::ImportMarkdownTree(storeFor(in), *decoded);
    const bool wrote = result && !decoded->dry_run && treeChanged(*result);
    return afterWrite(in, std::move(result), !wrote);
  }
  request.dir = in.docId;
  request.prefix = in.args.value("prefix");
  request.version = in.args.value("version");
  for (const std::string& p : in.args.every("persona"))
    for (std::string& one : splitCSV(p)) request.personas.push_back(std::move(one));
  for (const std::string& t : in.args.every("tag"))
    for (std::string& one : splitCSV(t)) request.tags.push_back(std::move(one));
  request.group = in.args.value("group");
  request.dry_run = in.args.on("dry-run");
  request.skip_refused = in.args.on("skip-refused");
  request.cursor = in.args.value("cursor");
  request.max_bytes = in.maxBytes;
  bool drew = false;
  request.progress = [&drew](const char* phase, size_t done, size_t total) {
    drawProgress(phase, done, total);
    drew = drew || total >= kProgressFrom;
  };
  auto result = doclib::ImportMarkdownTree(storeFor(in), request);
  if (drew && ::isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
  const bool wrote = result && !request.dry_run && treeChanged(*result);
  return afterWrite(in, std::move(result), !wrote);
}

json::Object runSaveDownload(const RunnerInput& in) {
  if (!in.input) return envelope(400, "missing_stdin", "save-download requires JSON payload on stdin.");
  auto value = readJsonInput(in.input);
  if (!value) return std::move(value.error());
  auto request = doclib::saveDownloadInputFromJson(*value);
  if (!request) return invalidJson(request.error());
  if (in.args.on("dry-run")) request->dry_run = true;
  const bool dryRun = request->dry_run;
  return afterWrite(in, doclib::SaveDownloadedDocument(storeFor(in), *request), dryRun);
}

json::Object runRemove(const RunnerInput& in) {
  return afterWrite(in, doclib::RemoveLibraryDocument(storeFor(in), in.docId), false);
}

json::Object runValidate(const RunnerInput& in) { return doclib::ValidateAllLibraryDocuments(storeFor(in)); }

}  // namespace cli
