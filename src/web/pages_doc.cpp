// The page of one document: its rendered text, outline, manifest, files
// and the commands that read it.
#include <vector>

#include "base/files.h"
#include "web/markdown.h"
#include "web/page_parts.h"
#include "web/pages.h"

namespace web {

namespace {

// Links into the library's resource API are turned into links to the named document's page.
constexpr std::string_view kApiResources = "/api/doc-library/resources/";


// Where a relative link of the document leads on these pages: a file of
// its own package, another document of the library, or nowhere.
LinkRewriter linksOf(const Library& library, const std::string& docId, const std::string& primary,
                     const json::Array& files) {
  // The rewriter captures library and files by reference, so it must only be used while both live.
  // documentPage calls it only inside renderMarkdown.
  return [&library, docId, primary, &files](std::string_view url) -> std::optional<std::string> {
    // Query and fragment are dropped before matching, so 'a.txt#top' is looked up as 'a.txt'.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (path.starts_with(kApiResources)) {
      // The id is the segment after the prefix: '/api/doc-library/resources/abc/x.md' gives 'abc',
      // and with no further '/' the whole rest is the id. A link to an id the library does not
      // hold loses its link.
      std::string_view rest = path.substr(kApiResources.size());
      std::string id(rest.substr(0, rest.find('/')));
      if (library.exists(id)) return docHref(id);
      return std::nullopt;
    }
    // Other root-relative paths lead nowhere on these pages.
    if (path.starts_with("/")) return std::nullopt;
    // Relative paths resolve against the folder of the primary file. With primary
    // 'guide/intro.md', 'img/a.png' becomes 'guide/img/a.png'. A primary with no '/' resolves
    // against the package root.
    std::string dir = primary.find('/') == std::string::npos ? "" : primary.substr(0, primary.rfind('/') + 1);
    if (std::optional<std::string> rel = files::normalizeRelativePath(dir + std::string(path))) {
      // The link goes to a file only when the normalized path equals a listed file's rel_path
      // exactly. A path that normalizeRelativePath rejects skips this check and falls through to
      // the id lookup.
      for (const json::Value& f : files)
        if (f.getString("rel_path") == *rel) return docHref(docId) + "/files/" + *rel;
    }
    // A link named after another document's id (with or without ".md").
    std::string_view name = path.substr(path.rfind('/') + 1);
    // The last segment is the candidate id: '../other.md' gives 'other'. With no '/', rfind gives
    // npos and npos + 1 is 0, so the whole path is used.
    if (name.ends_with(".md")) name.remove_suffix(3);
    // An empty name, or the document's own id, gets no link.
    if (!name.empty() && name != docId && library.exists(name)) return docHref(name);
    return std::nullopt;
  };
}

std::string outlineList(const json::Object& outline) {
  std::string out = "<ol class=\"outline\">";
  for (const json::Value& s : array(outline, "sections")) {
    if (!s.isObject()) continue;
    const json::Object& o = s.asObject();
    // The level is clamped into 1..6, so the class is always lvl-1 to lvl-6. A missing level reads
    // as 0 and becomes 1.
    int64_t level = std::clamp<int64_t>(integer(o, "level"), 1, 6);
    out += "<li class=\"lvl-" + std::to_string(level) + "\"><a href=\"#" + escape(text(o, "section_id")) + "\">" +
           escape(text(o, "title")) + "</a> <span class=\"size\">" + grouped(integer(o, "byte_size")) + " B · ~" +
           grouped(integer(o, "token_estimate")) + " tokens</span></li>";
  }
  return out + "</ol>";
}

std::string relatedList(const Library& library, const json::Object& outline) {
  const json::Object& guide = object(outline, "guide");
  std::string out;
  // how goes into the item unescaped, so each caller passes either a fixed label or text it has
  // escaped itself.
  auto item = [&](std::string_view id, std::string_view how) {
    out += "<li>" + std::string(how) + ": " +
           (library.exists(id) ? docLink(id) : "<span class=\"mono\">" + escape(id) + "</span> (not stored)") +
           "</li>";
  };
  // Prerequisites come first, then relations in answer order. An id the library does not hold
  // shows as plain text marked as not stored.
  for (const json::Value& p : array(guide, "prerequisites"))
    if (p.isString()) item(p.asString(), "Read first");
  for (const json::Value& r : array(guide, "relations")) item(r.getString("target_id"), escape(r.getString("type")));
  return out.empty() ? "<p>None.</p>" : "<ul>" + out + "</ul>";
}

std::string fileList(const std::string& docId, const json::Array& files) {
  std::string out = "<ul>";
  for (const json::Value& f : files) {
    std::string rel(f.getString("rel_path"));
    // A size that is missing or not an integer shows as 0 B.
    const json::Value* size = f.get("size");
    out += "<li><a href=\"" + escape(docHref(docId) + "/files/" + rel) + "\" download>" + escape(rel) +
           "</a> <span class=\"size\">" + escape(f.getString("media_type")) + ", " +
           grouped(size && size->isInt() ? size->asInt() : 0) + " B</span></li>";
  }
  return out + "</ul>";
}

void row(std::string& out, std::string_view label, const std::string& html) {
  // Empty html means the field is absent, so the row is left out.
  if (html.empty()) return;
  out += "<dt>" + escape(label) + "</dt><dd>" + html + "</dd>";
}

std::string manifestList(const json::Object& m) {
  std::string out = "<dl class=\"meta\">";
  row(out, "Version", escape(text(m, "version")));
  row(out, "Kind", escape(text(m, "kind")));
  row(out, "Catalog", escape(text(m, "catalog")));
  row(out, "Groups", tagList(array(m, "groups")));
  row(out, "Tags", tagList(array(m, "tags")));
  row(out, "Source", escape(text(m, "source")));
  row(out, "Status", escape(text(m, "lifecycle_status")));
  row(out, "Badges", tagList(array(m, "badges")));
  row(out, "Risk class", escape(text(m, "risk_class")));
  row(out, "Visibility", escape(text(m, "visibility")));
  row(out, "Access", escape(text(object(m, "access_policy"), "model")));
  // Wrapped values are never empty, so this row and the digest and ETag rows appear even when the
  // field is absent.
  row(out, "Install path", "<code>" + escape(text(m, "install_path")) + "</code>");
  row(out, "Updated", escape(text(m, "updated_at")));
  const json::Object& origin = object(m, "origin");
  // Each string member of origin becomes its own row, and each array member of targeting a row of
  // tags. Members of other types are skipped.
  for (const json::Member& o : origin.members())
    if (o.value.isString()) row(out, "Origin: " + o.key, escape(o.value.asString()));
  const json::Object& targeting = object(m, "targeting");
  for (const json::Member& t : targeting.members())
    if (t.value.isArray()) row(out, "Targets " + t.key, tagList(t.value.asArray()));
  row(out, "Manifest digest", "<code>" + escape(text(m, "manifest_digest")) + "</code>");
  row(out, "ETag", "<code>" + escape(text(m, "etag")) + "</code>");
  // One digest row per file listed in the manifest, labelled by its path.
  for (const json::Value& f : array(m, "files"))
    row(out, "Digest of " + std::string(f.getString("rel_path")), "<code>" + escape(f.getString("digest")) + "</code>");
  return out + "</dl>";
}

// The whole-document row comes first, then one row per section object in outline order, each with
// its command in a copy box.
std::string commandTable(const json::Object& outline, std::string_view wholeCommand) {
  std::string out = "<table><thead><tr><th scope=\"col\">Section</th><th scope=\"col\" class=\"num\">Bytes</th>"
                    "<th scope=\"col\" class=\"num\">Tokens</th><th scope=\"col\">Command</th></tr></thead><tbody>"
                    "<tr><td>Whole document</td><td class=\"num\">" +
                    grouped(integer(outline, "total_bytes")) + "</td><td class=\"num\">" +
                    grouped(integer(outline, "token_estimate")) + "</td><td>" + commandBox(wholeCommand) + "</td></tr>";
  for (const json::Value& s : array(outline, "sections")) {
    if (!s.isObject()) continue;
    const json::Object& o = s.asObject();
    out += "<tr><td><a href=\"#" + escape(text(o, "section_id")) + "\">" + escape(text(o, "title")) +
           "</a></td><td class=\"num\">" + grouped(integer(o, "byte_size")) + "</td><td class=\"num\">" +
           grouped(integer(o, "token_estimate")) + "</td><td>" + commandBox(text(o, "cli_cmd")) + "</td></tr>";
  }
  return out + "</tbody></table>";
}

}  // namespace

