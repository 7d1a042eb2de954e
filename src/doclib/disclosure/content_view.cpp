// The L3 budgeted content read.
#include "base/utf8.h"
#include "doclib/disclosure/continuation.h"
#include "doclib/disclosure/cursor.h"
#include "doclib/disclosure/document_views.h"
#include "doclib/disclosure/hrefs.h"
#include "doclib/disclosure/slice.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/store/catalogue.h"

namespace doclib {

namespace {

// The bytes a read works through: a whole body or one section of it.
struct ReadTarget {
  // For a section read, this points into the outline's body, not the file's.
  std::string_view bytes;
  json::Value section;        // id, or null for a whole-file read
  json::Value section_title;  // likewise
};

// The 404 lists every section id of the outline, so the caller can retry with a real one, and its
// hint points to the document's outline.
DocErrorEnvelope sectionNotFound(const std::string& sectionId, const LocalDocManifest& m,
                                 const MarkdownOutline& outline) {
  json::Array available;
  for (const DocOutlineSection& s : outline.sections) available.emplace_back(s.section_id);
  return DocErrorEnvelope::make(404, "section_not_found",
                                "Section '" + sectionId + "' was not found in document '" + m.doc_id + "'.")
      .withDetail("doc_id", m.doc_id)
      .withDetail("available_sections", std::move(available))
      .withHint(DocActionHint::inspectOutline(outlineHref(m.doc_id)));
}

}  // namespace

// The budget is clamped and the cursor checked before the store is read, so a malformed cursor
// fails with 400 even for a document that does not exist.
ViewResult GetDocContent(const Store& store, std::string_view docId, std::string_view sectionId,
                         std::string_view relPath, std::string_view cursorText, int64_t maxBytes) {
  const int64_t budget = clampBudget(maxBytes);
  const ParsedCursor cursor = parseByteCursor(cursorText);
  if (!cursor.valid) {
    return std::unexpected(
        DocErrorEnvelope::make(400, "invalid_cursor",
                               "Invalid content cursor '" + std::string(cursorText) +
                                   "'. Expected b_<byte_offset>.")
            .withHint(DocActionHint::inspectOutline(outlineHref(docId))));
  }

  auto file = GetLibraryDocumentFileText(store, docId, relPath);
  if (!file) return std::unexpected(std::move(file.error()));
  const LocalDocManifest& m = file->manifest;

  // By default the whole body is read, with section and section_title as JSON null.
  ReadTarget target{file->body, nullptr, nullptr};
  // A blank or whitespace-only section id means the whole file, and the outline is parsed only
  // when a section is asked for.
  const std::string wanted(utf8::trim(sectionId));
  MarkdownOutline outline;  // owns the body a section points into
  if (!wanted.empty()) {
    outline = ParseMarkdownOutline(file->text, m.doc_id);
    const DocOutlineSection* found = nullptr;
    for (const DocOutlineSection& s : outline.sections) {
      // Sections are tested in outline order for an exact or case-folded match, and the first that
      // passes either test wins; "Setup" can therefore select "setup".
      if (s.section_id == wanted || utf8::equalFold(s.section_id, wanted)) {
        found = &s;
        break;
      }
    }
    if (!found) return std::unexpected(sectionNotFound(wanted, m, outline));
    // start_byte and end_byte are offsets into outline.body. target.bytes then points into
    // outline, which lives until the function returns.
    const std::string_view body = outline.body;
    target.bytes = body.substr(static_cast<size_t>(found->start_byte),
                               static_cast<size_t>(found->end_byte - found->start_byte));
    target.section = found->section_id;
    target.section_title = found->title;
  }

  const auto length = static_cast<int64_t>(target.bytes.size());
  // An offset equal to the length is accepted; only one past it is out of range. For a 100-byte
  // target, b_100 passes this check and b_101 fails.
  if (cursor.offset > length) {
    return std::unexpected(DocErrorEnvelope::make(400, "cursor_out_of_range",
                                                  "Byte cursor " + byteCursor(cursor.offset) +
                                                      " exceeds target length " + std::to_string(length) + ".")
                               .withDetail("total_bytes", length));
  }
  const Utf8Slice slice = sliceUtf8CleanBoundary(target.bytes, cursor.offset, budget);

  // A whole-file read has a null section, which becomes a blank section parameter in the hrefs.
  const std::string sectionPair = target.section.isString() ? target.section.asString() : std::string();
  // Left blank for the default budget, so the default never appears in hrefs.
  const std::string budgetPair = budget != kDefaultBudget ? std::to_string(budget) : std::string();
  // Rebuilds this read's href at another offset, keeping section, file and budget. At offset 0 the
  // cursor parameter is blank.
  auto selfWithCursor = [&](int64_t offset) {
    return contentHref(m.doc_id) + buildQueryString({{"section", sectionPair},
                                                     {"file", std::string(relPath)},
                                                     {"cursor", offset > 0 ? byteCursor(offset) : ""},
                                                     {"max_bytes", budgetPair}});
  };

  json::Object answer = json::Object::Map();
  answer.set("ok", true);
  answer.set("level", "L3");
  answer.set("resource_id", m.doc_id);
  answer.set("version", m.version);
  answer.set("source", m.source);
  answer.set("file", file->rel_path);
  answer.set("section", std::move(target.section));
  answer.set("section_title", std::move(target.section_title));
  answer.set("etag", m.etag);
  answer.set("content", std::string(slice.chunk));
  // returned_bytes is slice.end minus the cursor offset, and truncated holds while bytes remain
  // after slice.end. For 40000 bytes read from b_0, a slice ending at 16384 gives returned 16384,
  // total 40000 and truncated true.
  answer.set("budget", DocBudgetInfo{budget, slice.end - cursor.offset, length, slice.end < length}.toJson());
  answer.set("nav", json::makeMap({{"self", selfWithCursor(cursor.offset)},
                                   {"up", outlineHref(m.doc_id)},
                                   {"outline", outlineHref(m.doc_id)},
                                   {"manifest", manifestHref(m.doc_id)},
                                   {"related", relatedLinks(m)}}));
  // Only a truncated read gets a continuation; its next cursor starts exactly where this chunk
  // stopped.
  if (slice.end < length) {
    DocContinuation c;
    c.strategy = kChunkedContent;
    // In the example above, remaining_bytes is 40000 - 16384 = 23616 and the next cursor is
    // b_16384.
    c.remaining_bytes = length - slice.end;
    c.next = DocContinuationNext{"GET", byteCursor(slice.end), selfWithCursor(slice.end)};
    c.further_options = {
        {"inspect_outline", "GET", outlineHref(m.doc_id), "Pick a narrower subsection to reduce token usage"},
        {"download_blobs", "GET", manifestHref(m.doc_id), "Inspect full file and content-addressed blob digests"},
    };
    answer.set("continuation", c.toJson());
  }
  return answer;
}

}  // namespace doclib
