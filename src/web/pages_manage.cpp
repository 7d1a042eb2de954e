// The pages that change the library: import, removal, and validation.
#include <algorithm>
#include <vector>

#include "web/page_parts.h"
#include "web/pages.h"

namespace web {

namespace {

// A missing field reads as empty, so an unticked checkbox and an absent one look the same.
std::string formValue(const Form& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

// Each form that writes carries the token as a hidden field. escape keeps its value inside the
// attribute.
std::string tokenField(std::string_view token) {
  return "<input type=\"hidden\" name=\"token\" value=\"" + escape(token) + "\">";
}

// importPage redraws this form after each import with the path, mode and prefix that were sent.
// tree picks which radio starts checked, and the checkboxes always start unticked.
std::string importForm(std::string_view token, std::string_view path, bool tree, std::string_view prefix) {
  return "<form class=\"stack\" method=\"post\" action=\"/manage/import\" aria-labelledby=\"import-title\">"
         "<h2 id=\"import-title\">Import</h2>" + tokenField(token) +
         "<label for=\"import-path\">Path on this machine</label>"
         "<input id=\"import-path\" name=\"path\" class=\"wide\" required value=\"" + escape(path) + "\">"
         "<fieldset><legend>What the path holds</legend>"
         "<label><input type=\"radio\" name=\"mode\" value=\"one\"" + std::string(tree ? "" : " checked") +
         "> One document: a Markdown file or a package folder</label><br>"
         "<label><input type=\"radio\" name=\"mode\" value=\"tree\"" + std::string(tree ? " checked" : "") +
         "> A tree: every Markdown page below the folder becomes a document under the id prefix, and a"
         " later import of the same tree brings them in sync</label></fieldset>"
         "<label for=\"import-prefix\">Id prefix (a tree only)</label>"
         "<input id=\"import-prefix\" name=\"prefix\" value=\"" + escape(prefix) + "\">"
         "<label><input type=\"checkbox\" name=\"overwrite\" value=\"1\"> Replace a stored document of the same id"
         " and version (one document only)</label>"
         "<label><input type=\"checkbox\" name=\"skip_refused\" value=\"1\"> Import the rest of a tree when"
         " pages are refused</label>"
         "<label><input type=\"checkbox\" name=\"dry_run\" value=\"1\"> Only check: store nothing</label>"
         "<button type=\"submit\" class=\"primary\">Import</button></form>";
}

// Returns "" when the report has no items at key, so callers can test for emptiness and leave out
// their label.
std::string issuesList(const json::Object& report, const char* key) {
  std::string out;
  for (const json::Value& issue : array(report, key))
    out += "<li><span class=\"mono\">" + escape(issue.getString("code")) + "</span> (" +
           escape(issue.getString("field")) + "): " + escape(issue.getString("message")) + "</li>";
  return out.empty() ? "" : "<ul>" + out + "</ul>";
}

// One import's outcome: what was stored (or would be), with its warnings.
std::string importOutcome(const Answer& answer) {
  // A refusal is shown as the library's notice inside the page, not as an error page.
  if (!answer) return envelopeHtml(answer.error());
  // The mere presence of a dry_run member marks a preview, whatever its value. The manifest is
  // then read from preview_manifest.
  bool dry = answer->find("dry_run") != nullptr;
  const json::Object& m = object(*answer, dry ? "preview_manifest" : "manifest");
  std::string id(text(m, "doc_id"));
  // A preview stores nothing, so its id is shown as text. A real import links to the stored
  // document.
  std::string out = "<div class=\"notice ok\" role=\"status\"><p>" +
                    std::string(dry ? "Would import " : "Imported ") +
                    (dry ? "<span class=\"mono\">" + escape(id) + "</span>" : docLink(id)) + " version " +
                    escape(text(m, "version")) + ".</p>";
  std::string warnings = issuesList(object(*answer, "validation"), "warnings");
  if (!warnings.empty()) out += "<p>Warnings:</p>" + warnings;
  return out + "</div>";
}

// A tree import's outcome: the counts, then every page that changed or
// was refused, with its reason.
std::string treeOutcome(const json::Object& answer) {
  const json::Value* okValue = answer.find("ok");
  // Only a true boolean ok counts as success. A missing or non-boolean ok draws the error notice.
  const bool ok = okValue && okValue->isBool() && okValue->asBool();
  const json::Value* details = answer.find("details");
  // The report is nested under details, or is the answer itself when details is missing or not an
  // object.
  const json::Object& report = details && details->isObject() ? details->asObject() : answer;
  const json::Object& counts = object(report, "counts");
  const json::Value* dryValue = report.find("dry_run");
  // A refused tree wrote nothing: its counts are the plan.
  const bool dry = (dryValue && dryValue->isBool() && dryValue->asBool()) || text(answer, "error_code") == "tree_refused";
  // Missing counts show as 0.
  auto count = [&](const char* key) { return grouped(integer(counts, key)); };
  std::string out;
  if (!ok) out += "<div class=\"notice error\" role=\"alert\"><p>" + escape(text(answer, "error")) + "</p></div>";
  out += "<p>" + std::string(dry ? "Would be added: " : "Added: ") + count("added") + ", updated: " +
         count("updated") + ", unchanged: " + count("unchanged") + ", removed: " + count("removed") +
         ", refused: " + count("refused") + ".</p>";
  std::string rows;
  for (const json::Value& change : array(report, "changes")) {
    if (!change.isObject()) continue;
    const json::Object& c = change.asObject();
    std::string id(text(c, "doc_id"));
    // Only pages added or updated by a real run get a link. Any other change, and every page of a
    // plan, shows its id as text.
    const bool stored = !dry && (text(c, "change") == "added" || text(c, "change") == "updated");
    // The reason cell starts with the finding's code when there is one.
    rows += "<tr><td class=\"mono\">" + escape(text(c, "path")) + "</td><td>" +
            (stored ? docLink(id) : "<span class=\"mono\">" + escape(id) + "</span>") + "</td><td>" +
            escape(text(c, "change")) + "</td><td>" +
            (text(c, "code").empty() ? "" : "<span class=\"mono\">" + escape(text(c, "code")) + "</span> ") +
            escape(text(c, "reason")) + "</td></tr>";
  }
  // The table is left out when there are no change rows.
  if (!rows.empty())
    out += "<table><caption>Pages</caption><thead><tr><th scope=\"col\">Path</th><th scope=\"col\">Document</th>"
           "<th scope=\"col\">Change</th><th scope=\"col\">Reason</th></tr></thead><tbody>" + rows +
           "</tbody></table>";
  return out;
}

}  // namespace

Page managePage(std::string_view token) {
  // This form only asks for the id, by GET. The removal itself is posted from the confirmation
  // page, which carries the token.
  std::string main = "<h1>Manage the library</h1>" + importForm(token, "", false, "") +
                     "<section class=\"stack\" aria-labelledby=\"validate-title\"><h2 id=\"validate-title\">"
                     "Validate</h2><p>Check every stored document again and list what each check finds.</p>"
                     "<p><a href=\"/manage/validate\">Validate the library</a></p></section>"
                     "<form class=\"stack\" method=\"get\" action=\"/manage/remove\" aria-labelledby=\"remove-title\">"
                     "<h2 id=\"remove-title\">Remove</h2><label for=\"remove-id\">Document id</label>"
                     "<input id=\"remove-id\" name=\"doc_id\" required><button type=\"submit\">Continue…</button>"
                     "</form>";
  return {200, pageShell("Manage", Section::kManage, main)};
}

Page importPage(const Library& library, const Form& form, std::string_view token) {
  std::string path = formValue(form, "path");
  // Any mode other than 'tree', including none, imports one document.
  bool tree = formValue(form, "mode") == "tree";
  // A checkbox counts as ticked when its field is sent with any non-empty value.
  bool overwrite = !formValue(form, "overwrite").empty();
  bool dryRun = !formValue(form, "dry_run").empty();
  // The page that tells the outcome answers 200 whatever the library
  // decided: a refusal is news to show, not a failure of the page.
  std::string main = "<h1>Import</h1>";
  std::string prefix = formValue(form, "prefix");
  if (!tree) {
    // overwrite reaches only the single-document import, and skip_refused only the tree import,
    // matching the form's labels.
    main += importOutcome(library.importPath(path, overwrite, dryRun));
  } else {
    main += treeOutcome(library.importTree(path, prefix, dryRun, !formValue(form, "skip_refused").empty()));
  }
  main += importForm(token, path, tree, prefix);
  return {200, pageShell("Import", Section::kManage, main)};
}

Page removeConfirmPage(const Library& library, std::string_view docId, std::string_view token) {
  // The manifest is read first, so an unknown id shows the library's error page instead of a form.
  Answer manifest = library.manifest(docId);
  if (!manifest) return envelopePage(manifest.error());
  const json::Object& m = object(*manifest, "manifest");
  // The id posted back is the manifest's doc_id, not docId as asked.
  std::string id(text(m, "doc_id"));
  // docLink falls back to the id when the manifest has no title.
  std::string main = "<h1>Remove a document</h1><p>Remove " + docLink(id, text(m, "title")) +
                     " (<span class=\"mono\">" + escape(id) + "</span>, version " + escape(text(m, "version")) +
                     ") from the library? Its manifest is deleted; agents no longer see it.</p>"
                     "<form method=\"post\" action=\"/manage/remove\">" + tokenField(token) +
                     "<input type=\"hidden\" name=\"doc_id\" value=\"" + escape(id) +
                     "\"><button type=\"submit\" class=\"danger\">Remove " + escape(id) + "</button> <a href=\"" +
                     escape(docHref(id)) + "\">Keep it</a></form>";
  return {200, pageShell("Remove " + id, Section::kManage, main)};
}

Page removePage(const Library& library, const Form& form) {
  std::string id = formValue(form, "doc_id");
  // A failed removal still answers 200, with the library's notice on a page titled Not removed.
  Answer answer = library.remove(id);
  if (!answer) {
    return {200, pageShell("Not removed", Section::kManage, "<h1>Not removed</h1>" + envelopeHtml(answer.error()))};
  }
  // The confirmation names the id as the form sent it.
  std::string main = "<h1>Removed</h1><div class=\"notice ok\" role=\"status\"><p><span class=\"mono\">" +
                     escape(id) + "</span> is no longer in the library.</p></div><p><a href=\"/docs\">Browse the "
                     "library</a></p>";
  return {200, pageShell("Removed", Section::kManage, main)};
}

// Documents with errors first, then those with warnings, then the rest;
// a table past this many rows would be more than anyone reads.
constexpr size_t kValidationRows = 300;

// Rank 0 means errors (ok missing, not a boolean, or false), 1 means valid with warnings, and 2
// means clean. Ascending order puts errors first.
int validationRank(const json::Object& report) {
  const json::Value* ok = report.find("ok");
  if (!ok || !ok->isBool() || !ok->asBool()) return 0;
  return array(report, "warnings").empty() ? 2 : 1;
}

Page validatePage(const Library& library) {
  const doclib::LibraryValidation validation = library.validate();
  // Each document's rank once, then its rows in rank order: the page shows
  // a few hundred of them, whatever the size of the library.
  std::vector<std::pair<int, const doclib::DocumentValidation*>> ranked;
  ranked.reserve(validation.results.size());
  size_t failing = 0, warned = 0;
  // The counts cover every result, not only the rows shown.
  for (const doclib::DocumentValidation& r : validation.results) {
    int rank = validationRank(*r.report);
    failing += rank == 0;
    warned += rank == 1;
    ranked.push_back({rank, &r});
  }
  // partial_sort orders only the first shown entries. With 1,000 results, the 300 lowest ranks are
  // sorted into place and the other 700 are left in unspecified order and never drawn.
  const size_t shown = std::min(ranked.size(), kValidationRows);
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown), ranked.end(),
                    [](const auto& a, const auto& b) {
                      // Stable: the library's order among equals.
                      return a.first != b.first ? a.first < b.first : a.second < b.second;
                    });
  // hidden is the 700 left out in that example, reported below the table.
  const size_t hidden = ranked.size() - shown;
  std::string main = "<h1>Validation</h1><p>" + grouped(static_cast<int64_t>(validation.results.size())) +
                     " documents checked: " + grouped(static_cast<int64_t>(failing)) + " with errors, " +
                     grouped(static_cast<int64_t>(warned)) + " with warnings.</p>"
                     "<table><thead><tr><th scope=\"col\">Document</th><th scope=\"col\">Result</th>"
                     "<th scope=\"col\">Findings</th><th scope=\"col\" class=\"num\">Sections</th>"
                     "<th scope=\"col\" class=\"num\">Tokens</th></tr></thead><tbody>";
  // Rows are drawn in rank order straight from the sorted prefix.
  for (size_t i = 0; i < shown; ++i) {
    const doclib::DocumentValidation& r = *ranked[i].second;
    const json::Object& o = *r.report;
    // Any non-zero rank is valid. The report's own warnings then decide between warn and ok.
    bool ok = ranked[i].first != 0;
    bool warn = !array(o, "warnings").empty();
    main += "<tr><td>" + docLink(r.doc_id) + "<br><span class=\"mono muted\">" + escape(r.source_file) +
            "</span></td><td><span class=\"status " + (ok ? (warn ? "warn" : "ok") : "error") + "\">" +
            (ok ? (warn ? "warnings" : "valid") : "errors") + "</span></td><td>" + issuesList(o, "errors") +
            issuesList(o, "warnings") + "</td><td class=\"num\">" + grouped(integer(o, "section_count")) +
            "</td><td class=\"num\">" + grouped(integer(o, "token_estimate")) + "</td></tr>";
  }
  main += "</tbody></table>";
  // The note appears only when rows were cut.
  if (hidden > 0)
    main += "<p>" + grouped(static_cast<int64_t>(hidden)) + " further documents are not listed.</p>";
  return {200, pageShell("Validation", Section::kManage, main)};
}

}  // namespace web
