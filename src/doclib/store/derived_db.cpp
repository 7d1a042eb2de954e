#include "doclib/store/derived_db.h"

#include <unistd.h>

#include "base/files.h"

namespace doclib::derived {

namespace {

constexpr const char* kFileName = "index.sqlite";

// Another process may hold the write lock for a moment; waiting longer than
// this costs more than the index saves.
constexpr int kBusyTimeoutMs = 200;

// A connection otherwise starts by laying out a page cache of twenty pages,
// touching every one of them, where a call of ours reads three or four.
// Process-wide, and only possible before SQLite is first used.
void configureOnce() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

Db::Db(const Store& store, Access access, const char* schema)
    : flags_(SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) {
  configureOnce();
  if (access == Access::kWrite) flags_ |= SQLITE_OPEN_CREATE;
  std::string root = store.RootDir();
  // The index lives inside the store; it never brings the store into being.
  if (store.DataDir.empty() || !files::isDir(root)) return;
  path_ = files::joinPath(root, kFileName);
  int rc = open(path_, schema);
  // Derived data that cannot be read is thrown away and built again.
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    close();
    if (::unlink(path_.c_str()) == 0) rc = open(path_, schema);
  }
  if (rc != SQLITE_OK) close();
}

Db::~Db() { close(); }

bool Db::exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void Db::discardIfDamaged(int rc) {
  if (!db_ || (rc != SQLITE_NOTADB && rc != SQLITE_CORRUPT)) return;
  close();
  (void)::unlink(path_.c_str());
}

int Db::open(const std::string& path, const char* schema) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags_, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return sqlite3_exec(db_, schema, nullptr, nullptr, nullptr);
}

void Db::close() {
  if (db_) sqlite3_close_v2(db_);  // statements still open finish first
  db_ = nullptr;
}

Statement::Statement(sqlite3* db, const char* sql) {
  if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

bool Statement::bind(int index, std::string_view text) {
  return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::bindInt(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK; }

bool Statement::bindBlob(int index, std::string_view bytes) {
  return sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

int Statement::step() { return sqlite3_step(stmt_); }

bool Statement::reset() { return sqlite3_reset(stmt_) == SQLITE_OK && sqlite3_clear_bindings(stmt_) == SQLITE_OK; }

std::string Statement::column(int index) {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

int64_t Statement::columnInt(int index) { return sqlite3_column_int64(stmt_, index); }

std::string_view Statement::columnView(int index) {
  const void* bytes = sqlite3_column_blob(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  return bytes ? std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string_view();
}

}  // namespace doclib::derived
