// The connection to the derived index (DATA/doc-library/index.sqlite) and
// its prepared statements. Each part of the index (the seeding state, the
// catalogue, search) owns its tables and hands their schema to the
// connection; none of them ever holds the only copy of anything.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "doclib/store/store.h"

namespace doclib::derived {

// Reading never creates the file; only remembering something does.
enum class Access { kRead, kWrite };

// An open connection, or none (get() == nullptr) when the store's directory
// does not exist or the file cannot be opened. A file that is not a database
// or is corrupt is deleted and created again. `schema` is run on an open
// that finds one of its tables or indexes missing or laid out otherwise,
// after those laid out otherwise are dropped; it must be idempotent
// (CREATE ... IF NOT EXISTS). A schema with any other statement runs on
// every open.
class Db {
 public:
  Db(const Store& store, Access access, const char* schema);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* get() const { return db_; }
  // Runs SQL without results; false on any failure.
  bool exec(const char* sql);
  // Deletes the file when rc says it is damaged, so that the next call
  // builds it again; the connection is closed then.
  void discardIfDamaged(int rc);

 private:
  int open(const std::string& path, const char* schema);
  void close();
  Access access_;
  int flags_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  bool bind(int index, std::string_view text);
  bool bindInt(int index, int64_t value);
  bool bindBlob(int index, std::string_view bytes);
  int step();
  bool reset();
  std::string column(int index);
  int64_t columnInt(int index);
  // Valid until the next step or reset.
  std::string_view columnView(int index);

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The connection's FTS5 module, for registering tokenizers and functions;
// null when SQLite was built without FTS5.
fts5_api* fts5Of(sqlite3* db);

}  // namespace doclib::derived
