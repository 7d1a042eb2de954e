#include "doclib/store/catalogue_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/dir_watch.h"
#include "base/files.h"
#include "doclib/store/manifest_reader.h"
#include "doclib/store/derived_db.h"
#include "doclib/store/derived_index.h"
#include "doclib/store/manifest_codec.h"
#include "doclib/store/manifest_dir.h"

namespace doclib {

namespace {

using derived::Access;
using derived::Db;
using derived::Statement;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS catalogue_file("
    " name TEXT PRIMARY KEY,"
    " dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " checked INTEGER NOT NULL,"  // clock time just before the file was examined
    " sum INTEGER NOT NULL,"      // guards the row against damage SQLite cannot see
    " data BLOB NOT NULL)";       // encodeManifestBinary, or empty for an invalid file

constexpr int64_t kSettleNanos = 1000000000;

int64_t rowSum(std::string_view name, const FileIdentity& id, int64_t checked, std::string_view data) {
  std::string key(name);
  for (int64_t v : {id.dev, id.ino, id.size, id.mtime, id.ctime, checked}) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  size_t h = std::hash<std::string_view>{}(key) ^ (std::hash<std::string_view>{}(data) * 0x9E3779B97F4A7C15ull);
  return static_cast<int64_t>(h);
}

struct Row {
  FileIdentity id;
  int64_t checked = 0;
  int64_t sum = 0;
  std::string data;
};

bool settled(const ScanEntry& e, int64_t checked) { return e.regular && e.id.newest() <= checked - kSettleNanos; }

// The ".json" entries that are not directories, sorted; the same choice as
// listManifestFiles.
std::optional<std::vector<ScanEntry>> listEntries(int dirFd) {
  int fd = ::dup(dirFd);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<ScanEntry> entries;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.ends_with(".json") || e->d_type == DT_DIR) continue;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    entries.push_back({std::string(name)});
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end(), [](const ScanEntry& a, const ScanEntry& b) { return a.name < b.name; });
  return entries;
}

std::unordered_map<std::string, Row> loadRows(Db& db) {
  std::unordered_map<std::string, Row> rows;
  Statement select(db.get(), "SELECT name, dev, ino, size, mtime, ctime, checked, sum, data FROM catalogue_file");
  if (!select.ok()) return rows;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    Row row;
    row.id = {select.columnInt(1), select.columnInt(2), select.columnInt(3), select.columnInt(4),
              select.columnInt(5)};
    row.checked = select.columnInt(6);
    row.sum = select.columnInt(7);
    row.data = std::string(select.columnView(8));
    rows.emplace(select.column(0), std::move(row));
  }
  if (rc != SQLITE_DONE) {
    // A damaged index answers nothing; the next call starts a new one.
    db.discardIfDamaged(rc);
    rows.clear();
  }
  return rows;
}

// The manifest a row holds for the file as it is now, or nothing when the
// row cannot be trusted. found tells a valid row for an invalid file apart.
std::optional<std::optional<LocalDocManifest>> fromRow(const Row& row, std::string_view name, const ScanEntry& e) {
  if (!e.regular || row.id != e.id) return std::nullopt;
  if (e.id.newest() > row.checked - kSettleNanos) return std::nullopt;
  if (row.sum != rowSum(name, row.id, row.checked, row.data)) return std::nullopt;
  if (row.data.empty()) return std::optional<LocalDocManifest>();
  std::optional<LocalDocManifest> m = decodeManifestBinary(row.data);
  if (!m) return std::nullopt;
  return m;
}

struct Update {
  std::string name;
  FileIdentity id;
  std::string data;
};

