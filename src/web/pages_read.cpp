// The pages that only read: overview, browse, search, and the failures.
#include <utility>

#include "base/parallel.h"
#include "doclib/store/catalogue.h"
#include "web/graph.h"
#include "web/page_parts.h"
#include "web/pages.h"

namespace web {

namespace {

// Passed to overviewFacts as the node limit; the graph caption then reports how many nodes came
// back against the "connected" total.
constexpr size_t kGraphNodes = 40;
// At most this many concepts get a row; the rest are summed in one closing line that points to
// search.
constexpr size_t kConceptsShown = 120;
// Each concept links at most this many documents. A concept with 11 documents shows 8 links, then
// "and 3 more", which links to /search?q=<concept>.
constexpr size_t kDocsPerConcept = 8;

// An absent key and a key given as empty both yield the empty string, so callers cannot tell the
// two apart.
std::string queryValue(const Form& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

// The filters of the list and the search, from the page's query.
doclib::DocQueryFilter listFilter(const Form& query) {
  // Persona, Board and MaxBytes keep their defaults here; only overviewPage sets those fields.
  doclib::DocQueryFilter f;
  f.ProjectType = queryValue(query, "project_type");
  f.Kind = queryValue(query, "kind");
  f.Catalog = queryValue(query, "catalog");
  f.Group = queryValue(query, "group");
  f.Tag = queryValue(query, "tag");
  f.Source = queryValue(query, "source");
  f.Q = queryValue(query, "q");
  f.Cursor = queryValue(query, "cursor");
  // An empty or absent limit leaves Limit at its default. std::stoll reads a leading number, so
  // "12x" gives 12. A value with no leading number, such as "abc", or one out of range throws, and
  // the catch then sets Limit to 0.
  if (std::string limit = queryValue(query, "limit"); !limit.empty()) {
    try {
      f.Limit = std::stoll(limit);
    } catch (...) {
      f.Limit = 0;
    }
  }
  return f;
}

// The id "f-<name>" ties the label to its input. Label and value are escaped, but name is inserted
// raw, so callers pass only fixed literal names.
std::string textInput(std::string_view name, std::string_view label, std::string_view value) {
  return "<label for=\"f-" + std::string(name) + "\">" + escape(label) + "<input id=\"f-" + std::string(name) +
         "\" name=\"" + std::string(name) + "\" value=\"" + escape(value) + "\"></label>";
}

// Option values and labels are inserted unescaped, so only literals belong in options. An option
// is marked selected when its value equals value exactly. If none matches, the browser shows the
// first option.
std::string selectInput(std::string_view name, std::string_view label, std::string_view value,
                        std::initializer_list<std::pair<const char*, const char*>> options) {
  std::string out = "<label for=\"f-" + std::string(name) + "\">" + escape(label) + "<select id=\"f-" +
                    std::string(name) + "\" name=\"" + std::string(name) + "\">";
  for (const auto& [v, l] : options) {
    out += "<option value=\"";
    out += v;
    // The comparison is string_view against a C string, so this is a content comparison, not a
    // pointer comparison.
    out += value == v ? "\" selected>" : "\">";
    out += l;
    out += "</option>";
  }
  return out + "</select></label>";
}

// The next page's link, when the answer has more.
std::string pager(std::string_view path, const Form& query, const json::Object& answer) {
  // The next cursor is read from continuation.next.cursor. An empty cursor means the answer has no
  // further page.
  const json::Object& cont = object(answer, "continuation");
  std::string next(text(object(cont, "next"), "cursor"));
  std::string out = "<nav class=\"pager\" aria-label=\"Pages\">";
  bool any = false;
  // "First page" appears only when the current request already carries a cursor. It keeps every
  // other query pair, so the filters survive.
  if (!queryValue(query, "cursor").empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [k, v] : query)
      if (k != "cursor") pairs.push_back({k, v});
    out += "<a href=\"" + escape(linkWithQuery(path, pairs)) + "\">First page</a>";
    any = true;
  }
  // The old cursor is dropped before the new one is appended, so the link never carries two cursor
  // parameters. The count comes from continuation.remaining_items.
  if (!next.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [k, v] : query)
      if (k != "cursor") pairs.push_back({k, v});
    pairs.push_back({"cursor", next});
    out += "<a href=\"" + escape(linkWithQuery(path, pairs)) + "\" rel=\"next\">Next page (" +
           grouped(integer(cont, "remaining_items")) + " more)</a>";
    any = true;
  }
  // When neither link applies, this returns the empty string rather than an empty nav element.
  return any ? out + "</nav>" : "";
}

// Each item's id is shown twice: as the link and again in muted monospace under the reason given
// by "why".
std::string startHere(const json::Object& map) {
  const json::Array& items = array(map, "start_here");
  std::string out = "<section aria-labelledby=\"start-here\"><h2 id=\"start-here\">Start here</h2>";
  if (items.empty()) return out + "<p>No start-here documents for this persona and board.</p></section>";
  out += "<ul class=\"cards\">";
  for (const json::Value& item : items) {
    out += "<li class=\"card\">" + docLink(item.getString("id"), item.getString("title")) + "<p>" +
           escape(item.getString("why")) + "</p><p class=\"mono muted\">" + escape(item.getString("id")) +
           "</p></li>";
  }
  return out + "</ul></section>";
}

// Routes that are not objects are skipped. read_order steps keep their order in an ordered list,
// and pitfalls that are not strings are dropped.
std::string taskRoutes(const json::Object& map) {
  const json::Array& routes = array(map, "task_routes");
  std::string out = "<section aria-labelledby=\"routes\"><h2 id=\"routes\">Task routes</h2>";
  if (routes.empty()) return out + "<p>No task routes for this persona and board.</p></section>";
  out += "<table><thead><tr><th scope=\"col\">Intent</th><th scope=\"col\">Read in this order</th>"
         "<th scope=\"col\">Pitfalls</th></tr></thead><tbody>";
  for (const json::Value& route : routes) {
    if (!route.isObject()) continue;
    const json::Object& r = route.asObject();
    out += "<tr><td><strong>" + escape(text(r, "intent")) + "</strong><br>" + tagList(array(r, "match_terms")) +
           "</td><td><ol>";
    for (const json::Value& step : array(r, "read_order"))
      out += "<li>" + docLink(step.getString("id")) + " — " + escape(step.getString("why")) + "</li>";
    out += "</ol></td><td><ul>";
    for (const json::Value& p : array(r, "pitfalls"))
      if (p.isString()) out += "<li>" + escape(p.asString()) + "</li>";
    out += "</ul></td></tr>";
  }
  return out + "</tbody></table></section>";
}

// Concepts appear in the order the index object yields its members; this code does not sort them.
std::string concepts(const json::Object& map) {
  const json::Object& index = object(map, "concept_index");
  std::string out = "<section aria-labelledby=\"concepts\"><h2 id=\"concepts\">Concepts</h2>";
  if (index.empty()) return out + "<p>No concepts.</p></section>";
  out += "<dl class=\"meta\">";
  size_t shown = 0;
  for (const json::Member& m : index.members()) {
    // The post-increment compares before it counts. Members 0 through 119 render, and the break
    // comes on the 121st member, so exactly kConceptsShown rows appear.
    if (shown++ == kConceptsShown) break;
    out += "<dt>" + escape(m.key) + "</dt><dd>";
    // A concept whose value is not an array reads as this empty list, so it still gets a term with
    // an empty description.
    const json::Array none;
    const json::Array& docs = m.value.isArray() ? m.value.asArray() : none;
    for (size_t i = 0; i < docs.size() && i < kDocsPerConcept; ++i)
      out += (i ? ", " : "") + docLink(docs[i].getString("id"));
    if (docs.size() > kDocsPerConcept)
      out += " and <a href=\"" + escape(linkWithQuery("/search", {{"q", m.key}})) + "\">" +
             grouped(static_cast<int64_t>(docs.size() - kDocsPerConcept)) + " more</a>";
    out += "</dd>";
  }
  out += "</dl>";
  // The closing line counts only the unshown concepts. An index of 150 gives "And 30 more
  // concepts".
  if (index.size() > kConceptsShown)
    out += "<p>And " + grouped(static_cast<int64_t>(index.size() - kConceptsShown)) +
           " more concepts; search finds them.</p>";
  return out + "</section>";
}

}  // namespace

