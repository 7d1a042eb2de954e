// Offline handlers of the read views: guide, index map, list, outline,
// manifest, read and recommend.
#include "cli/doc_offline.h"
#include "cli/doc_offline_internal.h"
#include "doclib/disclosure/disclosure.h"
#include "doclib/search/search.h"
#include "doclib/store/store.h"

namespace cli {

namespace {

// The filter shared by list and index map. Only persona and board are
// scoped to the active project; the rest count only as typed.
doclib::DocQueryFilter queryFilter(const RunnerInput& in) {
  const ParsedArgs& a = in.args;
  doclib::DocQueryFilter f;
  f.Persona = in.ctx.persona;
  f.ProjectType = a.value("project-type");
  f.Board = in.ctx.board;
  f.Stack = a.value("stack");
  f.Module = a.value("module");
  f.Kind = a.value("kind");
  f.Catalog = a.value("catalog");
  f.Group = a.value("group");
  f.Tag = a.value("tag");
  f.Source = a.value("source");
  f.Q = a.value("q");
  f.Cursor = a.value("cursor");
  f.MaxBytes = in.maxBytes;
  return f;
}

}  // namespace

json::Object runGuide(const RunnerInput& in) { return doclib::GetDocLibraryGuide(storeFor(in)); }

json::Object runIndexMap(const RunnerInput& in) {
  doclib::DocQueryFilter f = queryFilter(in);
  f.Intent = in.args.value("intent");
  f.Concept = in.args.value("concept");
  return answerOf(doclib::GetDocIndexMap(storeFor(in), f));
}

json::Object runList(const RunnerInput& in) {
  doclib::DocQueryFilter f = queryFilter(in);
  f.Limit = in.limit;
  return answerOf(doclib::ListDocResources(storeFor(in), f));
}

// The words are the positional arguments; --q serves when there are none
// (the continuation hrefs carry the query as q).
json::Object runSearch(const RunnerInput& in) {
  std::string text;
  for (const std::string& word : in.args.positional) text += (text.empty() ? "" : " ") + word;
  if (text.empty()) text = in.args.value("q");
  doclib::DocQueryFilter f = queryFilter(in);
  f.Q.clear();
  f.Limit = in.limit;
  return answerOf(doclib::SearchLibrary(storeFor(in), f, text));
}

json::Object runOutline(const RunnerInput& in) {
  return answerOf(doclib::GetDocOutline(storeFor(in), in.docId));
}

json::Object runManifest(const RunnerInput& in) {
  return answerOf(doclib::GetDocManifest(storeFor(in), in.docId));
}

json::Object runRead(const RunnerInput& in) {
  const ParsedArgs& a = in.args;
  return answerOf(doclib::GetDocContent(storeFor(in), in.docId, a.value("section"), a.value("file"),
                                        a.value("cursor"), in.maxBytes));
}

json::Object runRecommend(const RunnerInput& in) {
  doclib::DocRecommendationContext ctx;
  if (in.args.on("stdin")) {
    // The context from standard input is used as it stands.
    std::optional<std::string> text = readAllInput(in.input);
    if (!text) return invalidJson("failed to read standard input");
    auto value = json::parse(*text);
    if (!value) return invalidJson(value.error());
    auto parsed = doclib::recommendationContextFromJson(*value);
    if (!parsed) return invalidJson(parsed.error());
    ctx = std::move(*parsed);
  } else {
    ctx.persona = in.ctx.persona.empty() ? "kelp-desktop" : in.ctx.persona;
    ctx.project_type = in.ctx.projectType;
    ctx.board_id = in.ctx.board;
    ctx.soc_family = in.args.value("soc-family");
    ctx.stacks = in.ctx.stacks;
    ctx.modules = in.ctx.modules;
    ctx.include_drafts = in.args.on("include-drafts");
    ctx.limit = in.limit;
  }
  return answerOf(doclib::RecommendLibraryDocuments(storeFor(in), ctx));
}

}  // namespace cli
