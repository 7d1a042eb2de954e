#include "doclib/store/derived_index.h"

#include <sqlite3.h>

#include <unistd.h>

#include <atomic>

#include "base/files.h"

namespace doclib {

namespace {

constexpr const char* kFileName = "index.sqlite";

// -1 until the setting has been read.
std::atomic<int> gEnabled{-1};

// Another process may hold the write lock for a moment; waiting longer than
// this costs more than the index saves.
constexpr int kBusyTimeoutMs = 200;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS seed_check("
    " repo_root TEXT PRIMARY KEY,"
    " fingerprint TEXT NOT NULL)";

// Reading never creates the file; only remembering something does.
enum class Access { kRead, kWrite };

class Db {
 public:
  Db(const Store& store, Access access) : flags_(SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) {
    if (access == Access::kWrite) flags_ |= SQLITE_OPEN_CREATE;
    std::string root = store.RootDir();
    // The index lives inside the store; it never brings the store into being.
    if (store.DataDir.empty() || !files::isDir(root)) return;
    std::string path = files::joinPath(root, kFileName);
    int rc = open(path);
    // Derived data that cannot be read is thrown away and built again.
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
      close();
      if (::unlink(path.c_str()) == 0) rc = open(path);
    }
    if (rc != SQLITE_OK) close();
  }
  ~Db() { close(); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* get() const { return db_; }

 private:
  int open(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags_, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  }
  void close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  int flags_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  bool bind(int index, const std::string& text) {
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int step() { return sqlite3_step(stmt_); }
  std::string column(int index) {
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    int size = sqlite3_column_bytes(stmt_, index);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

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
  Db db(store, Access::kRead);
  Statement select(db.get(), "SELECT fingerprint FROM seed_check WHERE repo_root = ?1");
  if (!select.ok() || !select.bind(1, store.RepoRoot) || select.step() != SQLITE_ROW) return std::nullopt;
  return select.column(0);
}

void saveCleanSeedFingerprint(const Store& store, const std::string& fingerprint) {
  Db db(store, Access::kWrite);
  Statement upsert(db.get(),
                   "INSERT INTO seed_check(repo_root, fingerprint) VALUES(?1, ?2)"
                   " ON CONFLICT(repo_root) DO UPDATE SET fingerprint = excluded.fingerprint");
  if (!upsert.ok() || !upsert.bind(1, store.RepoRoot) || !upsert.bind(2, fingerprint)) return;
  (void)upsert.step();
}

}  // namespace doclib