// overviewFacts runs on a background thread while indexMap runs on this one. Only indexMap gets
// the 256-byte budget.
Page overviewPage(const Library& library, const Form& query) {
  doclib::DocQueryFilter filter;
  filter.Persona = queryValue(query, "persona");
  filter.Board = queryValue(query, "board");
  // The nodes are the list's business: the smallest budget keeps them out.
  filter.MaxBytes = 256;
  // scope copies only persona and board, so the facts and the graph are not limited by the budget
  // set on filter.
  doclib::DocQueryFilter scope;
  scope.Persona = filter.Persona;
  scope.Board = filter.Board;
  // Both walk the whole library; side by side they take the time of one.
  json::Object facts;
  // The lambda captures library, scope and facts by reference. They must outlive the thread, which
  // the join below guarantees.
  parallel::Background drawing([&library, &scope, &facts] {
    // Like the page, kept by the caller: nothing to store on the way.
    doclib::AnswersKeptByCaller kept;
    facts = library.overviewFacts(scope, kGraphNodes);
  });
  Answer map = library.indexMap(filter);
  // The join comes before any return, including the error return below. Without it the thread
  // could outlive the locals it writes. facts is read only after this point.
  drawing.join();
  // On failure the facts just computed are dropped, and envelopePage chooses the status.
  if (!map) return envelopePage(map.error());

  std::string main = "<h1>What an agent sees first</h1>"
                     "<form class=\"filters\" method=\"get\" action=\"/\">";
  // Only these persona values are offered. Any other persona in the URL still filters the map, but
  // the select then shows its first option.
  main += selectInput("persona", "Persona", filter.Persona,
                      {{"", "Any persona"}, {"kelp-arm", "kelp-arm"}, {"kelp-desktop", "kelp-desktop"}});
  main += textInput("board", "Board", filter.Board);
  main += "<button type=\"submit\">Show</button></form>";
  main += startHere(*map) + taskRoutes(*map) + concepts(*map);

  // The stored total comes from the background facts. The matched count comes from the map's
  // counts object.
  main += "<section aria-labelledby=\"numbers\"><h2 id=\"numbers\">The library in numbers</h2><p>" +
          grouped(integer(facts, "total")) + " documents stored; " +
          grouped(integer(object(*map, "counts"), "matched_documents")) +
          " match this persona and board.</p><div class=\"cards\">" +
          countTable("By kind", object(facts, "by_kind")) + countTable("By source", object(facts, "by_source")) +
          countTable("By status", object(facts, "by_status")) + "</div></section>";

  const json::Object& graph = object(facts, "graph");
  main += "<section aria-labelledby=\"graph\"><h2 id=\"graph\">Document graph</h2>";
  std::string svg = graphSvg(graph);
  // graphSvg returns an empty string when there is nothing to draw, and the page then says so in
  // words.
  if (svg.empty()) {
    main += "<p>No document of this scope names a prerequisite or a relation.</p>";
  } else {
    // The caption compares the nodes actually drawn, at most kGraphNodes, with the number of
    // connected documents.
    main += "<p>Solid arrows lead from a prerequisite to the document that needs it; dashed ones are relations. "
            "Shown: the " + grouped(static_cast<int64_t>(array(graph, "nodes").size())) + " best connected of " +
            grouped(integer(graph, "connected")) + " connected documents.</p><div class=\"graph\">" + svg + "</div>";
  }
  main += "</section>";
  return {200, pageShell("Overview", Section::kOverview, main)};
}

