#include "doclib/intake/tree_state.h"

#include <cstring>

#include "doclib/store/derived_db.h"
#include "doclib/store/derived_index.h"

namespace doclib {

namespace {

using derived::Access;
using derived::Db;
using derived::Statement;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tree_import(prefix TEXT PRIMARY KEY, key TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tree_page("
    " prefix TEXT NOT NULL, rel_path TEXT NOT NULL, doc_id TEXT NOT NULL,"
    " sources BLOB NOT NULL, manifest BLOB NOT NULL, PRIMARY KEY(prefix, rel_path))";

void appendIdentity(std::string& out, const FileIdentity& id) {
  for (int64_t v : {id.dev, id.ino, id.size, id.mtime, id.ctime}) out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

FileIdentity readIdentity(std::string_view bytes) {
  FileIdentity id;
  if (bytes.size() != 5 * sizeof(int64_t)) return id;
  int64_t* fields[] = {&id.dev, &id.ino, &id.size, &id.mtime, &id.ctime};
  for (size_t i = 0; i < 5; ++i) std::memcpy(fields[i], bytes.data() + i * sizeof(int64_t), sizeof(int64_t));
  return id;
}

}  // namespace

std::string encodeTreeSources(const std::vector<std::pair<std::string, FileIdentity>>& sources) {
  std::string out;
  for (const auto& [path, id] : sources) {
    out += path;
    out += '\0';
    appendIdentity(out, id);
  }
  return out;
}

TreeSyncState loadTreeState(const Store& store, const std::string& prefix) {
  TreeSyncState state;
  if (!derivedIndexEnabled()) return state;
  Db db(store, Access::kRead, kSchema);
  if (!db.get()) return state;
  Statement key(db.get(), "SELECT key FROM tree_import WHERE prefix = ?1");
  if (!key.ok() || !key.bind(1, prefix) || key.step() != SQLITE_ROW) return state;
  state.key = key.column(0);
  Statement pages(db.get(), "SELECT rel_path, doc_id, sources, manifest FROM tree_page WHERE prefix = ?1");
  if (!pages.ok() || !pages.bind(1, prefix)) return {};
  while (pages.step() == SQLITE_ROW) {
    TreePageRecord record{pages.column(1), pages.column(2), readIdentity(pages.columnView(3))};
    state.pages.emplace(pages.column(0), std::move(record));
  }
  return state;
}

void saveTreeState(const Store& store, const std::string& prefix, const TreeSyncState& state) {
  if (!derivedIndexEnabled()) return;
  Db db(store, Access::kWrite, kSchema);
  if (!db.get() || !db.exec("BEGIN IMMEDIATE")) return;
  Statement clearPages(db.get(), "DELETE FROM tree_page WHERE prefix = ?1");
  Statement putKey(db.get(), "INSERT OR REPLACE INTO tree_import(prefix, key) VALUES(?1, ?2)");
  Statement putPage(db.get(),
                    "INSERT INTO tree_page(prefix, rel_path, doc_id, sources, manifest) VALUES(?1, ?2, ?3, ?4, ?5)");
  bool ok = clearPages.ok() && putKey.ok() && putPage.ok() && clearPages.bind(1, prefix) &&
            clearPages.step() == SQLITE_DONE && putKey.bind(1, prefix) && putKey.bind(2, state.key) &&
            putKey.step() == SQLITE_DONE;
  for (const auto& [rel, page] : state.pages) {
    if (!ok) break;
    std::string manifest;
    appendIdentity(manifest, page.manifest);
    ok = putPage.bind(1, prefix) && putPage.bind(2, rel) && putPage.bind(3, page.docId) &&
         putPage.bindBlob(4, page.sources) && putPage.bindBlob(5, manifest) && putPage.step() == SQLITE_DONE &&
         putPage.reset();
  }
  (void)db.exec(ok ? "COMMIT" : "ROLLBACK");
}

}  // namespace doclib
