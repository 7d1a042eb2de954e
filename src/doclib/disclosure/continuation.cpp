/*
 * Serializes the continuation hints and the budget counts into records. Optional parts of
 * DocContinuation and the narrowing lists are added only when present or non-empty, so an answer
 * carries only the keys that apply. Each nested part writes itself through its own toJson.
 */
#include "doclib/disclosure/continuation.h"

namespace doclib {

json::Object DocContinuationNext::toJson() const {
  return json::makeRecord({{"method", method}, {"cursor", cursor}, {"href", href}});
}

json::Object DocContinuationNarrow::toJson() const {
  json::Object o = json::Object::Record();
  auto addList = [&](const char* key, const std::vector<std::string>& items) {
    if (!items.empty()) o.add(key, json::stringArray(items));
  };
  addList("catalogs", catalogs);
  addList("groups", groups);
  addList("tags", tags);
  addList("personas", personas);
  return o;
}

json::Object DocContinuationOption::toJson() const {
  return json::makeRecord({{"id", id}, {"method", method}, {"href", href}, {"why", why}});
}

json::Object DocContinuation::toJson() const {
  json::Object o = json::Object::Record();
  o.add("strategy", strategy);
  // An optional that holds zero is still added, since only an empty optional is skipped.
  if (remaining_items) o.add("remaining_items", *remaining_items);
  if (remaining_bytes) o.add("remaining_bytes", *remaining_bytes);
  if (next) o.add("next", next->toJson());
  if (narrow_by) o.add("narrow_by", narrow_by->toJson());
  if (!further_options.empty()) {
    json::Array options;
    for (const DocContinuationOption& option : further_options) options.emplace_back(option.toJson());
    o.add("further_options", std::move(options));
  }
  return o;
}

json::Object DocBudgetInfo::toJson() const {
  return json::makeRecord({{"max_bytes", max_bytes},
                           {"returned_bytes", returned_bytes},
                           {"total_bytes", total_bytes},
                           {"truncated", truncated}});
}

}  // namespace doclib