// The filter form is built before the list is checked, so an error page still shows the filled-in
// form.
Page browsePage(const Library& library, const Form& query) {
  doclib::DocQueryFilter filter = listFilter(query);
  Answer list = library.list(filter);
  std::string main = "<h1>Browse the library</h1><form class=\"filters\" method=\"get\" action=\"/docs\">";
  main += textInput("q", "Words in id, title or summary", filter.Q);
  main += textInput("kind", "Kind", filter.Kind);
  main += selectInput("source", "Source", filter.Source,
                      {{"", "Any source"}, {"bundled", "bundled"}, {"imported", "imported"},
                       {"downloaded", "downloaded"}});
  main += textInput("catalog", "Catalog", filter.Catalog) + textInput("group", "Group", filter.Group) +
          textInput("tag", "Tag", filter.Tag) + textInput("project_type", "Project type", filter.ProjectType);
  main += "<button type=\"submit\">Filter</button></form>";
  // A status of 400 or more is kept as is. Anything lower becomes 400, so a failed list never
  // renders as a success.
  if (!list) return {list.error().status >= 400 ? static_cast<int>(list.error().status) : 400,
                     pageShell("Browse", Section::kBrowse, main + envelopeHtml(list.error()))};
  const json::Array& items = array(*list, "items");
  // total counts every match, while items holds only this page of them.
  main += "<p>" + grouped(integer(*list, "total")) + " documents match.</p>";
  if (!items.empty()) {
    main += "<table><thead><tr><th scope=\"col\">Document</th><th scope=\"col\">Kind</th><th scope=\"col\">Source"
            "</th><th scope=\"col\">Status</th><th scope=\"col\">Badges</th><th scope=\"col\" class=\"num\">Tokens"
            "</th></tr></thead><tbody>";
    for (const json::Value& item : items) {
      if (!item.isObject()) continue;
      const json::Object& o = item.asObject();
      main += "<tr><td>" + docLink(text(o, "id"), text(o, "title")) + "<br><span class=\"mono muted\">" +
              escape(text(o, "id")) + "</span></td><td>" + escape(text(o, "kind")) + "</td><td>" +
              escape(text(o, "source")) + "</td><td>" + escape(text(o, "lifecycle_status")) + "</td><td>" +
              tagList(array(o, "badges")) + "</td><td class=\"num\">" + grouped(integer(o, "token_estimate")) +
              "</td></tr>";
    }
    main += "</tbody></table>";
  }
  // The untouched query is passed on, so the pager's links keep every filter and drop only the
  // cursor.
  main += pager("/docs", query, *list);
  return {200, pageShell("Browse", Section::kBrowse, main)};
}