void saveRows(const Store& store, int64_t checked, const std::vector<Update>& updates,
              const std::vector<std::string>& gone) {
  Db db(store, Access::kWrite, kSchema);
  if (!db.get() || !db.exec("BEGIN IMMEDIATE")) return;
  Statement upsert(db.get(),
                   "INSERT OR REPLACE INTO catalogue_file(name, dev, ino, size, mtime, ctime, checked, sum, data)"
                   " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  Statement remove(db.get(), "DELETE FROM catalogue_file WHERE name = ?1");
  bool ok = upsert.ok() && remove.ok();
  for (const Update& u : updates) {
    if (!ok) break;
    ok = upsert.bind(1, u.name) && upsert.bindInt(2, u.id.dev) && upsert.bindInt(3, u.id.ino) &&
         upsert.bindInt(4, u.id.size) && upsert.bindInt(5, u.id.mtime) && upsert.bindInt(6, u.id.ctime) &&
         upsert.bindInt(7, checked) && upsert.bindInt(8, rowSum(u.name, u.id, checked, u.data)) &&
         upsert.bindBlob(9, u.data) && upsert.step() == SQLITE_DONE && upsert.reset();
  }
  for (const std::string& name : gone) {
    if (!ok) break;
    ok = remove.bind(1, name) && remove.step() == SQLITE_DONE && remove.reset();
  }
  (void)db.exec(ok ? "COMMIT" : "ROLLBACK");
}

std::optional<std::vector<ManifestFile>> loadWithoutIndex(const Store& store) {
  std::optional<std::vector<std::string>> paths = listManifestFiles(store.ManifestsDir());
  if (!paths) return std::nullopt;
  std::vector<ManifestFile> out;
  out.reserve(paths->size());
  for (const std::string& path : *paths) {
    out.push_back({path.substr(path.rfind('/') + 1), readManifestOnly(path)});
  }
  return out;
}

std::vector<ManifestFile> loadFromRows(const Store& store, const ManifestScan& scan);

// The manifests kept in memory, by manifests directory and file name.
struct KnownFile {
  FileIdentity id;
  std::shared_ptr<const std::optional<LocalDocManifest>> manifest;  // nothing for an invalid file
};
using KnownFiles = std::unordered_map<std::string, KnownFile>;

std::mutex gKnownMu;
bool gKnownOn = false;
std::unordered_map<std::string, KnownFiles> gKnown;

// The last scan of each manifests directory, trusted while a watch of the
// directory (base/dir_watch.h) has seen nothing change since it began, and
// while no entry it found unsettled could have settled since.
struct KnownScan {
  std::unique_ptr<files::DirWatch> watch;
  uint64_t generation = 0;
  std::optional<ManifestScan> scan;
  bool unsettled = false;
};
std::unordered_map<std::string, KnownScan> gScans;

// At most this many files read one by one; more are read through the rows.
constexpr size_t kMaxFilesRead = 64;

// The scan's manifests from memory where it holds them, the others read
// from their files; nothing when memory holds too few of them.
std::optional<std::vector<ManifestFile>> loadFromMemory(const Store& store, const ManifestScan& scan, bool& exact) {
  const std::string dir = store.ManifestsDir();
  std::vector<std::shared_ptr<const std::optional<LocalDocManifest>>> found(scan.entries.size());
  size_t missing = 0;
  {
    std::lock_guard lock(gKnownMu);
    if (!gKnownOn) return std::nullopt;
    const KnownFiles& known = gKnown[dir];
    for (size_t i = 0; i < scan.entries.size(); ++i) {
      const ScanEntry& e = scan.entries[i];
      auto it = known.find(e.name);
      if (e.regular && it != known.end() && it->second.id == e.id) found[i] = it->second.manifest;
      else if (++missing > kMaxFilesRead) return std::nullopt;
    }
    exact = missing == 0 && known.size() == scan.entries.size();
  }
  std::vector<ManifestFile> out;
  out.reserve(scan.entries.size());
  std::vector<Update> updates;
  for (size_t i = 0; i < scan.entries.size(); ++i) {
    const ScanEntry& e = scan.entries[i];
    if (found[i]) {
      out.push_back({e.name, *found[i]});
      continue;
    }
    std::optional<LocalDocManifest> m = readManifestOnly(files::joinPath(dir, e.name));
    if (settled(e, scan.checked)) updates.push_back({e.name, e.id, m ? encodeManifestBinary(*m) : std::string()});
    out.push_back({e.name, std::move(m)});
  }
  if (!updates.empty()) saveRows(store, scan.checked, updates, {});
  return out;
}

// Keeps the scan's settled manifests in memory, and only those of the scan.
void remember(const Store& store, const ManifestScan& scan, const std::vector<ManifestFile>& loaded) {
  std::lock_guard lock(gKnownMu);
  if (!gKnownOn) return;
  KnownFiles& known = gKnown[store.ManifestsDir()];
  KnownFiles kept;
  kept.reserve(scan.entries.size());
  for (size_t i = 0; i < scan.entries.size() && i < loaded.size(); ++i) {
    const ScanEntry& e = scan.entries[i];
    if (!settled(e, scan.checked)) continue;
    auto it = known.find(e.name);
    if (it != known.end() && it->second.id == e.id) {
      kept.emplace(e.name, std::move(it->second));
    } else {
      kept.emplace(e.name, KnownFile{e.id, std::make_shared<const std::optional<LocalDocManifest>>(loaded[i].manifest)});
    }
  }
  known = std::move(kept);
}

}  // namespace

