/*
 * Carries out the read-side document operations. Guide, index map, list, outline, manifest, read
 * and recommend go through attachedOrLocal: they send the backend a query or body built from the
 * same inputs and fall back to the local store. Search, blob and manifests always read the local
 * store. queryFilter and filterQuery map the active context and the typed filter to the library's
 * filter and to query pairs. parseRangeFlag reads the --range text for blob, and
 * attachCliCmdToOutline adds a read command to each outline section.
 */
#include "core/doc_views.h"

#include <charconv>
#include <map>

#include "base/files.h"
#include "base/numbers.h"
#include "base/utf8.h"
#include "core/attached.h"
#include "core/loopback.h"
#include "doclib/disclosure/disclosure.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/search/search.h"
#include "doclib/store/blob_reads.h"
#include "doclib/store/catalogue.h"

namespace core {

namespace {

// The library's filter. Only persona and board are scoped to the active
// project; the rest count only as typed.
doclib::DocQueryFilter queryFilter(const AutoContext& ctx, const DocFilter& in) {
  doclib::DocQueryFilter f;
  f.Persona = ctx.persona;
  f.ProjectType = in.projectType;
  f.Board = ctx.board;
  f.Stack = in.stack;
  f.Module = in.module;
  f.Kind = in.kind;
  f.Catalog = in.catalog;
  f.Group = in.group;
  f.Tag = in.tag;
  f.Source = in.source;
  f.Q = in.q;
  f.Cursor = in.cursor;
  // The bound is read as a number here, while filterQuery sends max_bytes as typed.
  f.MaxBytes = numbers::readInteger(in.maxBytes);
  return f;
}

// ---- Attached mode: each request as the backend takes it ------------------

// The filter keys shared by list and index map; stack, module, intent and
// concept only go out for the index map, limit only for the list. Values go
// out as typed.
QueryPairs filterQuery(const AutoContext& ctx, const DocFilter& f) {
  return {{"persona", ctx.persona}, {"project_type", f.projectType}, {"board", ctx.board},
          {"kind", f.kind},         {"catalog", f.catalog},          {"group", f.group},
          {"tag", f.tag},           {"source", f.source},            {"q", f.q},
          {"cursor", f.cursor},     {"max_bytes", f.maxBytes}};
}

std::optional<Answer> forwardGuide(const std::string& url, const GuideRequest&) {
  return getFromBackend(url, "/guide");
}

std::optional<Answer> forwardIndexMap(const std::string& url, const IndexMapRequest& r) {
  QueryPairs q = filterQuery(r.context, r.filter);
  q.insert(q.end(), {{"stack", r.filter.stack}, {"module", r.filter.module}, {"intent", r.intent},
                     {"concept", r.conceptName}});
  return getFromBackend(url, "/index-map" + buildQuery(std::move(q)));
}

std::optional<Answer> forwardList(const std::string& url, const ListRequest& r) {
  QueryPairs q = filterQuery(r.context, r.filter);
  // limit goes only to the list, as typed text.
  q.emplace_back("limit", r.limit);
  return getFromBackend(url, "/resources" + buildQuery(std::move(q)));
}

std::optional<Answer> forwardOutline(const std::string& url, const OutlineRequest& r) {
  return getFromBackend(url, resourcePath(r.docId, "/outline"));
}

std::optional<Answer> forwardManifest(const std::string& url, const ManifestRequest& r) {
  return getFromBackend(url, resourcePath(r.docId, "/manifest"));
}

std::optional<Answer> forwardRead(const std::string& url, const ReadRequest& r) {
  // The doc id travels in the path, and the read options travel as query keys, as typed.
  QueryPairs q = {{"section", r.section}, {"file", r.file}, {"cursor", r.cursor}, {"max_bytes", r.maxBytes}};
  return getFromBackend(url, resourcePath(r.docId, "/content") + buildQuery(std::move(q)));
}

// A given context is answered locally.
std::optional<Answer> forwardRecommend(const std::string& url, const RecommendRequest& r) {
  if (r.given) return std::nullopt;
  const AutoContext& ctx = r.context;
  // An empty persona becomes kelp-desktop, as in the local branch; project_type and board_id are
  // left out rather than sent empty.
  json::Object body = json::makeMap({{"persona", ctx.persona.empty() ? "kelp-desktop" : ctx.persona},
                                     {"stacks", json::stringArray(ctx.stacks)},
                                     {"modules", json::stringArray(ctx.modules)},
                                     {"include_drafts", r.includeDrafts}});
  if (!ctx.projectType.empty()) body.set("project_type", ctx.projectType);
  if (!ctx.board.empty()) body.set("board_id", ctx.board);
  return postToBackend(url, "/recommendations", std::move(body));
}

}  // namespace

Answer runGuide(const Library& library, const GuideRequest& request) {
  return attachedOrLocal(library, request, forwardGuide,
                         [&] { return Answer::of(doclib::GetDocLibraryGuide(library.store())); });
}

Answer runIndexMap(const Library& library, const IndexMapRequest& request) {
  return attachedOrLocal(library, request, forwardIndexMap, [&] {
    doclib::DocQueryFilter f = queryFilter(request.context, request.filter);
    f.Intent = request.intent;
    f.Concept = request.conceptName;
    return answerOf(doclib::GetDocIndexMap(library.store(), f));
  });
}

Answer runList(const Library& library, const ListRequest& request) {
  return attachedOrLocal(library, request, forwardList, [&] {
    doclib::DocQueryFilter f = queryFilter(request.context, request.filter);
    f.Limit = numbers::readInteger(request.limit);
    return answerOf(doclib::ListDocResources(library.store(), f));
  });
}

Answer runSearch(const Library& library, const SearchRequest& request) {
  // Search has no backend form and always reads the local store.
  doclib::DocQueryFilter f = queryFilter(request.context, request.filter);
  // The search text travels separately as request.words, so the filter's Q is emptied.
  f.Q.clear();
  f.Limit = numbers::readInteger(request.limit);
  return answerOf(doclib::SearchLibrary(library.store(), f, request.words));
}

Answer runOutline(const Library& library, const OutlineRequest& request) {
  Answer answer = attachedOrLocal(library, request, forwardOutline,
                                  [&] { return answerOf(doclib::GetDocOutline(library.store(), request.docId)); });
  // The read commands are added after either branch, so a backend outline gets them too.
  if (request.readCommands) attachCliCmdToOutline(answer.body);
  return answer;
}

Answer runManifest(const Library& library, const ManifestRequest& request) {
  return attachedOrLocal(library, request, forwardManifest,
                         [&] { return answerOf(doclib::GetDocManifest(library.store(), request.docId)); });
}

Answer runRead(const Library& library, const ReadRequest& request) {
  return attachedOrLocal(library, request, forwardRead, [&] {
    // maxBytes is read as a number only in this local branch.
    return answerOf(doclib::GetDocContent(library.store(), request.docId, request.section, request.file,
                                          request.cursor, numbers::readInteger(request.maxBytes)));
  });
}

Answer runRecommend(const Library& library, const RecommendRequest& request) {
  return attachedOrLocal(library, request, forwardRecommend, [&] {
    doclib::DocRecommendationContext ctx;
    if (request.given) {
      // A given context is taken whole; the active context and the socFamily, drafts and limit
      // switches are not used.
      ctx = *request.given;
    } else {
      const AutoContext& active = request.context;
      ctx.persona = active.persona.empty() ? "kelp-desktop" : active.persona;
      ctx.project_type = active.projectType;
      ctx.board_id = active.board;
      ctx.soc_family = request.socFamily;
      ctx.stacks = active.stacks;
      ctx.modules = active.modules;
      ctx.include_drafts = request.includeDrafts;
      ctx.limit = numbers::readInteger(request.limit);
    }
    return answerOf(doclib::RecommendLibraryDocuments(library.store(), ctx));
  });
}

Answer runBlob(const Library& library, const BlobRequest& request) {
  // An invalid range is answered with a 400 invalid_range envelope before the store is read; an
  // empty --range passes both bounds open.
  ByteRange range = parseRangeFlag(request.range);
  if (!range.valid) {
    std::string message = "Invalid --range '" + request.range + "'. Expected <start>-[<end>].";
    return Answer::of(toMap(doclib::DocErrorEnvelope::make(400, "invalid_range", message).toValue()));
  }
  auto blob = doclib::ReadLibraryBlobRange(library.store(), request.digest, range.first, range.last);
  // A store error is answered with its own envelope.
  if (!blob) return Answer::of(toMap(blob.error().toValue()));
  // The bytes go out base64 encoded, and content_range is added only when the store gives one.
  json::Object answer = json::makeMap({{"ok", true},
                                       {"digest", blob->digest},
                                       {"total_size", blob->total_size},
                                       {"base64", files::base64Encode(blob->bytes)}});
  if (!blob->content_range.empty()) answer.set("content_range", blob->content_range);
  return Answer::of(std::move(answer));
}

Answer runManifests(const Library& library, const ManifestsRequest&) {
  // std::map keeps the manifests in key order, so taking begin() each time lists them sorted by
  // key.
  std::map<std::string, doclib::LocalDocManifest> table = doclib::LoadAllLibraryManifests(library.store());
  json::Array manifests;
  manifests.reserve(table.size());
  // Each manifest is released once converted, so a large library is not
  // held twice in memory.
  while (!table.empty()) manifests.emplace_back(table.extract(table.begin()).mapped().toJson());
  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("manifests", std::move(manifests));  // moved: makeMap would copy the whole list
  return Answer::of(std::move(answer));
}

std::expected<doclib::DocRecommendationContext, Answer> recommendationContextFromText(
    const std::optional<std::string>& text) {
  // Unlike the intake decoders, a parse failure keeps the parser's message without a prefix.
  if (!text) return std::unexpected(invalidJson("failed to read standard input"));
  auto value = json::parse(*text);
  if (!value) return std::unexpected(invalidJson(value.error()));
  auto parsed = doclib::recommendationContextFromJson(*value);
  if (!parsed) return std::unexpected(invalidJson(parsed.error()));
  return std::move(*parsed);
}

// The text is trimmed, lowercased and may start with "bytes="; "" gives a valid range with both
// bounds open, and errors return ByteRange{}. For example, "bytes=0-99" gives 0 and 99, "100-"
// gives 100 with an open end, and "-5" is refused because the start is missing.
ByteRange parseRangeFlag(std::string_view raw) {
  std::string text = utf8::asciiLower(utf8::trim(raw));
  if (text.empty()) return {std::nullopt, std::nullopt, true};
  std::string_view s = text;
  if (s.starts_with("bytes=")) s.remove_prefix(6);
  // The first dash splits the bounds, so in "5--0" the end is "-0", which reads as 0, while "0--1"
  // is refused.
  size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash == 0) return {};
  // A non-negative decimal, optionally signed ("+5" reads as 5; "-0" as 0).
  auto readBound = [](std::string_view part) -> std::optional<int64_t> {
    if (part.empty()) return std::nullopt;
    std::string_view digits = part;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // One sign at most: "+-1" must not read as -1.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    int64_t v = 0;
    // from_chars must consume every digit: "12a" is refused, and a value too large for int64_t
    // fails with result_out_of_range.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    // Only zero may carry a minus sign.
    if (negative && v != 0) return std::nullopt;
    return v;
  };
  std::optional<int64_t> first = readBound(s.substr(0, dash));
  if (!first) return {};
  std::string_view rest = s.substr(dash + 1);
  if (rest.empty()) return {first, std::nullopt, true};
  std::optional<int64_t> last = readBound(rest);
  if (!last) return {};
  return {first, last, true};
}

// Nothing is added unless ok is true, doc_id is a non-empty string and sections is an array.
// Within the array, non-objects and sections without a non-empty string section_id are left as
// they are.
void attachCliCmdToOutline(json::Object& answer) {
  const json::Value* ok = answer.find("ok");
  const json::Value* docId = answer.find("doc_id");
  if (!ok || !ok->isBool() || !ok->asBool()) return;
  if (!docId || !docId->isString() || docId->asString().empty()) return;
  json::Value* sections = answer.find("sections");
  if (!sections || !sections->isArray()) return;
  for (json::Value& s : sections->asArray()) {
    if (!s.isObject()) continue;
    json::Object& section = s.asObject();
    const json::Value* id = section.find("section_id");
    if (!id || !id->isString() || id->asString().empty()) continue;
    // A record keeps its declared place for the command; a plain object sorts it.
    section.set("cli_cmd", doclib::readCommand(docId->asString(), id->asString()));
  }
}

}  // namespace core
