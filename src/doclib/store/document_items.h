// Data drawn from single manifests, kept beside the table of manifests it
// was drawn from (LibrarySnapshot::table), so that a view over the whole
// library pays for each document's part once per manifest rather than once
// per answer. A set belongs to one state of the table: patching the table
// hands on a new set holding every document's parts but those of the
// documents the patch names, and a table built anew starts an empty one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "doclib/store/manifest.h"

namespace doclib {

class DocumentItems {
 public:
  // One document's item for a view and the length of its compact JSON.
  struct Item {
    json::Object value;
    int64_t size = 0;
  };
  using Make = json::Object (*)(const LocalDocManifest&);

  // The items of docs for `view`, in their order, made by make for those not
  // kept yet. The pointers stay valid while this set lives: items are only
  // ever added to it.
  std::vector<const Item*> items(std::string_view view, const std::vector<const LocalDocManifest*>& docs,
                                 Make make);

  // A value drawn from the whole table for `key` (a view and its
  // arguments), made by make the first time it is asked for.
  std::shared_ptr<const json::Object> whole(const std::string& key, const std::function<json::Object()>& make);

  // The set for the table once the documents of these ids changed: every
  // other document's items, and none of the whole-table values.
  std::shared_ptr<DocumentItems> without(const std::set<std::string>& ids) const;

 private:
  using PerDocument = std::unordered_map<std::string, std::shared_ptr<const Item>>;

  mutable std::mutex mu_;
  std::map<std::string, PerDocument, std::less<>> views_;
  std::map<std::string, std::shared_ptr<const json::Object>> wholes_;
};

// An item as DocumentItems keeps it: the value and its compact length.
DocumentItems::Item measuredItem(json::Object value);

}  // namespace doclib
