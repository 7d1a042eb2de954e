/*
 * Decodes the JSON bodies of the import and save-download requests into their structs. String and
 * integer members and the files list are read through JsonFieldReader, whose error is checked
 * after all its reads. Objects and booleans are read by local helpers that share one error string
 * and stop after the first error. markdown is read on its own, because an absent member and an
 * empty string must stay different.
 */
#include "doclib/intake/requests.h"

#include "doclib/store/json_reader.h"

namespace doclib {

namespace {

const json::Value* present(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  // A member that is missing and one that holds JSON null both give nullptr, so null counts as
  // absent.
  return v && !v->isNull() ? v : nullptr;
}

std::string typeError(std::string_view key, std::string_view type) {
  return "member " + std::string(key) + ": expected " + std::string(type);
}

// A boolean member; the error text is set on a wrong type.
void readBool(const json::Object& o, std::string_view key, bool& out, std::string& error) {
  const json::Value* v = present(o, key);
  // Once error holds text, later calls do nothing, so only the first wrong-typed member is
  // reported.
  if (!v || !error.empty()) return;
  if (v->isBool()) out = v->asBool();
  else error = typeError(key, "boolean");
}

void readObject(const json::Object& o, std::string_view key, std::optional<json::Object>& out, std::string& error) {
  const json::Value* v = present(o, key);
  if (!v || !error.empty()) return;
  if (v->isObject()) out = v->asObject();
  else error = typeError(key, "object");
}

constexpr std::string_view kNotObject = "request must be a JSON object";

}  // namespace

std::expected<ImportDocumentOptions, std::string> importOptionsFromJson(const json::Value& value) {
  if (!value.isObject()) return std::unexpected(std::string(kNotObject));
  const json::Object& o = value.asObject();
  ImportDocumentOptions req;
  JsonFieldReader r;
  r.text(o, "file_path", req.file_path);
  r.text(o, "dir_path", req.dir_path);
  // A present non-string markdown fails at once. Null leaves the optional empty, while "" sets it
  // to an empty string.
  if (const json::Value* md = present(o, "markdown")) {
    if (!md->isString()) return std::unexpected(typeError("markdown", "string"));
    req.markdown = md->asString();
  }
  // Each list item becomes one ImportExtraFile and is appended in order.
  r.list(o, "files", [&](const json::Object& item) {
    ImportExtraFile f;
    r.text(item, "rel_path", f.rel_path);
    r.text(item, "content", f.content);
    req.files.push_back(std::move(f));
  });
  r.integer(o, "chunk_threshold_bytes", req.chunk_threshold_bytes);
  // Reader errors are returned before metadata, overwrite and dry_run are looked at.
  if (r.failed()) return std::unexpected(r.error());
  std::string error;
  // metadata, overwrite and dry_run are read in this order, so a wrong metadata is the error
  // reported even when a boolean is also wrong.
  readObject(o, "metadata", req.metadata, error);
  readBool(o, "overwrite", req.overwrite, error);
  readBool(o, "dry_run", req.dry_run, error);
  if (!error.empty()) return std::unexpected(error);
  return req;
}

std::expected<SaveDownloadInput, std::string> saveDownloadInputFromJson(const json::Value& value) {
  if (!value.isObject()) return std::unexpected(std::string(kNotObject));
  const json::Object& o = value.asObject();
  SaveDownloadInput req;
  JsonFieldReader r;
  r.text(o, "doc_id", req.doc_id);
  r.text(o, "id", req.id);
  r.text(o, "version", req.version);
  r.text(o, "markdown", req.markdown);
  r.text(o, "sha256", req.sha256);
  r.text(o, "rel_path", req.rel_path);
  r.text(o, "server_url", req.server_url);
  r.integer(o, "chunk_threshold_bytes", req.chunk_threshold_bytes);
  if (r.failed()) return std::unexpected(r.error());
  std::string error;
  readObject(o, "doc", req.doc, error);
  readBool(o, "dry_run", req.dry_run, error);
  if (!error.empty()) return std::unexpected(error);
  return req;
}

}  // namespace doclib
