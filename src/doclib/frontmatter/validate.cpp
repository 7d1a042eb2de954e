/*
 * Runs the stage-one checks on a document's parsed metadata and its full Markdown text and
 * collects the results in a DocValidationReport. The metadata fields are checked in a fixed order,
 * and each failure appends an error naming the field's path. The body after the front matter is
 * then outlined and, if asked, checked for relative links. The whole text, front matter included,
 * goes to the security scan, whose issues are sorted into errors or warnings by severity. ok is
 * set only from the error list, and the outline can be returned through an optional out-pointer.
 */
#include "doclib/frontmatter/validate.h"

#include <string>
#include <utility>

#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"

namespace doclib {

namespace {

// Gives null both when the key is missing and when it holds something other than an object, so
// callers treat a wrongly typed block as an absent one.
const json::Object* objectAt(const json::Object& metadata, std::string_view key) {
  const json::Value* v = metadata.find(key);
  return v && v->isObject() ? &v->asObject() : nullptr;
}

json::Array issueList(const std::vector<DocValidationIssue>& issues) {
  json::Array a;
  a.reserve(issues.size());
  for (const DocValidationIssue& i : issues) a.emplace_back(i.toJson());
  return a;
}

}  // namespace

// Keys are added in a fixed order, which sets their order in the written JSON.
json::Object DocValidationReport::toJson() const {
  json::Object o = json::Object::Record();
  o.add("ok", ok);
  o.add("errors", issueList(errors));
  o.add("warnings", issueList(warnings));
  o.add("section_count", section_count);
  o.add("total_bytes", total_bytes);
  o.add("token_estimate", token_estimate);
  return o;
}

DocValidationReport ValidateDocumentStage1(const json::Object& metadata, std::string_view markdown,
                                           bool check_links, bool strict, MarkdownOutline* outlineOut) {
  DocValidationReport report;
  // Collects every failure instead of returning at the first one, so one report lists all the
  // problems.
  auto error = [&](const char* code, const char* field, std::string message) {
    report.errors.push_back(DocValidationIssue::error(code, field, std::move(message)));
  };

  // 1. Document id.
  std::string docId = trimmedString(metadata, "doc_id");
  if (docId.empty()) docId = trimmedString(metadata, "id");
  // An id that matches the pattern but still fails IsValidDocId gets the separate too-long
  // message.
  if (docId.empty() || !matchesDocIdPattern(docId)) {
    error("invalid_doc_id", "doc_id",
          "Invalid or missing doc_id '" + docId + "'. Must match " + std::string(kDocIdPattern) + ".");
  } else if (!IsValidDocId(docId)) {
    error("invalid_doc_id", "doc_id", docIdTooLongMessage(docId));
  }
  // 2. Version.
  std::string version = trimmedString(metadata, "version");
  if (!IsValidSemver(version))
    error("invalid_version", "version", "Invalid or missing SemVer 2.0 version '" + version + "'.");
  // 3. Kind.
  std::string kind = trimmedString(metadata, "kind");
  if (!isDocKind(kind))
    error("invalid_kind", "kind", "Invalid kind '" + kind + "'. Expected one of: doc, skill, board.");
  // 4, 5. Title and summary.
  if (trimmedString(metadata, "title").empty()) error("missing_title", "title", "Document title is required.");
  if (trimmedString(metadata, "summary").empty())
    error("missing_summary", "summary", "Document summary is required for L0/L1 progressive disclosure.");
  // 6. Visibility.
  std::string visibility = trimmedString(metadata, "visibility");
  // A missing visibility defaults to public_catalog, so leaving it out is never an error.
  if (visibility.empty()) visibility = "public_catalog";
  if (!isDocVisibility(visibility))
    error("invalid_visibility", "visibility", "Invalid visibility '" + visibility + "'.");
  // 7. Access model.
  std::string model;
  // If access_policy is absent or is not an object, model stays empty, and that empty string is
  // what isDocAccessModel then judges.
  if (const json::Object* access = objectAt(metadata, "access_policy")) model = trimmedString(*access, "model");
  if (!isDocAccessModel(model))
    error("invalid_access_policy", "access_policy.model",
          "Invalid access_policy.model '" + model +
              "'. Expected free, registered, one_time_paid, or org_entitled.");
  // 8. Personas.
  std::vector<std::string> personas;
  if (const json::Object* targeting = objectAt(metadata, "targeting"))
    personas = toStringArray(targeting->find("personas"));
  // An empty list fails, and one unknown entry fails the whole list; either way a single error is
  // added, however many entries are bad.
  bool personasOk = !personas.empty();
  for (const std::string& p : personas)
    if (!isDocPersona(p)) personasOk = false;
  if (!personasOk)
    error("invalid_targeting_personas", "targeting.personas",
          "targeting.personas must be a non-empty array containing kelp-arm and/or kelp-desktop.");
  // 9. Risk class.
  std::string risk = trimmedString(metadata, "risk_class");
  // A missing risk_class defaults to standard, so only a present but unknown value is reported.
  if (risk.empty()) risk = "standard";
  if (!isDocRiskClass(risk))
    error("invalid_risk_class", "risk_class",
          "Invalid risk_class '" + risk + "'. Expected standard or hardware_critical.");
  // 10. Install path.
  std::string installPath = trimmedString(metadata, "install_path");
  if (installPath.empty()) installPath = trimmedString(metadata, "rel_path");
  // install_path is optional: only a non-empty value, which can come from rel_path, is checked.
  if (!installPath.empty() && !IsSafeLibraryInstallPath(installPath))
    error("unsafe_install_path", "install_path",
          "Unsafe install_path '" + installPath +
              "'. Must stay under .agents/docs/ or .agents/skills/ and end in .md.");
  // 11. Guide.
  std::string whenToUse;
  if (const json::Object* guide = objectAt(metadata, "guide")) whenToUse = trimmedString(*guide, "when_to_use");
  if (whenToUse.empty()) {
    std::string message = "guide.when_to_use should describe when coding agents should read this document.";
    // strict makes a missing guide.when_to_use an error, which turns ok false; otherwise it is
    // only a warning.
    if (strict) {
      error("missing_guide_when_to_use", "guide.when_to_use", std::move(message));
    } else {
      report.warnings.push_back(
          DocValidationIssue::warning("missing_guide_when_to_use", "guide.when_to_use", std::move(message)));
    }
  }
  // 12, 13. Outline of the body.
  MarkdownOutline outline = ParseMarkdownOutlineOfBody(frontmatterBody(markdown), docId);
  if (outline.total_bytes == 0) error("empty_body", "content", "Document Markdown body is empty.");
  // This check is independent of the empty-body check, so an empty body can produce both errors.
  if (outline.sections.empty())
    error("missing_headings", "content",
          "Document must have at least one Markdown heading (# / ##) for L2 outline generation.");
  // 14. Relative links.
  if (check_links) {
    // Looks only in outline.body, so links in the front matter are not reported. All links found
    // go into one warning, separated by commas.
    std::vector<std::string> links = FindRelativeMarkdownLinksInBody(outline.body);
    if (!links.empty()) {
      std::string joined;
      for (size_t i = 0; i < links.size(); ++i) {
        if (i) joined += ", ";
        joined += links[i];
      }
      report.warnings.push_back(DocValidationIssue::warning(
          "relative_links_present", "content",
          "Document contains relative links that may not resolve outside its source tree: " + joined));
    }
  }
  // 15. Safety scan.
  for (DocValidationIssue& issue : ScanMarkdownSecurity(markdown)) {
    if (issue.severity == "error") {
      report.errors.push_back(std::move(issue));
    } else {
      report.warnings.push_back(std::move(issue));
    }
  }

  report.section_count = static_cast<int64_t>(outline.sections.size());
  report.total_bytes = outline.total_bytes;
  report.token_estimate = outline.token_estimate;
  // Warnings, relative-link ones included, never affect ok.
  report.ok = report.errors.empty();
  // Moved out only after section_count, total_bytes and token_estimate have been copied, because
  // the move can leave outline empty.
  if (outlineOut) *outlineOut = std::move(outline);
  return report;
}

}  // namespace doclib
