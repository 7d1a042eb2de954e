#include "doclib/search/owner_record.h"

#include <gtest/gtest.h>

namespace doclib::search {
namespace {

struct Decoded {
  int64_t first = -1, count = -1;
  std::string status, id, manifest;
  bool from(std::string_view bytes) { return decodeOwnerRecord(bytes, first, count, status, id, manifest); }
};

TEST(OwnerRecord, ReadsBackWhatWasWritten) {
  const std::string longId(300, 'x');
  const OwnerFields cases[] = {
      {1, 7, "published", "board.one", std::string_view("board.one.json\0\x01\x02", 17)},
      {int64_t{1} << 40, 0, "", "", ""},
      {5, 1, "yanked", longId, ""},
  };
  Decoded d;  // one set of strings for every record, as a search reads them
  for (const OwnerFields& f : cases) {
    ASSERT_TRUE(d.from(encodeOwnerRecord(f))) << f.id;
    EXPECT_EQ(d.first, f.first);
    EXPECT_EQ(d.count, f.count);
    EXPECT_EQ(d.status, f.status);
    EXPECT_EQ(d.id, f.id);
    EXPECT_EQ(d.manifest, f.manifest);
  }
}

// Damage the database cannot see must not pass for another document, row
// range or status.
TEST(OwnerRecord, AnyChangedByteOrLengthIsRefused) {
  const std::string record = encodeOwnerRecord({12, 3, "published", "lib.one", "lib.one.json"});
  Decoded d;
  for (size_t at = 0; at < record.size(); ++at) {
    for (unsigned char bit : {0x01, 0x80}) {
      std::string damaged = record;
      damaged[at] = static_cast<char>(damaged[at] ^ bit);
      EXPECT_FALSE(d.from(damaged)) << "byte " << at;
    }
  }
  EXPECT_FALSE(d.from(record.substr(0, record.size() - 1)));
  EXPECT_FALSE(d.from(record + '\0'));
  EXPECT_FALSE(d.from(""));
}

}  // namespace
}  // namespace doclib::search
