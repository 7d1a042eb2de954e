// The manifest's JSON form: writing records in declared order, and reading a
// manifest file back with the type rules of the store's reader.
#include "doclib/store/json_reader.h"
#include "doclib/store/manifest.h"

namespace doclib {

namespace {

// Wraps a string list as a JSON array value. An empty list still becomes [], which is why toJson
// uses this for the members it always writes (groups, tags, badges, personas, project_types).
json::Value texts(const std::vector<std::string>& items) { return json::Value(json::stringArray(items)); }

// An empty string writes no key at all, so an unset text field and an empty one serialize the same
// way.
void addIfNotEmpty(json::Object& o, const char* key, const std::string& value) {
  if (!value.empty()) o.add(key, value);
}

// The list overload: an empty list writes no key at all, unlike texts(), which writes [].
void addIfNotEmpty(json::Object& o, const char* key, const std::vector<std::string>& value) {
  if (!value.empty()) o.add(key, texts(value));
}

// Serializes each element through its own toJson, in vector order. Used for guide relations and
// for files.
template <typename T>
json::Value records(const std::vector<T>& items) {
  json::Array list;
  list.reserve(items.size());
  for (const T& item : items) list.emplace_back(item.toJson());
  return json::Value(std::move(list));
}

// Errors are not checked here. Every r call records its type error in r, and manifestFromJson
// checks r.failed() once at the end. A chunk with "index":"0" therefore fails the whole manifest.
DocBlobChunkRef readChunk(JsonFieldReader& r, const json::Object& o) {
  DocBlobChunkRef c;
  r.integer(o, "index", c.index);
  r.text(o, "digest", c.digest);
  r.integer(o, "size", c.size);
  r.integer(o, "offset", c.offset);
  return c;
}

// The chunks are read with the same reader r, so a bad member at any depth fails the enclosing
// manifest.
DocFileEntry readFileEntry(JsonFieldReader& r, const json::Object& o) {
  DocFileEntry f;
  r.text(o, "rel_path", f.rel_path);
  r.text(o, "media_type", f.media_type);
  r.integer(o, "size", f.size);
  r.text(o, "digest", f.digest);
  r.list(o, "chunks", [&](const json::Object& c) { f.chunks.push_back(readChunk(r, c)); });
  return f;
}

void readAccessPolicy(JsonFieldReader& r, const json::Object& o, DocAccessPolicy& p) {
  r.text(o, "model", p.model);
  // sku_id keeps the raw JSON value of any type except null. The tests store both a number (42)
  // and a string ("S-1") there.
  if (const json::Value* sku = o.find("sku_id"); sku && !sku->isNull()) p.sku_id = *sku;
  r.optionalInteger(o, "price_cents", p.price_cents);
  r.text(o, "currency", p.currency);
  r.text(o, "upgrade_policy", p.upgrade_policy);
}

// The list members are read one by one. hardware_signals is set only when its member is an object,
// and the tests show an array there is rejected.
void readTargeting(JsonFieldReader& r, const json::Object& o, DocTargeting& t) {
  r.textList(o, "personas", t.personas);
  r.textList(o, "project_types", t.project_types);
  r.textList(o, "boards", t.boards);
  r.textList(o, "soc_families", t.soc_families);
  r.textList(o, "stacks", t.stacks);
  r.textList(o, "modules", t.modules);
  if (const json::Object* hw = r.object(o, "hardware_signals")) {
    DocHardwareSignals signals;
    r.textList(*hw, "dt_compatible", signals.dt_compatible);
    r.textList(*hw, "usb_vid_pid", signals.usb_vid_pid);
    t.hardware_signals = std::move(signals);
  }
}

void readGuide(JsonFieldReader& r, const json::Object& o, DocGuideMetadata& g) {
  r.text(o, "when_to_use", g.when_to_use);
  r.text(o, "when_not_to_use", g.when_not_to_use);
  r.textList(o, "prerequisites", g.prerequisites);
  r.textList(o, "concepts", g.concepts);
  // Each element of relations that reaches this callback becomes one relation with a type and a
  // target_id.
  r.list(o, "relations", [&](const json::Object& rel) {
    DocGuideRelation relation;
    r.text(rel, "type", relation.type);
    r.text(rel, "target_id", relation.target_id);
    g.relations.push_back(std::move(relation));
  });
}

// All five fields are optional in the file, since DocOrigin::toJson drops the empty ones.
void readOrigin(JsonFieldReader& r, const json::Object& o, DocOrigin& origin) {
  r.text(o, "repo_source_file", origin.repo_source_file);
  r.text(o, "imported_from", origin.imported_from);
  r.text(o, "imported_at", origin.imported_at);
  r.text(o, "download_server_url", origin.download_server_url);
  r.text(o, "downloaded_at", origin.downloaded_at);
}

}  // namespace

// model is always written. sku_id and price_cents are written whenever the optional holds a value,
// so a zero price still appears ("price_cents":0). The default free policy writes
// {"model":"free"}.
json::Object DocAccessPolicy::toJson() const {
  json::Object o = json::makeRecord({{"model", model}});
  if (sku_id) o.add("sku_id", *sku_id);
  if (price_cents) o.add("price_cents", *price_cents);
  addIfNotEmpty(o, "currency", currency);
  addIfNotEmpty(o, "upgrade_policy", upgrade_policy);
  return o;
}

// With both lists empty this writes {}. DocTargeting writes it whenever hardware_signals is set at
// all.
json::Object DocHardwareSignals::toJson() const {
  json::Object o = json::Object::Record();
  addIfNotEmpty(o, "dt_compatible", dt_compatible);
  addIfNotEmpty(o, "usb_vid_pid", usb_vid_pid);
  return o;
}

// personas and project_types are always present, even as []. The other four lists appear only when
// non-empty, and hardware_signals only when set.
json::Object DocTargeting::toJson() const {
  json::Object o = json::makeRecord({{"personas", texts(personas)}, {"project_types", texts(project_types)}});
  addIfNotEmpty(o, "boards", boards);
  addIfNotEmpty(o, "soc_families", soc_families);
  addIfNotEmpty(o, "stacks", stacks);
  addIfNotEmpty(o, "modules", modules);
  if (hardware_signals) o.add("hardware_signals", hardware_signals->toJson());
  return o;
}

json::Object DocGuideRelation::toJson() const {
  return json::makeRecord({{"type", type}, {"target_id", target_id}});
}

// All five guide members are always written, empty or not.
json::Object DocGuideMetadata::toJson() const {
  return json::makeRecord({{"when_to_use", when_to_use},
                           {"when_not_to_use", when_not_to_use},
                           {"prerequisites", texts(prerequisites)},
                           {"concepts", texts(concepts)},
                           {"relations", records(relations)}});
}

json::Object DocOrigin::toJson() const {
  json::Object o = json::Object::Record();
  addIfNotEmpty(o, "repo_source_file", repo_source_file);
  addIfNotEmpty(o, "imported_from", imported_from);
  addIfNotEmpty(o, "imported_at", imported_at);
  addIfNotEmpty(o, "download_server_url", download_server_url);
  addIfNotEmpty(o, "downloaded_at", downloaded_at);
  return o;
}

// Members are written in declared record order, the same order manifestFromJson reads them. That
// order is the file's layout; manifestCanonicalForm re-sorts it.
json::Object LocalDocManifest::toJson() const {
  json::Object o = json::Object::Record();
  o.add("schema_version", schema_version);
  o.add("id", id);
  o.add("doc_id", doc_id);
  o.add("version", version);
  o.add("kind", kind);
  o.add("title", title);
  o.add("summary", summary);
  o.add("catalog", catalog);
  o.add("groups", texts(groups));
  o.add("tags", texts(tags));
  o.add("visibility", visibility);
  o.add("access_policy", access_policy.toJson());
  o.add("targeting", targeting.toJson());
  o.add("guide", guide.toJson());
  o.add("risk_class", risk_class);
  // requested_certifications is the one manifest-level list that is omitted when empty.
  addIfNotEmpty(o, "requested_certifications", requested_certifications);
  o.add("lifecycle_status", lifecycle_status);
  o.add("badges", texts(badges));
  o.add("install_path", install_path);
  o.add("source", source);
  o.add("origin", origin.toJson());
  o.add("total_bytes", total_bytes);
  o.add("token_estimate", token_estimate);
  o.add("section_count", section_count);
  o.add("files", records(files));
  o.add("updated_at", updated_at);
  // The digest and etag are written only once computed, so a manifest that has not been digested
  // yet writes neither.
  addIfNotEmpty(o, "manifest_digest", manifest_digest);
  addIfNotEmpty(o, "etag", etag);
  return o;
}

// A JSON null yields a default manifest, not an error. Any other non-object is rejected (the test
// with ["a"]). Unknown members are ignored.
std::expected<LocalDocManifest, std::string> manifestFromJson(const json::Value& value) {
  LocalDocManifest m;
  if (value.isNull()) return m;
  if (!value.isObject()) return std::unexpected("manifest: expected a JSON object");
  const json::Object& o = value.asObject();
  JsonFieldReader r;
  r.text(o, "schema_version", m.schema_version);
  r.text(o, "id", m.id);
  r.text(o, "doc_id", m.doc_id);
  r.text(o, "version", m.version);
  r.text(o, "kind", m.kind);
  r.text(o, "title", m.title);
  r.text(o, "summary", m.summary);
  r.text(o, "catalog", m.catalog);
  r.textList(o, "groups", m.groups);
  r.textList(o, "tags", m.tags);
  r.text(o, "visibility", m.visibility);
  if (const json::Object* p = r.object(o, "access_policy")) readAccessPolicy(r, *p, m.access_policy);
  if (const json::Object* t = r.object(o, "targeting")) readTargeting(r, *t, m.targeting);
  if (const json::Object* g = r.object(o, "guide")) readGuide(r, *g, m.guide);
  r.text(o, "risk_class", m.risk_class);
  r.textList(o, "requested_certifications", m.requested_certifications);
  r.text(o, "lifecycle_status", m.lifecycle_status);
  r.textList(o, "badges", m.badges);
  r.text(o, "install_path", m.install_path);
  r.text(o, "source", m.source);
  if (const json::Object* origin = r.object(o, "origin")) readOrigin(r, *origin, m.origin);
  r.integer(o, "total_bytes", m.total_bytes);
  r.integer(o, "token_estimate", m.token_estimate);
  r.integer(o, "section_count", m.section_count);
  r.list(o, "files", [&](const json::Object& f) { m.files.push_back(readFileEntry(r, f)); });
  r.text(o, "updated_at", m.updated_at);
  r.text(o, "manifest_digest", m.manifest_digest);
  r.text(o, "etag", m.etag);
  // Reading does not stop at a bad member. The manifest is rejected here, with r's message, if any
  // read above failed.
  if (r.failed()) return std::unexpected(r.error());
  return m;
}

// Writes the indented form (true), which starts "{\n  " and ends "}\n". This fails when a number
// cannot be written as JSON, such as infinity.
std::expected<std::string, std::string> encodeManifestFile(const LocalDocManifest& manifest) {
  return json::marshalNoEscape(manifest.toValue(), true);
}

// Produces the text hashed into manifest_digest. Clearing the digest and etag first makes toJson
// omit them, so the form never depends on itself.
std::expected<std::string, std::string> manifestCanonicalForm(const LocalDocManifest& manifest) {
  LocalDocManifest bare = manifest;
  bare.manifest_digest.clear();
  bare.etag.clear();
  // Re-reading the compact text turns every record into a plain object, so
  // the second encoding sorts the keys at every level.
  auto compact = json::marshalNoEscape(bare.toValue(), false);
  // An encoding failure, such as a non-finite number, is passed up unchanged.
  if (!compact) return compact;
  auto generic = json::parse(*compact);
  if (!generic || !generic->isObject()) return std::unexpected("manifest does not read back as an object");
  json::Object& o = generic->asObject();
  o.erase("manifest_digest");
  o.erase("etag");
  // updated_at is always written by toJson, so it is removed here. This keeps the digest and etag
  // unchanged when only the date moves.
  o.erase("updated_at");
  return json::marshalNoEscape(*generic, false);
}

}  // namespace doclib
