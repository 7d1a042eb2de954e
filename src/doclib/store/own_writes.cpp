/*
 * Keeps, in a table of the derived database, the identity of each file this tool wrote (device,
 * inode, size, mtime, ctime), with a checksum per row. recordOwnWrites upserts rows and prunes old
 * ones in one immediate transaction. OwnWrites loads the rows younger than kKeepNanos whose
 * checksum matches, and vouchFor compares against them. Both do nothing while the derived index is
 * off.
 */
#include "doclib/store/own_writes.h"

#include <functional>

#include "doclib/store/derived_db.h"
#include "doclib/store/derived_index.h"

namespace doclib {

namespace {

using derived::Access;
using derived::Db;
using derived::Statement;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS own_write("
    " path TEXT PRIMARY KEY,"
    " dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " sum INTEGER NOT NULL)";  // guards the row against damage SQLite cannot see

// Past this age a file has settled and needs no record; a little more than
// the settle time, so that no record goes while a reader may still need it.
constexpr int64_t kKeepNanos = 2000000000;

// Hashes the path followed by the raw bytes of the five fields. A row whose values were altered no
// longer matches and is skipped on load.
int64_t rowSum(std::string_view path, const FileIdentity& id) {
  std::string key(path);
  for (int64_t v : {id.dev, id.ino, id.size, id.mtime, id.ctime})
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
  return static_cast<int64_t>(std::hash<std::string>{}(key));
}

}  // namespace

void recordOwnWrites(const Store& store, const std::vector<std::string>& paths) {
  if (!derivedIndexEnabled() || paths.empty()) return;
  Db db(store, Access::kWrite, kSchema);
  if (!db.get() || !db.exec("BEGIN IMMEDIATE")) return;
  Statement upsert(db.get(),
                   "INSERT OR REPLACE INTO own_write(path, dev, ino, size, mtime, ctime, sum)"
                   " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  Statement prune(db.get(), "DELETE FROM own_write WHERE max(mtime, ctime) < ?1");
  // Rows whose later timestamp is more than 2 s old are deleted before any new row is written.
  bool ok = upsert.ok() && prune.ok() && prune.bindInt(1, nowNanos() - kKeepNanos) && prune.step() == SQLITE_DONE;
  for (const std::string& path : paths) {
    // After the first failure, the remaining paths are not even looked at. A path that is not a
    // regular file is skipped without failing the batch.
    std::optional<FileIdentity> found = ok ? regularFileIdentity(path) : std::nullopt;
    if (!found) continue;
    const FileIdentity& id = *found;
    ok = upsert.bind(1, path) && upsert.bindInt(2, id.dev) && upsert.bindInt(3, id.ino) &&
         upsert.bindInt(4, id.size) && upsert.bindInt(5, id.mtime) && upsert.bindInt(6, id.ctime) &&
         upsert.bindInt(7, rowSum(path, id)) && upsert.step() == SQLITE_DONE && upsert.reset();
  }
  (void)db.exec(ok ? "COMMIT" : "ROLLBACK");
}

OwnWrites::OwnWrites(const Store& store) {
  if (!derivedIndexEnabled()) return;
  Db db(store, Access::kRead, kSchema);
  Statement select(db.get(),
                   "SELECT path, dev, ino, size, mtime, ctime, sum FROM own_write WHERE max(mtime, ctime) >= ?1");
  // Uses the same age cut as pruning, so rows not yet pruned but already settled are not loaded.
  if (!select.ok() || !select.bindInt(1, nowNanos() - kKeepNanos)) return;
  while (select.step() == SQLITE_ROW) {
    std::string path = select.column(0);
    FileIdentity id{select.columnInt(1), select.columnInt(2), select.columnInt(3), select.columnInt(4),
                    select.columnInt(5)};
    if (select.columnInt(6) == rowSum(path, id)) files_.emplace(std::move(path), id);
  }
}

bool OwnWrites::vouchFor(const std::string& path, const FileIdentity& id) const {
  auto it = files_.find(path);
  // The file is vouched for only on an exact match of all five identity fields.
  return it != files_.end() && it->second == id;
}

}  // namespace doclib
