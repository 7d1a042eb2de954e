#include "doclib/store/derived_index.h"

#include <atomic>

#include "base/files.h"
#include "doclib/store/derived_db.h"

namespace doclib {

namespace {

using derived::Access;
using derived::Db;
using derived::Statement;

// -1 until the setting has been read.
std::atomic<int> gEnabled{-1};

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS seed_check("
    " repo_root TEXT PRIMARY KEY,"
    " fingerprint TEXT NOT NULL)";

}  // namespace

bool derivedIndexEnabled() {
  int state = gEnabled.load();
  if (state < 0) {
    std::string setting = files::getEnv("KELP_DERIVED_INDEX");
    state = setting == "0" || setting == "off" ? 0 : 1;
    gEnabled.store(state);
  }
  return state == 1;
}

void setDerivedIndex(bool on) { gEnabled.store(on ? 1 : 0); }

std::optional<std::string> loadCleanSeedFingerprint(const Store& store) {
  Db db(store, Access::kRead, kSchema);
  Statement select(db.get(), "SELECT fingerprint FROM seed_check WHERE repo_root = ?1");
  if (!select.ok() || !select.bind(1, store.RepoRoot) || select.step() != SQLITE_ROW) return std::nullopt;
  return select.column(0);
}

void saveCleanSeedFingerprint(const Store& store, const std::string& fingerprint) {
  Db db(store, Access::kWrite, kSchema);
  Statement upsert(db.get(),
                   "INSERT INTO seed_check(repo_root, fingerprint) VALUES(?1, ?2)"
                   " ON CONFLICT(repo_root) DO UPDATE SET fingerprint = excluded.fingerprint");
  if (!upsert.ok() || !upsert.bind(1, store.RepoRoot) || !upsert.bind(2, fingerprint)) return;
  (void)upsert.step();
}

}  // namespace doclib
