#include "doclib/store/document_items.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

LocalDocManifest doc(const std::string& id, const std::string& title) {
  LocalDocManifest m;
  m.doc_id = id;
  m.title = title;
  return m;
}

json::Object titleOf(const LocalDocManifest& m) { return json::makeRecord({{"id", m.doc_id}, {"title", m.title}}); }

int gMade = 0;
json::Object titleItem(const LocalDocManifest& m) {
  ++gMade;
  return titleOf(m);
}

// Each document's item is made once and measured as it prints; a set for
// the table after a change makes again only the documents it names, and
// nothing drawn from the whole table survives the change.
TEST(DocumentItems, MadeOncePerDocumentAndDroppedByTheIdsAChangeNames) {
  const LocalDocManifest a = doc("a", "A \"quoted\" title"), b = doc("b", "B"), b2 = doc("b", "B, changed");
  DocumentItems kept;
  gMade = 0;
  std::vector<const DocumentItems::Item*> first = kept.items("v", {&a, &b}, titleItem);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(gMade, 2);
  EXPECT_EQ(first[0]->size, static_cast<int64_t>(json::writeCompact(titleOf(a)).size()));
  EXPECT_EQ(kept.items("v", {&b, &a}, titleItem), (std::vector<const DocumentItems::Item*>{first[1], first[0]}));
  EXPECT_EQ(gMade, 2) << "none made again";
  kept.items("other view", {&a}, titleItem);
  EXPECT_EQ(gMade, 3);

  int wholes = 0;
  auto count = [&] {
    ++wholes;
    return json::makeMap({{"n", wholes}});
  };
  EXPECT_EQ(kept.whole("k", count), kept.whole("k", count));
  EXPECT_EQ(wholes, 1);

  std::shared_ptr<DocumentItems> next = kept.without({"b"});
  gMade = 0;
  std::vector<const DocumentItems::Item*> after = next->items("v", {&a, &b2}, titleItem);
  EXPECT_EQ(gMade, 1);
  EXPECT_EQ(after[0], first[0]) << "a did not change: its item is shared";
  EXPECT_EQ(json::writeCompact(after[1]->value), json::writeCompact(titleOf(b2)));
  EXPECT_EQ(kept.items("v", {&b}, titleItem)[0], first[1]) << "the older set is left as it was";
  next->whole("k", count);
  EXPECT_EQ(wholes, 2);
}

}  // namespace
}  // namespace doclib
