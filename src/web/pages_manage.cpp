// The pages that change the library: import, removal, and validation.
#include <algorithm>
#include <vector>

#include "web/page_parts.h"
#include "web/pages.h"

namespace web {

namespace {

std::string formValue(const Form& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

std::string tokenField(std::string_view token) {
  return "<input type=\"hidden\" name=\"token\" value=\"" + escape(token) + "\">";
}

std::string importForm(std::string_view token, std::string_view path, bool tree) {
  return "<form class=\"stack\" method=\"post\" action=\"/manage/import\" aria-labelledby=\"import-title\">"
         "<h2 id=\"import-title\">Import</h2>" + tokenField(token) +
         "<label for=\"import-path\">Path on this machine</label>"
         "<input id=\"import-path\" name=\"path\" class=\"wide\" required value=\"" + escape(path) + "\">"
         "<fieldset><legend>What the path holds</legend>"
         "<label><input type=\"radio\" name=\"mode\" value=\"one\"" + std::string(tree ? "" : " checked") +
         "> One document: a Markdown file or a package folder</label><br>"
         "<label><input type=\"radio\" name=\"mode\" value=\"tree\"" + std::string(tree ? " checked" : "") +
         "> A tree: every Markdown file below the folder, each its own document</label></fieldset>"
         "<label><input type=\"checkbox\" name=\"overwrite\" value=\"1\"> Replace a stored document of the same id"
         " and version</label>"
         "<label><input type=\"checkbox\" name=\"dry_run\" value=\"1\"> Only check: store nothing</label>"
         "<button type=\"submit\" class=\"primary\">Import</button></form>";
}

std::string issuesList(const json::Object& report, const char* key) {
  std::string out;
  for (const json::Value& issue : array(report, key))
    out += "<li><span class=\"mono\">" + escape(issue.getString("code")) + "</span> (" +
           escape(issue.getString("field")) + "): " + escape(issue.getString("message")) + "</li>";
  return out.empty() ? "" : "<ul>" + out + "</ul>";
}

// One import's outcome: what was stored (or would be), with its warnings.
std::string importOutcome(const Answer& answer) {
  if (!answer) return envelopeHtml(answer.error());
  bool dry = answer->find("dry_run") != nullptr;
  const json::Object& m = object(*answer, dry ? "preview_manifest" : "manifest");
  std::string id(text(m, "doc_id"));
  std::string out = "<div class=\"notice ok\" role=\"status\"><p>" +
                    std::string(dry ? "Would import " : "Imported ") +
                    (dry ? "<span class=\"mono\">" + escape(id) + "</span>" : docLink(id)) + " version " +
                    escape(text(m, "version")) + ".</p>";
  std::string warnings = issuesList(object(*answer, "validation"), "warnings");
  if (!warnings.empty()) out += "<p>Warnings:</p>" + warnings;
  return out + "</div>";
}

}  // namespace

Page managePage(std::string_view token) {
  std::string main = "<h1>Manage the library</h1>" + importForm(token, "", false) +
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
  bool tree = formValue(form, "mode") == "tree";
  bool overwrite = !formValue(form, "overwrite").empty();
  bool dryRun = !formValue(form, "dry_run").empty();
  // The page that tells the outcome answers 200 whatever the library
  // decided: a refusal is news to show, not a failure of the page.
  std::string main = "<h1>Import</h1>";
  if (!tree) {
    main += importOutcome(library.importPath(path, overwrite, dryRun));
  } else {
    std::vector<TreeImport> results = library.importTree(path, overwrite, dryRun);
    size_t refused = 0;
    for (const TreeImport& r : results) refused += r.answer ? 0 : 1;
    main += "<p>" + grouped(static_cast<int64_t>(results.size())) + " Markdown files found, " +
            grouped(static_cast<int64_t>(results.size() - refused)) + " " + (dryRun ? "would be " : "") +
            "imported, " + grouped(static_cast<int64_t>(refused)) + " refused.</p>";
    if (results.empty()) main += "<div class=\"notice error\" role=\"alert\"><p>No Markdown file below that path.</p></div>";
    for (const TreeImport& r : results)
      main += "<h2 class=\"mono\">" + escape(r.path) + "</h2>" + importOutcome(r.answer);
  }
  main += importForm(token, path, tree);
  return {200, pageShell("Import", Section::kManage, main)};
}

Page removeConfirmPage(const Library& library, std::string_view docId, std::string_view token) {
  Answer manifest = library.manifest(docId);
  if (!manifest) return envelopePage(manifest.error());
  const json::Object& m = object(*manifest, "manifest");
  std::string id(text(m, "doc_id"));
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
  Answer answer = library.remove(id);
  if (!answer) {
    return {200, pageShell("Not removed", Section::kManage, "<h1>Not removed</h1>" + envelopeHtml(answer.error()))};
  }
  std::string main = "<h1>Removed</h1><div class=\"notice ok\" role=\"status\"><p><span class=\"mono\">" +
                     escape(id) + "</span> is no longer in the library.</p></div><p><a href=\"/docs\">Browse the "
                     "library</a></p>";
  return {200, pageShell("Removed", Section::kManage, main)};
}

// Documents with errors first, then those with warnings, then the rest;
// a table past this many rows would be more than anyone reads.
constexpr size_t kValidationRows = 300;

int validationRank(const json::Value& result) {
  const json::Value* rep = result.get("report");
  if (!rep || !rep->isObject()) return 3;
  if (!rep->isTrue("ok")) return 0;
  return array(rep->asObject(), "warnings").empty() ? 2 : 1;
}

Page validatePage(const Library& library) {
  json::Object report = library.validate();
  std::vector<const json::Value*> results;
  for (const json::Value& r : array(report, "results")) results.push_back(&r);
  std::stable_sort(results.begin(), results.end(),
                   [](const json::Value* a, const json::Value* b) { return validationRank(*a) < validationRank(*b); });
  size_t failing = 0, warned = 0;
  for (const json::Value* r : results) {
    int rank = validationRank(*r);
    failing += rank == 0;
    warned += rank == 1;
  }
  size_t hidden = results.size() > kValidationRows ? results.size() - kValidationRows : 0;
  results.resize(results.size() - hidden);
  std::string main = "<h1>Validation</h1><p>" + grouped(integer(report, "checked")) + " documents checked: " +
                     grouped(static_cast<int64_t>(failing)) + " with errors, " +
                     grouped(static_cast<int64_t>(warned)) + " with warnings.</p>"
                     "<table><thead><tr><th scope=\"col\">Document</th><th scope=\"col\">Result</th>"
                     "<th scope=\"col\">Findings</th><th scope=\"col\" class=\"num\">Sections</th>"
                     "<th scope=\"col\" class=\"num\">Tokens</th></tr></thead><tbody>";
  for (const json::Value* result : results) {
    const json::Value& r = *result;
    const json::Value* rep = r.get("report");
    if (!rep || !rep->isObject()) continue;
    const json::Object& o = rep->asObject();
    bool ok = rep->isTrue("ok");
    bool warn = !array(o, "warnings").empty();
    main += "<tr><td>" + docLink(r.getString("doc_id")) + "<br><span class=\"mono muted\">" +
            escape(r.getString("source_file")) + "</span></td><td><span class=\"status " +
            (ok ? (warn ? "warn" : "ok") : "error") + "\">" + (ok ? (warn ? "warnings" : "valid") : "errors") +
            "</span></td><td>" + issuesList(o, "errors") + issuesList(o, "warnings") + "</td><td class=\"num\">" +
            grouped(integer(o, "section_count")) + "</td><td class=\"num\">" + grouped(integer(o, "token_estimate")) +
            "</td></tr>";
  }
  main += "</tbody></table>";
  if (hidden > 0)
    main += "<p>" + grouped(static_cast<int64_t>(hidden)) + " further documents are not listed.</p>";
  return {200, pageShell("Validation", Section::kManage, main)};
}

}  // namespace web