void setManifestMemo(bool on) {
  std::lock_guard lock(gKnownMu);
  gKnownOn = on;
  if (!on) {
    gKnown.clear();
    gScans.clear();
  }
}

bool manifestMemoOn() {
  std::lock_guard lock(gKnownMu);
  return gKnownOn;
}

namespace {

std::optional<ManifestScan> scanNow(const Store& store);

// The last scan with the entries the notices named examined again, the
// others kept as they were; nothing when the directory cannot be opened.
std::optional<ManifestScan> patchScan(const std::string& dir, ManifestScan scan, const std::set<std::string>& named,
                                      int64_t checked) {
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return std::nullopt;
  scan.checked = checked;
  auto byName = [](const ScanEntry& e, const std::string& name) { return e.name < name; };
  for (const std::string& name : named) {
    if (!name.ends_with(".json")) continue;
    // Listed as a scan lists it: any entry but a directory (a link to one
    // included), examined through links.
    struct stat st;
    bool listed = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!listed && errno != ENOENT) {
      ::close(dirFd);
      return std::nullopt;
    }
    listed = listed && !S_ISDIR(st.st_mode);
    auto it = std::lower_bound(scan.entries.begin(), scan.entries.end(), name, byName);
    bool found = it != scan.entries.end() && it->name == name;
    if (!listed) {
      if (found) scan.entries.erase(it);
      continue;
    }
    ScanEntry e{name};
    e.regular = ::fstatat(dirFd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    if (e.regular) e.id = identityOf(st);
    if (found) *it = std::move(e);
    else scan.entries.insert(it, std::move(e));
  }
  ::close(dirFd);
  return scan;
}

// The watch's generation, read before anything is examined; nothing when
// the memory is off or the directory cannot be watched.
std::optional<uint64_t> scanGeneration(const std::string& dir) {
  files::DirWatch* watch = nullptr;
  {
    std::lock_guard lock(gKnownMu);
    if (!gKnownOn) return std::nullopt;
    KnownScan& known = gScans[dir];
    if (!known.watch) known.watch = std::make_unique<files::DirWatch>(std::vector<files::DirWatch::Folder>{{dir, false, {}}});
    watch = known.watch.get();
  }
  return watch->generation();
}

}  // namespace

std::optional<ManifestScan> scanManifests(const Store& store) {
  if (!derivedIndexEnabled()) return std::nullopt;
  const std::string dir = store.ManifestsDir();
  // Every entry no notice names since the last scan looked then as it does
  // at this moment, taken before the notices are read.
  const int64_t before = nowNanos();
  std::optional<uint64_t> generation = scanGeneration(dir);
  std::optional<ManifestScan> last;
  uint64_t lastGeneration = 0;
  files::DirWatch* watch = nullptr;
  if (generation) {
    std::lock_guard lock(gKnownMu);
    auto it = gScans.find(dir);
    if (it != gScans.end() && it->second.scan) {
      if (it->second.generation == *generation &&
          !(it->second.unsettled && nowNanos() > it->second.scan->checked + kSettleNanos))
        return it->second.scan;
      last = it->second.scan;
      lastGeneration = it->second.generation;
      watch = it->second.watch.get();
    }
  }
  std::optional<ManifestScan> scan;
  if (last && watch) {
    if (std::optional<std::set<std::string>> named = watch->changedSince(lastGeneration))
      scan = patchScan(dir, std::move(*last), *named, before);
  }
  if (!scan) scan = scanNow(store);
  if (generation && scan) {
    bool unsettled = std::any_of(scan->entries.begin(), scan->entries.end(),
                                 [&](const ScanEntry& e) { return !settled(e, scan->checked); });
    std::lock_guard lock(gKnownMu);
    auto it = gScans.find(dir);
    if (it != gScans.end() && gKnownOn) {
      it->second.generation = *generation;
      it->second.scan = scan;
      it->second.unsettled = unsettled;
    }
  }
  return scan;
}

