#include "doclib/store/derived_db.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"

namespace doclib::derived {

namespace {

constexpr const char* kFileName = "index.sqlite";

// In WAL mode readers never wait for a writer; only a writer meets another
// writer (or a reader meets the moment a last connection checkpoints). A
// write to the index is always optional, so it gives up at once rather than
// wait for a writer that may hold the lock for seconds.
constexpr int kBusyTimeoutMs = 5;

// In KiB: sixteen pages of 16 KiB.
constexpr const char* kReaderCache = "PRAGMA cache_size=-256";

constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";

// A table or index a schema creates: its kind as sqlite_master names it,
// its name, and the text SQLite keeps for it ("CREATE TABLE t(...)" for
// "CREATE TABLE IF NOT EXISTS t(...)").
struct Layout {
  std::string_view type;
  std::string name, sql;
};

// The layout a statement of a schema creates; nothing for any other
// statement.
std::optional<Layout> layoutOf(std::string_view statement) {
  static constexpr std::pair<std::string_view, std::string_view> kCreates[] = {
      {"CREATE TABLE ", "table"}, {"CREATE VIRTUAL TABLE ", "table"}, {"CREATE INDEX ", "index"}};
  for (const auto& [create, type] : kCreates) {
    if (!statement.starts_with(create) || !statement.substr(create.size()).starts_with(kIfNotExists)) continue;
    std::string_view rest = statement.substr(create.size() + kIfNotExists.size());
    size_t end = rest.find_first_of(" (");
    if (end == std::string_view::npos) return std::nullopt;
    return Layout{type, std::string(rest.substr(0, end)), std::string(create) + std::string(rest)};
  }
  return std::nullopt;
}

// Every table and index a schema creates, and whether it does no more: a
// schema with any other statement has to run on every open.
struct SchemaLayouts {
  std::vector<Layout> layouts;
  bool createsOnly = true;
};

SchemaLayouts layoutsOf(std::string_view schema) {
  SchemaLayouts out;
  size_t begin = 0;
  while (begin < schema.size()) {
    size_t end = std::min(schema.find(';', begin), schema.size());
    std::string_view statement = schema.substr(begin, end - begin);
    begin = end + 1;
    while (!statement.empty() && (statement.front() == ' ' || statement.front() == '\n')) statement.remove_prefix(1);
    if (statement.empty()) continue;
    std::optional<Layout> layout = layoutOf(statement);
    if (layout) out.layouts.push_back(std::move(*layout));
    else out.createsOnly = false;
  }
  return out;
}

// The text SQLite keeps for each of `layouts` in the file, in their order,
// "" for one the file does not hold; nothing when it cannot be read. Read
// whole: a pending read of the schema would block a drop.
std::optional<std::vector<std::string>> heldLayouts(sqlite3* db, const std::vector<Layout>& layouts) {
  Statement known(db, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL");
  if (!known.ok()) return std::nullopt;
  std::vector<std::string> held(layouts.size());
  int rc;
  while ((rc = known.step()) == SQLITE_ROW) {
    for (size_t i = 0; i < layouts.size(); ++i) {
      if (layouts[i].type == known.columnView(0) && layouts[i].name == known.columnView(1)) held[i] = known.column(2);
    }
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return held;
}

// A table kept from an older layout would make every statement of its part
// fail, and the part would never be used again: it is dropped, and the
// schema creates it anew. An index of another layout is dropped alike, so
// that the schema builds it as it now reads. Whether every layout was held
// as it is laid out, so that the schema has nothing to do.
bool dropOtherLayouts(sqlite3* db, const std::vector<Layout>& layouts, const std::vector<std::string>& held) {
  bool current = true;
  for (size_t i = 0; i < layouts.size(); ++i) {
    const Layout& layout = layouts[i];
    if (held[i] == layout.sql) continue;
    current = false;
    if (held[i].empty()) continue;
    std::string drop = std::string("DROP ") + (layout.type == "index" ? "INDEX" : "TABLE") + " \"" + layout.name + "\"";
    (void)sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr);
  }
  return current;
}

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

// The database with its write-ahead log and shared-memory index: a log
// left behind would be replayed into the new file.
bool removeFiles(const std::string& path) {
  for (const char* suffix : {"-wal", "-shm"}) (void)::unlink((path + suffix).c_str());
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

Db::Db(const Store& store, Access access, const char* schema)
    : access_(access), flags_(SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) {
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
    if (removeFiles(path_)) rc = open(path_, schema);
  }
  if (rc != SQLITE_OK) close();
}

Db::~Db() { close(); }

bool Db::exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void Db::discardIfDamaged(int rc) {
  if (!db_ || (rc != SQLITE_NOTADB && rc != SQLITE_CORRUPT)) return;
  close();
  (void)removeFiles(path_);
}

int Db::open(const std::string& path, const char* schema) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags_, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The page size counts only for a new, empty file. A search for words in
  // every document reads megabytes of term lists, one page per system call:
  // 16 KiB pages take a quarter of the calls of SQLite's 4 KiB, while a call
  // that reads a few pages copies little more.
  // The journal mode is persistent in the file once set; a connection that
  // cannot switch (the file is in use) leaves it to a later one. NORMAL
  // loses at most the last transactions on a power cut, never the file:
  // fine for derived data.
  (void)sqlite3_exec(db_, "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr,
                     nullptr, nullptr);
  // A reader goes through its pages about once (a search reads a word's
  // list from end to end). A small cache hands the memory of pages read
  // back to the next ones, where a large one takes fresh memory for every
  // page, and the first touch of each of its pages costs the process a
  // fault: on a virtual machine, more than reading a page again.
  if (access_ == Access::kRead) (void)sqlite3_exec(db_, kReaderCache, nullptr, nullptr, nullptr);
  // Every call of ours opens the index once or twice: a file that holds
  // the schema as it is laid out need not parse it again.
  const SchemaLayouts wanted = layoutsOf(schema);
  const std::optional<std::vector<std::string>> held = heldLayouts(db_, wanted.layouts);
  if (held && dropOtherLayouts(db_, wanted.layouts, *held) && wanted.createsOnly) return SQLITE_OK;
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

fts5_api* fts5Of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace doclib::derived