// The words travel separately to library.search, and filter.Q is cleared so that a q in the URL
// does not also act as a list filter.
Page searchPage(const Library& library, const Form& query) {
  std::string words = queryValue(query, "q");
  doclib::DocQueryFilter filter = listFilter(query);
  filter.Q.clear();
  std::string main = "<h1>Search</h1>";
  // With no words, no search runs and a 200 page of instructions is returned.
  if (words.empty()) {
    main += "<p>Type a few words in the search box above: the answer is the library's sections that best match "
            "them, ranked, each with a snippet and the command that reads it.</p>";
    return {200, pageShell("Search", Section::kSearch, main)};
  }
  // The list's filters narrow the search too; the words stay in the top bar.
  main += "<form class=\"filters\" method=\"get\" action=\"/search\"><input type=\"hidden\" name=\"q\" value=\"" +
          escape(words) + "\">" + textInput("kind", "Kind", filter.Kind) +
          selectInput("source", "Source", filter.Source,
                      {{"", "Any source"}, {"bundled", "bundled"}, {"imported", "imported"},
                       {"downloaded", "downloaded"}}) +
          textInput("catalog", "Catalog", filter.Catalog) + textInput("tag", "Tag", filter.Tag) +
          "<button type=\"submit\">Narrow</button></form>";
  // The search sees every listFilter field from the URL, including group and project_type, even
  // though the narrowing form has no inputs for them.
  Answer found = library.search(filter, words);
  if (!found) {
    // The status rule matches browsePage. The words also go to pageShell, so the top bar keeps
    // them on the error page too.
    return {static_cast<int>(found.error().status >= 400 ? found.error().status : 400),
            pageShell("Search", Section::kSearch, main + envelopeHtml(found.error()), words)};
  }
  const json::Array& hits = array(*found, "hits");
  main += "<p>" + grouped(integer(*found, "total_hits")) + " sections match <strong>" + escape(words) +
          "</strong>.</p><ol class=\"hits\">";
  for (const json::Value& hit : hits) {
    if (!hit.isObject()) continue;
    const json::Object& h = hit.asObject();
    // The fragment is the raw section_id. The whole href is HTML-escaped when written out, not
    // URL-encoded.
    std::string href = docHref(text(h, "doc_id")) + "#" + std::string(text(h, "section_id"));
    main += "<li class=\"hit card\"><a href=\"" + escape(href) + "\">" + escape(text(h, "section_title")) +
            "</a> <span class=\"muted\">in</span> " + docLink(text(h, "doc_id"), text(h, "title")) + "<p>" +
            escape(text(h, "snippet")) + "</p><p class=\"muted\">About " + grouped(integer(h, "token_estimate")) +
            " tokens</p>" + commandBox(text(h, "cli_cmd")) + "</li>";
  }
  // The pager keeps q in the next link, because only the cursor is replaced.
  main += "</ol>" + pager("/search", query, *found);
  return {200, pageShell("Search: " + words, Section::kSearch, main, words)};
}