namespace {

std::optional<ManifestScan> scanNow(const Store& store) {
  int dirFd = ::open(store.ManifestsDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return std::nullopt;
  ManifestScan scan;
  // Taken before any file is examined: a row claims no more than that the
  // file looked like this at that moment.
  scan.checked = nowNanos();
  std::optional<std::vector<ScanEntry>> entries = listEntries(dirFd);
  if (!entries) {
    ::close(dirFd);
    return std::nullopt;
  }
  scan.entries = std::move(*entries);
  for (ScanEntry& e : scan.entries) {
    struct stat st;
    // Followed like readManifestOnly follows it.
    e.regular = ::fstatat(dirFd, e.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    if (e.regular) e.id = identityOf(st);
  }
  ::close(dirFd);
  return scan;
}

}  // namespace

std::string settledIdentity(const ManifestScan& scan, const std::function<bool(const ScanEntry&)>& vouched) {
  std::string text;
  text.reserve(scan.entries.size() * 64);
  for (const ScanEntry& e : scan.entries) {
    if (!settled(e, scan.checked) && !(e.regular && vouched && vouched(e))) return std::string();
    text += e.name;
    text += '\0';
    for (int64_t v : {e.id.dev, e.id.ino, e.id.size, e.id.mtime, e.id.ctime})
      text.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return files::sha256Hex(text);
}

std::vector<ManifestFile> loadManifestFiles(const Store& store, const ManifestScan& scan) {
  bool exact = false;
  if (std::optional<std::vector<ManifestFile>> known = loadFromMemory(store, scan, exact)) {
    if (!exact) remember(store, scan, *known);
    return std::move(*known);
  }
  std::vector<ManifestFile> out = loadFromRows(store, scan);
  remember(store, scan, out);
  return out;
}

namespace {

std::vector<ManifestFile> loadFromRows(const Store& store, const ManifestScan& scan) {
  std::unordered_map<std::string, Row> rows;
  {
    Db db(store, Access::kRead, kSchema);
    if (db.get()) rows = loadRows(db);
  }
  const std::string dir = store.ManifestsDir();
  std::vector<ManifestFile> out;
  out.reserve(scan.entries.size());
  std::vector<Update> updates;
  for (const ScanEntry& e : scan.entries) {
    auto row = rows.find(e.name);
    if (row != rows.end()) {
      auto known = fromRow(row->second, e.name, e);
      rows.erase(row);
      if (known) {
        out.push_back({e.name, std::move(*known)});
        continue;
      }
    }
    std::optional<LocalDocManifest> m = readManifestOnly(files::joinPath(dir, e.name));
    // Only a file that had settled before it was read is worth a row.
    if (settled(e, scan.checked)) updates.push_back({e.name, e.id, m ? encodeManifestBinary(*m) : std::string()});
    out.push_back({e.name, std::move(m)});
  }
  std::vector<std::string> gone;
  for (auto& [name, row] : rows) gone.push_back(name);
  if (!updates.empty() || !gone.empty()) saveRows(store, scan.checked, updates, gone);
  return out;
}

}  // namespace

std::optional<std::vector<ManifestFile>> loadManifestFiles(const Store& store) {
  if (!derivedIndexEnabled()) return loadWithoutIndex(store);
  std::optional<ManifestScan> scan = scanManifests(store);
  if (!scan) return std::nullopt;
  return loadManifestFiles(store, *scan);
}

}  // namespace doclib
