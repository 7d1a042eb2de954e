/*
 * Tests the connection wrapper against a real index file. A raw second connection stands in for
 * another process, so a test can hold locks or lay out tables behind the wrapper's back and then
 * check what a read or write open sees. The cases are readers going on past an exclusive writer, a
 * second writer failing instead of waiting, and a table or index of another layout being dropped
 * and rebuilt while tables of other parts keep their rows.
 */
#include "doclib/store/derived_db.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "doclib/store/store_test_util.h"

namespace doclib::derived {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS memo(k TEXT PRIMARY KEY, v TEXT NOT NULL)";

// Returns "(none)" both for a missing row and for any failure to prepare, bind or step, so a table
// rebuilt without its old rows reads the same as one that never had them.
std::string valueOf(Db& db, const char* key) {
  Statement select(db.get(), "SELECT v FROM memo WHERE k = ?1");
  if (!select.ok() || !select.bind(1, key) || select.step() != SQLITE_ROW) return "(none)";
  return select.column(0);
}

// A raw connection of another process, as SQLite sees it.
struct OtherConnection {
  // Opens with SQLite's default flags, so unlike a read open of Db it creates the file when it is
  // missing.
  explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
  ~OtherConnection() { sqlite3_close(db); }
  bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db = nullptr;
};

TEST(DerivedDb, ReadersGoOnWhileAnotherConnectionWrites) {
  testing::ScratchStore s;
  fs::create_directories(s.store.RootDir());
  {
    Db db(s.store, Access::kWrite, kSchema);
    ASSERT_TRUE(db.exec("INSERT INTO memo VALUES('a', 'before')"));
  }
  // The same path the wrapper opens (index.sqlite under the store's root directory), so the lock
  // taken below is on the file the wrappers use.
  OtherConnection writer(files::joinPath(s.store.RootDir(), "index.sqlite"));
  // Exclusive, with the change written out: the strongest lock a writer holds.
  ASSERT_TRUE(writer.exec("BEGIN EXCLUSIVE; UPDATE memo SET v = 'during' WHERE k = 'a'"));
  {
    Db reader(s.store, Access::kRead, kSchema);
    ASSERT_NE(reader.get(), nullptr);
    // The uncommitted update is not seen, and the read does not fail while the exclusive lock is
    // held.
    EXPECT_EQ(valueOf(reader, "a"), "before");
    // A second writer gives up instead of waiting.
    Db other(s.store, Access::kWrite, kSchema);
    ASSERT_NE(other.get(), nullptr);
    // BEGIN IMMEDIATE needs the write lock the other connection holds, so it must fail at once
    // rather than block the test.
    EXPECT_FALSE(other.exec("BEGIN IMMEDIATE"));
  }
  // After the commit, a fresh read open sees the new value.
  ASSERT_TRUE(writer.exec("COMMIT"));
  Db reader(s.store, Access::kRead, kSchema);
  EXPECT_EQ(valueOf(reader, "a"), "during");
}

TEST(DerivedDb, ReplacesATableOfAnotherLayout) {
  testing::ScratchStore s;
  fs::create_directories(s.store.RootDir());
  {
    OtherConnection old(files::joinPath(s.store.RootDir(), "index.sqlite"));
    // The old memo has no v column, so its layout differs from kSchema; keep is not in the schema
    // at all.
    ASSERT_TRUE(old.exec("CREATE TABLE memo(k TEXT PRIMARY KEY); INSERT INTO memo VALUES('a');"
                         "CREATE TABLE keep(x); INSERT INTO keep VALUES(1)"));
  }
  Db db(s.store, Access::kWrite, kSchema);
  ASSERT_NE(db.get(), nullptr);
  EXPECT_EQ(valueOf(db, "a"), "(none)");  // the old rows went with the old layout
  ASSERT_TRUE(db.exec("INSERT INTO memo VALUES('a', 'new')"));
  EXPECT_EQ(valueOf(db, "a"), "new");
  Statement other(db.get(), "SELECT x FROM keep");  // tables of other parts stay
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.step(), SQLITE_ROW);
  // The same layout is kept, rows and all.
  Db again(s.store, Access::kRead, kSchema);
  EXPECT_EQ(valueOf(again, "a"), "new");
}

TEST(DerivedDb, RebuildsAnIndexOfAnotherLayoutAndAMissingOne) {
  testing::ScratchStore s;
  fs::create_directories(s.store.RootDir());
  // The schema now names an index too, so the layout check covers indexes as well as tables.
  const std::string schema = std::string(kSchema) + "; CREATE INDEX IF NOT EXISTS memo_by_v ON memo(v)";
  const std::string path = files::joinPath(s.store.RootDir(), "index.sqlite");
  {
    OtherConnection old(path);
    // The table matches the schema but the index is on (k, v) instead of (v), so only the index
    // should be replaced.
    ASSERT_TRUE(old.exec("CREATE TABLE memo(k TEXT PRIMARY KEY, v TEXT NOT NULL); INSERT INTO memo VALUES('a', 'kept');"
                         "CREATE INDEX memo_by_v ON memo(k, v)"));
  }
  // Reads the stored CREATE statement of the index through a separate connection, or an empty
  // string when no such index exists.
  const auto indexSql = [&] {
    OtherConnection look(path);
    Statement select(look.db, "SELECT sql FROM sqlite_master WHERE name = 'memo_by_v'");
    return select.step() == SQLITE_ROW ? select.column(0) : std::string();
  };
  {
    Db db(s.store, Access::kRead, schema.c_str());
    ASSERT_NE(db.get(), nullptr);
    EXPECT_EQ(valueOf(db, "a"), "kept");  // the table's layout did not change
  }
  // Even a read open rebuilds the index to the schema's layout.
  EXPECT_EQ(indexSql(), "CREATE INDEX memo_by_v ON memo(v)");
  // Dropping the index covers the other case: a missing index is created again on the next open.
  ASSERT_TRUE(OtherConnection(path).exec("DROP INDEX memo_by_v"));
  { Db db(s.store, Access::kRead, schema.c_str()); }
  EXPECT_EQ(indexSql(), "CREATE INDEX memo_by_v ON memo(v)");
}

}  // namespace
}  // namespace doclib::derived
