#include "doclib/store/document_items.h"

namespace doclib {

namespace {

// Whole-table values are few per state (one per view and filter asked for);
// past this many the oldest state's habits are not worth the memory.
constexpr size_t kMaxWholes = 256;

}  // namespace

DocumentItems::Item measuredItem(json::Object value) {
  json::Value v(std::move(value));
  DocumentItems::Item item;
  item.size = static_cast<int64_t>(json::writeCompact(v).size());
  item.value = std::move(v.asObject());
  return item;
}

std::vector<const DocumentItems::Item*> DocumentItems::items(std::string_view view,
                                                             const std::vector<const LocalDocManifest*>& docs,
                                                             Make make) {
  std::vector<const Item*> out(docs.size(), nullptr);
  std::vector<size_t> missing;
  {
    std::lock_guard lock(mu_);
    auto it = views_.find(view);
    if (it == views_.end()) it = views_.emplace(std::string(view), PerDocument{}).first;
    const PerDocument& kept = it->second;
    for (size_t i = 0; i < docs.size(); ++i) {
      auto found = kept.find(docs[i]->doc_id);
      if (found == kept.end()) missing.push_back(i);
      else out[i] = found->second.get();
    }
  }
  if (missing.empty()) return out;
  // Drawn without the lock, so that other views are not held up; a
  // document drawn twice at once keeps the first.
  std::vector<std::shared_ptr<const Item>> made;
  made.reserve(missing.size());
  for (size_t i : missing) made.push_back(std::make_shared<const Item>(measuredItem(make(*docs[i]))));
  std::lock_guard lock(mu_);
  PerDocument& kept = views_.find(view)->second;
  for (size_t k = 0; k < missing.size(); ++k) {
    auto [pos, added] = kept.try_emplace(docs[missing[k]]->doc_id, std::move(made[k]));
    out[missing[k]] = pos->second.get();
  }
  return out;
}

std::shared_ptr<const json::Object> DocumentItems::whole(const std::string& key,
                                                         const std::function<json::Object()>& make) {
  {
    std::lock_guard lock(mu_);
    if (auto it = wholes_.find(key); it != wholes_.end()) return it->second;
  }
  auto value = std::make_shared<const json::Object>(make());
  std::lock_guard lock(mu_);
  if (wholes_.size() >= kMaxWholes) wholes_.clear();
  return wholes_.try_emplace(key, std::move(value)).first->second;
}

std::shared_ptr<DocumentItems> DocumentItems::without(const std::set<std::string>& ids) const {
  auto next = std::make_shared<DocumentItems>();
  std::lock_guard lock(mu_);
  for (const auto& [view, kept] : views_) {
    // Copied whole (no key hashed again), then the few named dropped.
    PerDocument& copy = next->views_.emplace(view, kept).first->second;
    for (const std::string& id : ids) copy.erase(id);
  }
  return next;
}

}  // namespace doclib