// Each of details.errors and details.warnings gets its own table. A list that is absent, not an
// array or empty adds nothing.
std::string envelopeHtml(const doclib::DocErrorEnvelope& e) {
  std::string out = "<div class=\"notice error\" role=\"alert\"><p><strong>" + escape(e.error_code) +
                    "</strong>: " + escape(e.error) + "</p>";
  for (const char* kind : {"errors", "warnings"}) {
    const json::Value* list = e.details.find(kind);
    if (!list || !list->isArray() || list->asArray().empty()) continue;
    // Only the first letter of the key is checked to pick the caption, which is enough to tell the
    // two keys apart.
    out += "<table><caption>" + std::string(kind[0] == 'e' ? "Errors" : "Warnings") +
           "</caption><thead><tr><th scope=\"col\">Code</th><th scope=\"col\">Where</th><th scope=\"col\">"
           "Finding</th></tr></thead><tbody>";
    for (const json::Value& issue : list->asArray())
      out += "<tr><td class=\"mono\">" + escape(issue.getString("code")) + "</td><td class=\"mono\">" +
             escape(issue.getString("field")) + "</td><td>" + escape(issue.getString("message")) + "</td></tr>";
    out += "</tbody></table>";
  }
  // The hint's note is shown when it is non-empty; otherwise the hint's type is shown.
  if (e.action_hint) {
    out += "<p>Next: " + escape(e.action_hint->note.empty() ? e.action_hint->type : e.action_hint->note) + "</p>";
  }
  return out + "</div>";
}

Page envelopePage(const doclib::DocErrorEnvelope& e) {
  // A status outside 400..599 becomes 500, so an envelope carrying 200 still yields an error page.
  // Only 404 gets the "Not found" heading and title.
  int status = e.status >= 400 && e.status <= 599 ? static_cast<int>(e.status) : 500;
  std::string main = "<h1>" + std::string(status == 404 ? "Not found" : "The library refused") + "</h1>" +
                     envelopeHtml(e) + "<p><a href=\"/docs\">Browse the library</a></p>";
  return {status, pageShell(status == 404 ? "Not found" : "Refused", Section::kNone, main)};
}

// The status is used unchecked. The title is escaped for the h1 here, while pageShell receives it
// raw.
Page errorPage(int status, std::string_view title, std::string_view message) {
  std::string main = "<h1>" + escape(title) + "</h1><div class=\"notice error\" role=\"alert\"><p>" +
                     escape(message) + "</p></div><p><a href=\"/\">Back to the overview</a></p>";
  return {status, pageShell(title, Section::kNone, main)};
}

}  // namespace web
