/*
 * Checks that OwnWrites vouches for a path only under the identity recorded for it, not for a file
 * never recorded or one rewritten since.
 */
#include "doclib/store/own_writes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

FileIdentity identityOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Converts a timespec to nanoseconds: seconds times 10^9, plus the nanoseconds.
  auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return {static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          ns(st.st_mtim), ns(st.st_ctim)};
}

// A file is vouched for only as it was when recorded: replaced, or a file
// never recorded, it is not.
TEST(OwnWrites, VouchesOnlyForTheIdentityRecorded) {
  testing::ScratchStore s;
  const std::string mine = s.dir.write("data/doc-library/manifests/mine.json", "{\"a\":1}");
  const std::string other = s.dir.write("data/doc-library/manifests/other.json", "{\"a\":1}");
  recordOwnWrites(s.store, {mine});
  const FileIdentity recorded = identityOf(mine);
  EXPECT_TRUE(OwnWrites(s.store).vouchFor(mine, recorded));
  EXPECT_FALSE(OwnWrites(s.store).vouchFor(other, identityOf(other)));

  // The new content has the same length, so the size alone stays equal. The rewrite must show in
  // the other identity fields.
  s.dir.write("data/doc-library/manifests/mine.json", "{\"a\":2}");
  EXPECT_FALSE(OwnWrites(s.store).vouchFor(mine, identityOf(mine)));
}

}  // namespace
}  // namespace doclib
