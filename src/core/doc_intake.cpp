/*
 * Carries out the operations that change or check the document library. Import, verify, remove,
 * validate and seed go through attachedOrLocal: they try the backend when the library is attached
 * and answer from the local store when it gives nothing. Import-tree and save-download are local
 * only. Local writes pass through afterWrite, which refreshes the search index only for a
 * successful write that is not a dry run. The *FromText functions turn standard input into request
 * types, and each failure becomes an invalid-JSON answer.
 */
#include "core/doc_intake.h"

#include <filesystem>
#include <system_error>

#include "core/attached.h"
#include "doclib/intake/intake.h"
#include "doclib/search/search.h"
#include "doclib/store/seed.h"

namespace core {

namespace {

Answer envelope(int64_t status, std::string code, std::string message) {
  return Answer::of(toMap(doclib::DocErrorEnvelope::make(status, std::move(code), std::move(message)).toValue()));
}

// A write of ours brings the search index along (search.h), so that the
// next search does not pay for it.
Answer afterWrite(const doclib::Store& store, doclib::IntakeResult result, bool dryRun) {
  // A failed result or a dry run leaves the index as it is; either way answerOf turns the result
  // into the answer.
  if (result && !dryRun) doclib::RefreshSearchIndex(store);
  return answerOf(std::move(result));
}

Answer importLocally(const Library& library, const ImportRequest& request) {
  doclib::Store store = library.store();
  // Without a full request the path alone is imported.
  if (!request.options)
    return afterWrite(store, doclib::ImportLocalDocumentPath(store, request.path, request.overwrite, request.dryRun),
                      request.dryRun);
  // The switches are ORed in: a request with overwrite true stays true when the switch is off, and
  // the request's own dry_run then decides the index refresh.
  doclib::ImportDocumentOptions options = *request.options;
  if (request.overwrite) options.overwrite = true;
  if (request.dryRun) options.dry_run = true;
  return afterWrite(store, doclib::ImportLocalDocumentOptions(store, options), options.dry_run);
}

// Whether a tree import wrote anything: a sync that found nothing changed
// leaves the search index as it is.
bool treeChanged(const json::Object& answer) {
  // A missing counts object counts as changed, as does any of added, updated or removed that is
  // missing, not an integer or non-zero. With all three at 0, only index.change equal to
  // "unchanged" reports no change.
  const json::Value* counts = answer.find("counts");
  if (!counts) return true;
  for (const char* key : {"added", "updated", "removed"}) {
    const json::Value* n = counts->get(key);
    if (!n || !n->isInt() || n->asInt() != 0) return true;
  }
  const json::Value* index = answer.find("index");
  return !index || index->getString("change") != "unchanged";
}

// A tree refused, or a request the import cannot start on, exits as a
// policy refusal or invalid arguments do.
bool isTreeRefusal(const json::Object& answer) {
  const json::Value* code = answer.find("error_code");
  return code && code->isString() &&
         (code->asString() == doclib::kTreeRefused || code->asString() == doclib::kInvalidTreeRequest);
}

// Standard input decoded as JSON, or the answer that refuses it.
std::expected<json::Value, Answer> jsonInput(const std::optional<std::string>& text) {
  // nullopt means standard input could not be read; a parse failure keeps the parser's message
  // after the prefix.
  if (!text) return std::unexpected(invalidJson("failed to read standard input"));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(invalidJson("invalid JSON on standard input: " + value.error()));
  return std::move(*value);
}

// ---- Attached mode: each request as the backend takes it ------------------

// The body of verify and import: the path goes out absolute, under the key
// that says whether it names a directory.
json::Object intakeBody(std::string path, bool overwrite, bool dryRun) {
  // The path is made absolute against this process's working directory; if that fails it goes as
  // typed.
  if (!path.empty()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.string();
  }
  std::error_code ec;
  // A path that is empty, missing or unreadable goes under file_path, since is_directory then
  // answers false.
  bool isDir = !path.empty() && std::filesystem::is_directory(path, ec);
  return json::makeMap({{"overwrite", overwrite}, {"dry_run", dryRun}, {isDir ? "dir_path" : "file_path", path}});
}

// A full import request is answered locally; a dry run goes to the
// backend's verify endpoint.
std::optional<Answer> forwardImport(const std::string& url, const ImportRequest& r) {
  // A full request returns nothing, which makes attachedOrLocal answer locally.
  if (r.options) return std::nullopt;
  return postToBackend(url, r.dryRun ? "/verify" : "/import", intakeBody(r.path, r.overwrite, r.dryRun));
}

std::optional<Answer> forwardVerify(const std::string& url, const VerifyRequest& r) {
  if (r.options) return std::nullopt;
  // Verify always sends dry_run true.
  return postToBackend(url, "/verify", intakeBody(r.path, r.overwrite, true));
}

std::optional<Answer> forwardRemove(const std::string& url, const RemoveRequest& r) {
  return postToBackend(url, "/delete", json::makeMap({{"doc_id", r.docId}}));
}

std::optional<Answer> forwardValidate(const std::string& url, const ValidateRequest&) {
  return getFromBackend(url, "/validate");
}

std::optional<Answer> forwardSeed(const std::string& url, const SeedRequest& r) {
  return postToBackend(url, "/seed", json::makeMap({{"overwrite", r.overwrite}}));
}

}  // namespace

Answer runImport(const Library& library, const ImportRequest& request) {
  return attachedOrLocal(library, request, forwardImport, [&] { return importLocally(library, request); });
}

Answer runVerify(const Library& library, const VerifyRequest& request) {
  return attachedOrLocal(library, request, forwardVerify, [&] {
    // The local verify is an import with dryRun set, so nothing is written and the index is not
    // refreshed.
    return importLocally(library, ImportRequest{request.path, request.options, request.overwrite, true});
  });
}

Answer runImportTree(const Library& library, const ImportTreeRequest& request) {
  doclib::Store store = library.store();
  auto result = doclib::ImportMarkdownTree(store, request);
  // afterWrite is given !wrote as its dry-run flag, so the index is refreshed only for a
  // successful, non-dry import that changed something.
  const bool wrote = result && !request.dry_run && treeChanged(*result);
  Answer answer = afterWrite(store, std::move(result), !wrote);
  // The exit code is raised after the answer is built, whatever code answerOf chose.
  if (isTreeRefusal(answer.body)) answer.exitCode = 2;
  return answer;
}

Answer runSaveDownload(const Library& library, const SaveDownloadRequest& request) {
  if (!request.input) return envelope(400, "missing_stdin", "save-download requires JSON payload on stdin.");
  doclib::SaveDownloadInput input = *request.input;
  // As with import, the switch can only turn dry_run on.
  if (request.dryRun) input.dry_run = true;
  doclib::Store store = library.store();
  return afterWrite(store, doclib::SaveDownloadedDocument(store, input), input.dry_run);
}

Answer runRemove(const Library& library, const RemoveRequest& request) {
  return attachedOrLocal(library, request, forwardRemove, [&] {
    doclib::Store store = library.store();
    // A successful removal always refreshes the index.
    return afterWrite(store, doclib::RemoveLibraryDocument(store, request.docId), false);
  });
}

Answer runValidate(const Library& library, const ValidateRequest& request) {
  return attachedOrLocal(library, request, forwardValidate,
                         [&] { return Answer::of(doclib::ValidateAllLibraryDocuments(library.store())); });
}

Answer runSeed(const Library& library, const SeedRequest& request) {
  return attachedOrLocal(library, request, forwardSeed,
                         [&] { return Answer::of(doclib::SeedLibraryDocuments(library.store(), request.overwrite)); });
}

// Each decoder reads, parses, then converts to its request type; the first failure is returned as
// an invalid-JSON answer.
std::expected<doclib::ImportDocumentOptions, Answer> importOptionsFromText(const std::optional<std::string>& text) {
  auto value = jsonInput(text);
  if (!value) return std::unexpected(std::move(value.error()));
  auto request = doclib::importOptionsFromJson(*value);
  if (!request) return std::unexpected(invalidJson(request.error()));
  return std::move(*request);
}

std::expected<ImportTreeRequest, Answer> importTreeRequestFromText(const std::optional<std::string>& text) {
  auto value = jsonInput(text);
  if (!value) return std::unexpected(std::move(value.error()));
  auto request = doclib::treeImportRequestFromJson(*value);
  if (!request) return std::unexpected(invalidJson(request.error()));
  return std::move(*request);
}

std::expected<doclib::SaveDownloadInput, Answer> saveDownloadInputFromText(const std::optional<std::string>& text) {
  auto value = jsonInput(text);
  if (!value) return std::unexpected(std::move(value.error()));
  auto request = doclib::saveDownloadInputFromJson(*value);
  if (!request) return std::unexpected(invalidJson(request.error()));
  return std::move(*request);
}

}  // namespace core
