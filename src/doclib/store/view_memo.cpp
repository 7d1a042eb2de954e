/*
 * Remembers whole-library view answers in an SQLite table of the derived index. saveViewAnswer
 * stores an object's binary encoding with a checksum over key and bytes, then trims old rows.
 * loadViewAnswer looks the key up, checks the sum and decodes, and any failure along the way reads
 * as no answer rather than an error.
 */
#include "doclib/store/view_memo.h"

#include <functional>

#include "doclib/store/derived_db.h"
#include "doclib/store/manifest_codec.h"

namespace doclib {

namespace {

using derived::Access;
using derived::Db;
using derived::Statement;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS view_answer("
    " key TEXT PRIMARY KEY,"
    " sum INTEGER NOT NULL,"  // guards the answer against damage SQLite cannot see
    " answer BLOB NOT NULL)";

// Keys change with every change to the library, so old answers are never
// asked for again; only this many of the latest are kept.
constexpr int kKeptAnswers = 64;

// XOR of the answer's hash and the key's hash, so a row whose bytes changed, or a row under
// another key, fails the check.
int64_t answerSum(const std::string& key, std::string_view answer) {
  return static_cast<int64_t>(std::hash<std::string_view>{}(answer) ^ std::hash<std::string>{}(key));
}

}  // namespace

std::optional<json::Object> loadViewAnswer(const Store& store, const std::string& key) {
  Db db(store, Access::kRead, kSchema);
  Statement select(db.get(), "SELECT sum, answer FROM view_answer WHERE key = ?1");
  if (!select.ok() || !select.bind(1, key)) return std::nullopt;
  int rc = select.step();
  if (rc != SQLITE_ROW) {
    db.discardIfDamaged(rc);
    return std::nullopt;
  }
  std::string_view bytes = select.columnView(1);
  if (select.columnInt(0) != answerSum(key, bytes)) return std::nullopt;
  std::optional<json::Value> answer = decodeValueBinary(bytes);
  if (!answer || !answer->isObject()) return std::nullopt;
  return std::move(answer->asObject());
}

void saveViewAnswer(const Store& store, const std::string& key, const json::Object& answer) {
  std::string bytes = encodeValueBinary(json::Value(answer));
  Db db(store, Access::kWrite, kSchema);
  Statement upsert(db.get(), "INSERT OR REPLACE INTO view_answer(key, sum, answer) VALUES(?1, ?2, ?3)");
  if (!upsert.ok() || !upsert.bind(1, key) || !upsert.bindInt(2, answerSum(key, bytes)) || !upsert.bindBlob(3, bytes) ||
      upsert.step() != SQLITE_DONE)
    return;
  // With a largest rowid of 100, rowids 1 to 36 go and 37 to 100 stay: at most 64 rows remain,
  // those with the highest rowids.
  Statement trim(db.get(), "DELETE FROM view_answer WHERE rowid <= (SELECT max(rowid) FROM view_answer) - ?1");
  if (trim.ok() && trim.bindInt(1, kKeptAnswers)) (void)trim.step();
}

}  // namespace doclib