Page documentPage(const Library& library, std::string_view docId) {
  // Outline, manifest and primary file are fetched in that order, and the first failure becomes
  // the whole page.
  Answer outline = library.outline(docId);
  if (!outline) return envelopePage(outline.error());
  Answer manifest = library.manifest(docId);
  if (!manifest) return envelopePage(manifest.error());
  // Everything after this uses the id the outline answers with, not docId as asked.
  const std::string id(text(*outline, "doc_id"));
  auto primary = library.file(id, "");
  if (!primary) return envelopePage(primary.error());

  std::vector<HeadingAnchor> anchors;
  // Anchors come from the same sections in the same order as outlineList, and both skip
  // non-objects, so the outline's n-th link targets the n-th heading.
  for (const json::Value& s : array(*outline, "sections"))
    if (s.isObject()) anchors.push_back({static_cast<int>(integer(s.asObject(), "level")),
                                         std::string(text(s.asObject(), "section_id"))});
  const json::Array& files = array(*outline, "files");
  // Relative links are resolved against the primary file's relPath, so links in a file inside a
  // subfolder resolve from that subfolder.
  std::string body = renderMarkdown(primary->body, linksOf(library, id, primary->relPath, files), anchors);

  const json::Object& m = object(*manifest, "manifest");
  const std::string title(text(*outline, "title"));
  std::string main = "<nav aria-label=\"Breadcrumb\" class=\"muted\"><a href=\"/docs\">Browse</a> › <span "
                     "class=\"mono\">" + escape(id) + "</span></nav><h1>" + escape(title.empty() ? id : title) +
                     "</h1><p>" + escape(text(*outline, "summary")) + "</p><p>" + tagList(array(*outline, "badges")) +
                     "</p>";
  const json::Object& guide = object(*outline, "guide");
  if (!text(guide, "when_to_use").empty())
    main += "<p><strong>When to use:</strong> " + escape(text(guide, "when_to_use")) + "</p>";
  if (!text(guide, "when_not_to_use").empty())
    main += "<p><strong>When not to:</strong> " + escape(text(guide, "when_not_to_use")) + "</p>";
  main += "<div class=\"doc\"><aside aria-labelledby=\"outline-title\"><h2 id=\"outline-title\">Outline</h2><p>" +
          grouped(integer(*outline, "total_bytes")) + " B · ~" + grouped(integer(*outline, "token_estimate")) +
          " tokens · " + grouped(integer(*outline, "section_count")) + " sections</p>" + outlineList(*outline) +
          "<h2>Related documents</h2>" + relatedList(library, *outline) + "<h2>Files</h2>" + fileList(id, files) +
          "</aside><div><article class=\"content\" aria-labelledby=\"text-title\"><h2 id=\"text-title\" "
          "class=\"visually-hidden\">Text</h2>" + body + "</article>" +
          "<section aria-labelledby=\"read-title\"><h2 id=\"read-title\">Read it from the command line</h2>" +
          commandTable(*outline, library.readCommand(id)) + "</section>" +
          "<section aria-labelledby=\"manifest-title\"><h2 id=\"manifest-title\">Manifest</h2>" + manifestList(m) +
          "</section><p><a href=\"" + escape(docHref(id)) + "/remove\">Remove this document…</a></p></div></div>";
  // The title falls back to the id, as in the heading above.
  return {200, pageShell(title.empty() ? id : title, Section::kNone, main)};
}

}  // namespace web
