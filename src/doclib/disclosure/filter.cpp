/*
 * Decides which manifests a document query keeps. It also builds a key identifying a filter and a
 * test for filters that constrain nothing. matchesFilter drops yanked documents, then requires
 * every non-blank field to pass. Targeting lists pass when they list nothing; kind, catalog and
 * source must match exactly; groups and tags must contain the value; concept and free text are
 * case-insensitive substring tests.
 */
#include "doclib/disclosure/filter.h"

#include <algorithm>

#include "base/utf8.h"

namespace doclib {

std::string filterKey(const DocQueryFilter& f) {
  std::string key;
  for (const std::string* s : {&f.Persona, &f.ProjectType, &f.Board, &f.Stack, &f.Module, &f.Kind, &f.Catalog, &f.Group,
                               &f.Tag, &f.Source, &f.Intent, &f.Concept, &f.Q, &f.Cursor}) {
    // Each field is written as its length, a colon and its bytes, so fields cannot run together:
    // ("ab","") gives "2:ab0:" but ("a","b") gives "1:a1:b".
    key += std::to_string(s->size());
    key += ':';
    key += *s;
  }
  // The text fields go in untrimmed, so " x" and "x" give different keys even though matchesFilter
  // treats them alike.
  key += std::to_string(f.Limit) + ':' + std::to_string(f.MaxBytes);
  return key;
}

bool containsStr(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

namespace {

// A constraint on a targeting list that a document listing nothing passes.
bool passesOptionalList(std::string_view wanted, const std::vector<std::string>& listed) {
  // Board "x" passes a document listing no boards or one listing "x", but not one listing only
  // "y".
  return wanted.empty() || listed.empty() || containsStr(listed, wanted);
}

// A constraint on a list that the document must satisfy.
bool passesRequiredList(std::string_view wanted, const std::vector<std::string>& listed) {
  return wanted.empty() || containsStr(listed, wanted);
}

bool passesExact(std::string_view wanted, std::string_view value) {
  return wanted.empty() || wanted == value;
}

bool matchesConcept(const LocalDocManifest& m, std::string_view rawConcept) {
  // The concept is one lowered substring matched against concepts, tags, doc id and title; a
  // single hit anywhere passes.
  std::string term = utf8::toLower(utf8::trim(rawConcept));
  if (term.empty()) return true;
  auto has = [&](std::string_view text) { return utf8::toLower(text).find(term) != std::string::npos; };
  return std::any_of(m.guide.concepts.begin(), m.guide.concepts.end(), has) ||
         std::any_of(m.tags.begin(), m.tags.end(), has) || has(m.doc_id) || has(m.title);
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::decode(text, i);
    // Invalid bytes count as non-space and stay inside a field; i advances by each decoded length.
    bool space = d.valid && utf8::isSpace(d.code);
    if (space && start != std::string_view::npos) {
      fields.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.length;
  }
  // Closes a field that runs to the end of the text.
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

std::string searchHaystack(const LocalDocManifest& m) {
  std::string hay = m.doc_id;
  auto append = [&](std::string_view part) {
    hay += ' ';
    hay += part;
  };
  for (std::string_view part : {std::string_view(m.title), std::string_view(m.summary),
                                std::string_view(m.catalog), std::string_view(m.guide.when_to_use)})
    append(part);
  for (const auto* list : {&m.groups, &m.tags, &m.guide.concepts, &m.targeting.boards,
                           &m.targeting.stacks, &m.targeting.modules})
    for (const std::string& item : *list) append(item);
  return utf8::toLower(hay);
}

bool matchesSearch(const LocalDocManifest& m, const DocQueryFilter& f) {
  std::string text = utf8::toLower(utf8::trim(f.Q));
  // Intent is searched only when Q is blank, so the two are never combined.
  if (text.empty()) text = utf8::toLower(utf8::trim(f.Intent));
  if (text.empty()) return true;
  std::string hay = searchHaystack(m);
  // Every token must occur somewhere in the lowered haystack, in any order: "led blink" matches a
  // title "Blink an LED".
  for (std::string_view token : splitFields(text))
    if (hay.find(token) == std::string::npos) return false;
  return true;
}

}  // namespace

bool matchesFilter(const LocalDocManifest& m, const DocQueryFilter& f) {
  // Yanked documents are dropped before any field is read, even by an empty filter.
  if (m.lifecycle_status == "yanked") return false;
  std::string_view persona = utf8::trim(f.Persona);
  // Persona is stricter than the other targeting fields: a document listing no personas fails a
  // persona query.
  if (!persona.empty() && !containsStr(m.targeting.personas, persona)) return false;
  const DocTargeting& t = m.targeting;
  return passesOptionalList(utf8::trim(f.ProjectType), t.project_types) &&
         passesOptionalList(utf8::trim(f.Board), t.boards) &&
         passesOptionalList(utf8::trim(f.Stack), t.stacks) &&
         passesOptionalList(utf8::trim(f.Module), t.modules) &&
         passesExact(utf8::trim(f.Kind), m.kind) && passesExact(utf8::trim(f.Catalog), m.catalog) &&
         passesRequiredList(utf8::trim(f.Group), m.groups) &&
         passesRequiredList(utf8::trim(f.Tag), m.tags) && passesExact(utf8::trim(f.Source), m.source) &&
         matchesConcept(m, f.Concept) && matchesSearch(m, f);
}

// True when every field matchesFilter reads is blank after trimming, leaving the yanked check as
// the only rejection. Cursor, Limit and MaxBytes are not looked at.
bool filterReadsStatusOnly(const DocQueryFilter& f) {
  for (const std::string* s : {&f.Persona, &f.ProjectType, &f.Board, &f.Stack, &f.Module, &f.Kind, &f.Catalog, &f.Group,
                               &f.Tag, &f.Source, &f.Intent, &f.Concept, &f.Q})
    if (!utf8::trim(*s).empty()) return false;
  return true;
}

}  // namespace doclib
