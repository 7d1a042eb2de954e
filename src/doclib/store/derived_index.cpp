/*
 * Keeps the on/off switch of the derived index and stores, per repository root, the fingerprint of
 * the last seeding check that changed nothing along with the probe paths it examined. Loading
 * opens the index for reading and splits the stored blob back into paths; saving joins the paths
 * with NUL bytes and upserts one row under the store's repository root. Each failure ends quietly:
 * a load gives nothing and a save writes nothing.
 */
#include "doclib/store/derived_index.h"

#include <algorithm>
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
    " fingerprint TEXT NOT NULL,"
    " probes BLOB NOT NULL)";  // paths joined by NUL

}  // namespace

// Reads the environment only while the state is still -1; after that the stored 0 or 1 answers,
// including one set by setDerivedIndex.
bool derivedIndexEnabled() {
  int state = gEnabled.load();
  if (state < 0) {
    std::string setting = files::getEnv("KELP_DERIVED_INDEX");
    // Anything but exactly "0" or "off", an empty value included, gives 1.
    state = setting == "0" || setting == "off" ? 0 : 1;
    gEnabled.store(state);
  }
  return state == 1;
}

void setDerivedIndex(bool on) { gEnabled.store(on ? 1 : 0); }

std::optional<std::string> loadCleanSeedFingerprint(const Store& store, std::vector<std::string>* probes) {
  Db db(store, Access::kRead, kSchema);
  Statement select(db.get(), "SELECT fingerprint, probes FROM seed_check WHERE repo_root = ?1");
  // repo_root is the primary key, so the first step returns the only row for this root.
  if (!select.ok() || !select.bind(1, store.RepoRoot) || select.step() != SQLITE_ROW) return std::nullopt;
  if (probes) {
    probes->clear();
    std::string_view joined = select.columnView(1);
    // Splits on NUL: "a\0b" gives "a" and "b", and an empty blob gives no paths.
    while (!joined.empty()) {
      size_t end = std::min(joined.find('\0'), joined.size());
      probes->emplace_back(joined.substr(0, end));
      // Steps past the NUL, or to the end when there is none; so "a\0" gives only "a", with no
      // empty path after it.
      joined.remove_prefix(std::min(end + 1, joined.size()));
    }
  }
  return select.column(0);
}

void saveCleanSeedFingerprint(const Store& store, const std::string& fingerprint,
                              const std::vector<std::string>& probes) {
  std::string joined;
  for (const std::string& path : probes) {
    // A separator only between paths, so {"a", "b"} becomes "a\0b" with no NUL at the end.
    if (!joined.empty()) joined += '\0';
    joined += path;
  }
  Db db(store, Access::kWrite, kSchema);
  Statement upsert(db.get(),
                   "INSERT INTO seed_check(repo_root, fingerprint, probes) VALUES(?1, ?2, ?3)"
                   " ON CONFLICT(repo_root) DO UPDATE SET fingerprint = excluded.fingerprint, probes = excluded.probes");
  // Any failure here drops the save silently; on a conflict the row under this root has its
  // fingerprint and probes replaced together.
  if (!upsert.ok() || !upsert.bind(1, store.RepoRoot) || !upsert.bind(2, fingerprint) || !upsert.bindBlob(3, joined))
    return;
  (void)upsert.step();
}

}  // namespace doclib
