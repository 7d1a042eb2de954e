// Plan first, then write: every page is read, derived and validated before
// anything is written, so that a refusal leaves the store as it was.
#include "doclib/intake/tree_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <nettle/sha2.h>

#include "base/files.h"
#include "base/memory.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/frontmatter/validate.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/intake/intake_common.h"
#include "doclib/intake/package.h"
#include "doclib/intake/tree_batch.h"
#include "doclib/intake/tree_page.h"
#include "doclib/intake/tree_state.h"
#include "doclib/intake/tree_walk.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/clock.h"
#include "doclib/store/local_index.h"
#include "doclib/store/manifest.h"
#include "doclib/store/own_writes.h"
#include "doclib/store/seed.h"

namespace doclib {

namespace {

// Pages written per flush: large enough that the flush is paid rarely, small
// enough that a batch's temporary files stay few.
constexpr size_t kBatchPages = 1000;
constexpr int64_t kDefaultChangesBudget = 16384;
constexpr int64_t kMinChangesBudget = 1024;
constexpr int64_t kMaxChangesBudget = 1 << 20;
// A file younger than this is not trusted by its identity alone: a change
// in the same clock tick could leave the identity as it was.
constexpr int64_t kSettleNanos = 1000000000;
constexpr std::string_view kStateFormat = "tree-import 1";
// No record of the state.
constexpr uint32_t kNoRecord = UINT32_MAX;

enum class Change { kUnchanged, kAdded, kUpdated, kRefused, kRemoved };

const char* changeName(Change c) {
  switch (c) {
    case Change::kUnchanged: return "unchanged";
    case Change::kAdded: return "added";
    case Change::kUpdated: return "updated";
    case Change::kRefused: return "refused";
    case Change::kRemoved: return "removed";
  }
  return "";
}

// One page of the tree. Kept small: a re-run of a large unchanged tree
// holds one for every page and reads none of them.
struct Page {
  uint32_t file = 0;          // index into the walked files
  uint32_t record = 0;        // the state's record that tells, when fast
  Change change = Change::kUnchanged;
  bool fast = false;          // unchanged, known without reading
  bool positioned = false;    // its front matter gives a sidebar position
  std::string docId;

  // What a page that was read, or refused, leaves for the answer and the
  // next run's state.
  struct Outcome {
    std::string code, reason;   // of a refusal
    std::vector<std::pair<std::string, FileIdentity>> sources;
    std::string title;
  };
  std::unique_ptr<Outcome> outcome;
  Outcome& o() {
    if (!outcome) outcome = std::make_unique<Outcome>();
    return *outcome;
  }

  // What only a page that is read needs while it is planned and written.
  struct Work {
    std::string text;                // the primary file as stored
    json::Object frontmatter = json::Object::Map();
    std::vector<fileInput> package;  // the primary file first
    LocalDocManifest manifest;       // as it will be stored (or is)
    json::Object metadata = json::Object::Map();
  };
  std::unique_ptr<Work> work;
  Work& w() {
    if (!work) work = std::make_unique<Work>();
    return *work;
  }
};

DocErrorEnvelope invalidRequest(std::string message) {
  return DocErrorEnvelope::make(400, kInvalidTreeRequest, std::move(message));
}

std::string humanize(std::string_view relPath) {
  std::string_view name = relPath.substr(relPath.rfind('/') == std::string_view::npos ? 0 : relPath.rfind('/') + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string out;
  for (char c : name) out += (c == '-' || c == '_') ? ' ' : c;
  return std::string(utf8::trim(out));
}

std::vector<std::string> tagList(const json::Value* v) {
  std::vector<std::string> out;
  if (!v || !v->isArray()) return out;
  for (const json::Value& item : v->asArray()) {
    // Docusaurus allows {label, permalink} objects.
    std::string t = item.isObject() ? asString(item.get("label")) : asString(item);
    t = std::string(utf8::trim(t));
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

bool hasLineBreakOrBom(std::string_view t) {
  return t.starts_with("\xEF\xBB\xBF") || t.find('\r') != std::string_view::npos;
}

// The page text with a byte-order mark and carriage-return line ends taken
// out, so that its body is a plain view into it.
std::string normalizedText(std::string text) {
  if (!hasLineBreakOrBom(text)) return text;
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

struct Plan {
  std::string root;
  std::vector<TreeFile> files;
  TreeOrder order;
  std::vector<Page> pages;  // in reading order
  std::vector<size_t> rankOfFile;  // by index of the walked file: its index into pages
  std::vector<std::pair<std::string, std::string>> removed;  // doc id, imported_from
  json::Object index = json::Object::Map();
  std::optional<Page> indexPage;
  std::string indexChange = "unchanged";
};

class TreeImporter {
 public:
  TreeImporter(const Store& store, const TreeImportRequest& req, bool readEverything = false)
      : store_(store), req_(req), readEverything_(readEverything) {}
  ~TreeImporter() {
    if (manifestsFd_ >= 0) ::close(manifestsFd_);
  }
  TreeImporter(const TreeImporter&) = delete;
  TreeImporter& operator=(const TreeImporter&) = delete;

  std::expected<json::Object, DocErrorEnvelope> run();

 private:
  std::optional<DocErrorEnvelope> checkRequest();
  void makeIds();
  std::string stateKey() const;
  void findRecordsShowingSources(std::vector<uint32_t>& recordOfFile, std::atomic<size_t>& next) const;
  bool manifestAsRecorded(const Page& page, size_t record) const;
  void planPage(Page& page);
  void derivePage(Page& page);
  void comparePage(Page& page);
  void findRemoved();
  void planIndex();
  std::optional<DocErrorEnvelope> write();
  FileIdentity settledOrNone(const FileIdentity& id) const;
  void saveState(const std::vector<std::pair<Page*, std::string>>& written, const FileIdentity& manifestsDir);
  json::Object answer(bool refusedTree) const;

  const Store& store_;
  const TreeImportRequest& req_;
  std::vector<std::string> personas_;
  std::vector<std::string> tags_;
  std::string group_;
  Plan plan_;
  int64_t walkStart_ = 0;
  std::optional<SeedFingerprint> seeded_;
  std::vector<std::string> manifestNames_;  // of the prefix, sorted
  TreeSyncState state_;       // as the last run left it
  std::string stateKey_;      // as this run leaves it
  size_t fastRecords_ = 0;    // records of state_ found still good
  int manifestsFd_ = -1;
  bool manifestsDirAsLeft_ = false;
  FileIdentity manifestsDirSeen_;  // before any manifest was looked at
  bool readEverything_ = false;  // trust nothing remembered
  bool idsMade_ = false;
};

std::optional<DocErrorEnvelope> TreeImporter::checkRequest() {
  std::string prefix(utf8::trim(req_.prefix));
  if (prefix.empty()) return invalidRequest("Provide --prefix <id_prefix> for the documents of the tree.");
  if (!IsValidDocId(prefix) || prefix.size() > kMaxDocIdLength / 2)
    return invalidRequest("Invalid prefix '" + req_.prefix + "'. It must be a valid document id of at most " +
                          std::to_string(kMaxDocIdLength / 2) + " characters.");
  if (!req_.version.empty() && !IsValidSemver(req_.version))
    return invalidRequest("Invalid version '" + req_.version + "'. Expected a SemVer 2.0 version such as 1.0.0.");
  for (const std::string& p : req_.personas) {
    std::string t(utf8::trim(p));
    if (!isDocPersona(t)) return invalidRequest("Invalid persona '" + p + "'. Expected kelp-arm or kelp-desktop.");
    if (std::find(personas_.begin(), personas_.end(), t) == personas_.end()) personas_.push_back(t);
  }
  if (personas_.empty()) personas_ = docPersonas();
  for (const std::string& t : req_.tags) {
    std::string tag(utf8::trim(t));
    if (!tag.empty() && std::find(tags_.begin(), tags_.end(), tag) == tags_.end()) tags_.push_back(tag);
  }
  group_ = std::string(utf8::trim(req_.group));
  if (group_.empty()) group_ = prefix;
  if (utf8::trim(req_.dir).empty()) return invalidRequest("Provide the directory of the tree to import.");
  auto abs = files::absolutePath(req_.dir);
  if (!abs) return invalidRequest(abs.error());
  if (examinePath(*abs) != PathKind::kDirectory)
    return DocErrorEnvelope::make(400, "invalid_import_path",
                                  "Import directory '" + req_.dir + "' does not exist or is not a regular directory.");
  plan_.root = *abs;
  return std::nullopt;
}

// Every page's id, and the refusal of those that are invalid or that
// several pages share; once.
void TreeImporter::makeIds() {
  if (idsMade_) return;
  idsMade_ = true;
  const std::string prefix(utf8::trim(req_.prefix));
  memory::reserveEntered(plan_.rankOfFile, plan_.files.size());
  plan_.rankOfFile.assign(plan_.files.size(), 0);
  // Each page's id is its own: a large tree's are made on a few threads.
  parallel::forRanges(plan_.pages.size(), 2048, [&](size_t begin, size_t end) {
    for (size_t rank = begin; rank < end; ++rank) {
      Page& page = plan_.pages[rank];
      page.docId = treeDocId(prefix, plan_.files[page.file].relPath);
      plan_.rankOfFile[page.file] = rank;
    }
  });
  // Each valid id by the first page (in reading order) that gives it: an
  // open-addressed table of page numbers (plus one), twice the pages in size.
  size_t slots = 16;
  while (slots < 2 * plan_.pages.size()) slots *= 2;
  std::vector<uint32_t> byId;
  memory::reserveEntered(byId, slots);
  byId.assign(slots, 0);
  auto refuse = [](Page& p, std::string code, std::string reason) {
    p.change = Change::kRefused;
    p.fast = false;
    p.o().code = std::move(code);
    p.o().reason = std::move(reason);
  };
  for (size_t i = 0; i < plan_.pages.size(); ++i) {
    Page& page = plan_.pages[i];
    if (!IsValidDocId(page.docId)) {
      refuse(page, "invalid_doc_id", "The path gives the document id '" + page.docId + "', which is not a valid id.");
      continue;
    }
    size_t slot = std::hash<std::string_view>{}(page.docId) & (slots - 1);
    while (byId[slot] != 0 && plan_.pages[byId[slot] - 1].docId != page.docId) slot = (slot + 1) & (slots - 1);
    if (byId[slot] == 0) {
      byId[slot] = static_cast<uint32_t>(i + 1);
      continue;
    }
    Page& first = plan_.pages[byId[slot] - 1];
    for (Page* p : {&first, &page})
      refuse(*p, "id_collision",
             "The pages '" + plan_.files[first.file].relPath + "' and '" + plan_.files[page.file].relPath +
                 "' both become document '" + page.docId + "'.");
  }
}

// Everything the plan of every page depends on besides the page itself and
// the files it carries: the request, the set of pages, and the files that
// give the tree its order and metadata.
std::string TreeImporter::stateKey() const {
  // Hashed as it is produced: a large tree's key runs to hundreds of
  // kilobytes.
  sha256_ctx ctx;
  sha256_init(&ctx);
  auto append = [&](std::string_view s) {
    sha256_update(&ctx, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
  };
  auto add = [&](std::string_view s) {
    append("\n");
    append(s);
  };
  append(kStateFormat);
  add(plan_.root);
  add(layoutName(plan_.order.layout));
  add(req_.version);
  for (const auto& p : personas_) add("persona " + p);
  for (const auto& t : tags_) add("tag " + t);
  add("group " + group_);
  for (const char* name : {"book.toml", "mkdocs.yml", "mkdocs.yaml", "package.json", "SUMMARY.md", "src/SUMMARY.md",
                           "docusaurus.config.js", "docusaurus.config.ts"}) {
    struct stat st {};
    if (::lstat(files::joinPath(plan_.root, name).c_str(), &st) == 0) {
      FileIdentity id = identityOf(st);
      add(std::string(name) + " " + std::to_string(id.ino) + " " + std::to_string(id.size) + " " +
          std::to_string(id.mtime) + " " + std::to_string(id.ctime));
    }
  }
  // Docusaurus orders by every page's front matter: any page changed
  // changes the key.
  bool everyIdentity = plan_.order.layout == TreeLayout::kDocusaurus;
  for (const TreeFile& f : plan_.files) {
    add(f.relPath);
    if (everyIdentity) append(" " + std::to_string(f.identity.mtime) + " " + std::to_string(f.identity.size));
  }
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) (hex += kHex[b >> 4]) += kHex[b & 0xF];
  return hex;
}

std::optional<FileIdentity> lstatIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identityOf(st);
}

// Whether the recorded sources of a page (its own identity, then the path
// and identity of each file it carries) still show what was recorded.
bool sourcesAsRecorded(int rootFd, std::string_view rec, const TreeFile& page) {
  if (rec.size() < kIdentityBytes || readIdentity(rec.substr(0, kIdentityBytes)) != page.identity) return false;
  rec.remove_prefix(kIdentityBytes);
  while (!rec.empty()) {
    size_t nul = rec.find('\0');
    if (nul == std::string_view::npos || rec.size() < nul + 1 + kIdentityBytes) return false;
    std::string_view path = rec.substr(0, nul);
    std::string_view id = rec.substr(nul + 1, kIdentityBytes);
    rec.remove_prefix(nul + 1 + kIdentityBytes);
    // Looked up from the tree's folder, the last part never followed; the
    // path ends at the NUL that follows it in the record.
    struct stat st {};
    if (path.empty() || path.front() == '/' || rootFd < 0 ||
        ::fstatat(rootFd, path.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        readIdentity(id) != identityOf(st))
      return false;
  }
  return true;
}

std::string manifestPathOf(const Store& store, const std::string& docId) {
  return files::resolveContainedPath(store.ManifestsDir(), docId + ".json");
}

// The names (without ".json") of the manifests whose id begins with prefix.
std::vector<std::string> manifestIdsWithPrefix(const Store& store, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(store.ManifestsDir().c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.ends_with(".json") || !name.starts_with(prefix)) continue;
    name.remove_suffix(5);
    if (name == prefix || (name.size() > prefix.size() && name[prefix.size()] == '.')) out.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

bool underRoot(std::string_view path, std::string_view root) {
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

json::Object relation(std::string type, std::string target) {
  return json::makeMap({{"type", std::move(type)}, {"target_id", std::move(target)}});
}

std::expected<json::Object, DocErrorEnvelope> TreeImporter::run() {
  if (auto bad = checkRequest()) return std::unexpected(std::move(*bad));
  const std::string prefix(utf8::trim(req_.prefix));
  // What the last run remembers is read, and the seeding check made, beside
  // the walk: they look only at the store and the walk only at the tree
  // (which needs of the state no more than about how many pages there are,
  // which the size of its file tells). No manifest is looked at before the
  // check is done.
  parallel::Background seeding([&] {
    state_ = loadTreeState(store_, prefix);
    seeded_ = ensureSeededOrSkip(store_);
  });
  const TreeSyncState& state = state_;
  walkStart_ = nowNanos();
  auto walked = walkMarkdownTree(plan_.root, treeStatePagesHint(store_, prefix));
  seeding.join();
  if (!walked) return std::unexpected(DocErrorEnvelope::make(400, "invalid_import_path", walked.error()));
  plan_.files = std::move(*walked);
  if (plan_.files.empty())
    return std::unexpected(DocErrorEnvelope::make(
        400, "missing_markdown_file", "Import directory '" + req_.dir + "' contains no Markdown (.md) file."));

  // Which record of the state shows each page and the files it carries as
  // they were recorded: found beside the ordering of the tree, which does
  // not depend on it, and used only once the tree is trusted as a whole.
  // A thread of its own starts on them at once, and this one takes its
  // share once the pages are laid out. (Sized here: a thread that allocates
  // nothing is spared a heap of its own.)
  std::vector<uint32_t> recordOfFile(plan_.files.size(), kNoRecord);
  std::atomic<size_t> nextFile{0};
  parallel::Background sources([&] { findRecordsShowingSources(recordOfFile, nextFile); });

  // Front matter first: Docusaurus orders by it. These are filled only when
  // the pages are read up front (a re-run of a trusted tree reads none).
  std::vector<std::optional<double>> positions;
  std::vector<std::string> texts;
  std::vector<std::string> readErrors;
  // Reading every page for its position is needed only when the tree may be
  // ordered by positions; the key then holds every page's identity, and a
  // tree whose key matches is read lazily like any other.
  plan_.order = orderTree(plan_.root, plan_.files, positions);
  std::string key = stateKey();
  bool trust = !readEverything_ && !state.key.empty() && state.key == key;
  bool positional = !trust && plan_.order.layout == TreeLayout::kPlain;
  if (positional || plan_.order.layout == TreeLayout::kDocusaurus) {
    // Reading now: any page might carry a sidebar position.
    bool any = false;
    texts.resize(plan_.files.size());
    readErrors.resize(plan_.files.size());
    positions.resize(plan_.files.size());
    for (size_t i = 0; i < plan_.files.size(); ++i) {
      auto data = readRegularFileNoFollow(files::joinPath(plan_.root, plan_.files[i].relPath));
      if (!data) {
        readErrors[i] = data.error().oversize >= 0 ? "document_too_large" : data.error().message;
        continue;
      }
      texts[i] = normalizedText(std::move(*data));
      positions[i] = sidebarPosition(frontmatterValues(texts[i]));
      any = any || positions[i].has_value();
    }
    if (any && plan_.order.layout == TreeLayout::kPlain) {
      plan_.order = orderTree(plan_.root, plan_.files, positions);
      key = stateKey();
      trust = !readEverything_ && !state.key.empty() && state.key == key;
    }
  }
  stateKey_ = key;
  // An untrusted tree has no use for them.
  if (!trust) nextFile = plan_.files.size();

  // The pages in reading order.
  memory::reserveEntered(plan_.pages, plan_.order.reading.size());
  plan_.pages.resize(plan_.order.reading.size());
  for (size_t rank = 0; rank < plan_.pages.size(); ++rank) {
    Page& page = plan_.pages[rank];
    page.file = static_cast<uint32_t>(plan_.order.reading[rank]);
    if (!texts.empty()) page.w().text = std::move(texts[page.file]);
    if (!readErrors.empty() && !readErrors[page.file].empty()) {
      page.change = Change::kRefused;
      page.o().code = readErrors[page.file] == "document_too_large" ? "document_too_large" : "unreadable";
      page.o().reason = readErrors[page.file] == "document_too_large"
                        ? "The file is larger than " + std::to_string(kMaxDocumentBytes) + " bytes."
                        : "The file could not be read: " + readErrors[page.file];
    }
  }
  // A tree trusted as a whole has the very paths its last run had, so the
  // same ids: a page with a record got a valid id that no other page shared,
  // and still does. Its id is needed only once some page is read, or its
  // manifest looked at by name.
  if (!trust || !texts.empty()) makeIds();
  findRecordsShowingSources(recordOfFile, nextFile);
  sources.join();
  manifestsFd_ = ::open(store_.ManifestsDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (struct stat st {}; manifestsFd_ >= 0 && ::fstat(manifestsFd_, &st) == 0) {
    manifestsDirSeen_ = identityOf(st);
    manifestsDirAsLeft_ = trust && manifestsDirSeen_ == state.manifestsDir;
  }
  // The same pages, and the manifests folder as the run that recorded them
  // left it: no document of the prefix can have come or gone since.
  if (!manifestsDirAsLeft_) {
    manifestNames_ = manifestIdsWithPrefix(store_, prefix);
    makeIds();
    // Each page is then proven by its own manifest.
    if (trust) state_.readManifests();
  }
  if (trust && manifestsFd_ >= 0) {
    // A page is unchanged while its sources and its manifest are as
    // recorded; a manifest's check is a stat and nothing else shared, so a
    // large tree's are split over a few threads.
    auto prove = [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        Page& page = plan_.pages[i];
        uint32_t record = recordOfFile[page.file];
        if (page.change == Change::kRefused || record == kNoRecord || !manifestAsRecorded(page, record)) continue;
        page.fast = true;
        page.record = record;
      }
    };
    if (manifestsDirAsLeft_) prove(0, plan_.pages.size());
    else parallel::forRanges(plan_.pages.size(), 1024, prove);
  }
  if (std::any_of(plan_.pages.begin(), plan_.pages.end(), [](const Page& p) { return !p.fast; })) makeIds();
  for (Page& page : plan_.pages) {
    if (page.fast) ++fastRecords_;
    else planPage(page);
  }
  // A page of a plain folder that now gives a sidebar position orders the
  // whole tree anew: plan again, reading every page for its position.
  if (trust && plan_.order.layout == TreeLayout::kPlain &&
      std::any_of(plan_.pages.begin(), plan_.pages.end(), [](const Page& p) { return p.positioned; }))
    return TreeImporter(store_, req_, true).run();
  findRemoved();
  planIndex();

  bool anyRefused = std::any_of(plan_.pages.begin(), plan_.pages.end(),
                                [](const Page& p) { return p.change == Change::kRefused; });
  if (anyRefused && !req_.skip_refused) {
    json::Object details = answer(true);
    size_t refused = 0;
    for (const Page& p : plan_.pages) refused += p.change == Change::kRefused;
    DocErrorEnvelope e = DocErrorEnvelope::make(
        422, kTreeRefused,
        std::to_string(refused) + " of " + std::to_string(plan_.pages.size()) +
            " pages were refused; nothing was written. Fix them, or pass --skip-refused to import the rest.");
    for (const json::Member& m : details.members())
      if (m.key != "ok") e.withDetail(m.key, m.value);
    return std::unexpected(std::move(e));
  }
  // A tree found exactly as the last run left it costs no write at all.
  bool nothingToDo = trust && plan_.removed.empty() && !plan_.indexPage &&
                     std::all_of(plan_.pages.begin(), plan_.pages.end(), [](const Page& p) { return p.fast; }) &&
                     fastRecords_ == state.size();
  if (!req_.dry_run && !nothingToDo) {
    if (auto failed = write()) return std::unexpected(std::move(*failed));
  } else if (!req_.dry_run && !manifestsDirAsLeft_ && settledOrNone(manifestsDirSeen_) != FileIdentity{}) {
    // Nothing to write, but the manifests folder changed since the last run
    // (another document came or went): the pages were proven by their own
    // manifests, and remembering the folder as it was seen, before any of
    // them was looked at, spares the next run that.
    saveState({}, manifestsDirSeen_);
  }
  return answer(false);
}

// For each walked page (by index), the index of the state's record that
// shows it and the files it carries as they were recorded; the others are
// left as they are (kNoRecord). Several threads may share the work: each
// takes the next pages from next until none is left.
void TreeImporter::findRecordsShowingSources(std::vector<uint32_t>& recordOfFile, std::atomic<size_t>& next) const {
  constexpr size_t kPagesPerTake = 256;
  const size_t count = plan_.files.size();
  if (state_.size() == 0 || next.load() >= count) return;
  // The carried files are looked up from the tree's folder.
  int rootFd = ::open(plan_.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (size_t begin; (begin = next.fetch_add(kPagesPerTake)) < count;) {
    // Both lists are in path order: each record is looked for after the last.
    size_t hint = SIZE_MAX;
    for (size_t i = begin; i < std::min(begin + kPagesPerTake, count); ++i) {
      std::optional<size_t> index = state_.find(plan_.files[i].relPath, hint);
      if (!index) continue;
      hint = *index + 1;
      if (sourcesAsRecorded(rootFd, state_.record(*index).sources, plan_.files[i]))
        recordOfFile[i] = static_cast<uint32_t>(*index);
    }
  }
  if (rootFd >= 0) ::close(rootFd);
}

// Whether the page's manifest is as the record left it.
bool TreeImporter::manifestAsRecorded(const Page& page, size_t record) const {
  // Every write to the manifests folder renames a file into it, which
  // changes the folder: while the folder is as our last write left it, so
  // are the manifests in it.
  if (manifestsDirAsLeft_) return true;
  // The id passed the id pattern: one plain file name, looked at without
  // following a link.
  struct stat st {};
  return ::fstatat(manifestsFd_, (page.docId + ".json").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && identityOf(st) == state_.record(record).manifest;
}

// Decides a page not known unchanged: read, derived, validated and compared
// with what is stored.
void TreeImporter::planPage(Page& page) {
  if (page.change == Change::kRefused) return;
  const TreeFile& file = plan_.files[page.file];
  if (page.w().text.empty()) {
    auto data = readRegularFileNoFollow(files::joinPath(plan_.root, file.relPath));
    if (!data) {
      page.change = Change::kRefused;
      page.o().code = data.error().oversize >= 0 ? "document_too_large" : "unreadable";
      page.o().reason = "The file could not be read: " + data.error().message;
      return;
    }
    page.w().text = normalizedText(std::move(*data));
  }
  derivePage(page);
  if (page.change != Change::kRefused) comparePage(page);
  if (page.change == Change::kUnchanged || page.change == Change::kRefused) {
    page.work.reset();
  }
}

void TreeImporter::derivePage(Page& page) {
  const std::string prefix(utf8::trim(req_.prefix));
  const TreeFile& file = plan_.files[page.file];
  page.w().frontmatter = frontmatterValues(page.w().text);
  page.positioned = sidebarPosition(page.w().frontmatter).has_value();
  FrontmatterBody split(page.w().text);
  std::string_view body = split.view();
  std::string head = page.w().text.substr(0, page.w().text.size() - body.size());

  TreeResolver resolve = [&](const std::string& rel) -> std::optional<LinkTarget> {
    if (auto i = findTreeFile(plan_.files, rel))
      return LinkTarget{LinkTarget::kPage, rel, plan_.pages[plan_.rankOfFile[*i]].docId};
    if (rel.ends_with(".md") || rel.ends_with(".markdown")) return std::nullopt;
    // Another file of the tree: never hidden, never below node_modules,
    // never through a symbolic link.
    size_t start = 0;
    while (start < rel.size()) {
      size_t slash = rel.find('/', start);
      std::string_view part = std::string_view(rel).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part.starts_with(".") || part == "node_modules") return std::nullopt;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (!isSafePackageRelPath(rel)) return std::nullopt;
    std::string path = plan_.root;
    std::string_view rest = rel;
    while (true) {
      size_t slash = rest.find('/');
      path += "/";
      path += rest.substr(0, slash);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
      if (slash == std::string_view::npos) {
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        break;
      }
      if (!S_ISDIR(st.st_mode)) return std::nullopt;
      rest.remove_prefix(slash + 1);
    }
    return LinkTarget{LinkTarget::kFile, rel, ""};
  };
  RewrittenBody rewritten = rewriteTreeLinks(body, file.relPath, resolve);

  // Title: the front matter's, the first heading, the file name.
  MarkdownOutline outline = ParseMarkdownOutlineOfBody(rewritten.body, page.docId);
  std::string title(utf8::trim(asString(page.w().frontmatter.find("title"))));
  if (title.empty() && !outline.sections.empty()) title = outline.sections.front().title;
  if (title.empty()) title = humanize(file.relPath);
  if (title.empty()) title = page.docId;
  page.o().title = title;
  // A page without a heading gets its title as one: the outline needs one.
  if (outline.sections.empty() && !utf8::trim(rewritten.body).empty())
    rewritten.body = "# " + title + "\n\n" + rewritten.body;
  page.w().text = head + rewritten.body;

  json::Object meta = json::Object::Map();
  for (const json::Member& m : page.w().frontmatter.members())
    if (m.key != "id" && m.key != "doc_id") meta.set(m.key, m.value);
  meta.set("doc_id", page.docId);
  meta.set("id", page.docId);
  meta.set("title", title);
  std::string summary(utf8::trim(asString(page.w().frontmatter.find("summary"))));
  if (summary.empty()) summary = std::string(utf8::trim(asString(page.w().frontmatter.find("description"))));
  if (summary.empty()) summary = firstParagraphText(rewritten.body);
  if (summary.empty()) summary = title;
  meta.set("summary", summary);
  if (utf8::trim(asString(page.w().frontmatter.find("version"))).empty()) {
    std::string version = !req_.version.empty()            ? std::string(utf8::trim(req_.version))
                          : !plan_.order.version.empty() ? plan_.order.version
                                                         : std::string("1.0.0");
    meta.set("version", version);
  }
  if (!page.w().frontmatter.contains("targeting") && !page.w().frontmatter.contains("personas"))
    meta.set("targeting", json::makeMap({{"personas", json::stringArray(personas_)}}));
  if (!page.w().frontmatter.contains("groups")) meta.set("groups", json::stringArray({group_}));
  std::vector<std::string> tags = tagList(page.w().frontmatter.find("tags"));
  for (const std::string& t : tags_)
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  meta.set("tags", json::stringArray(tags));

  // Guide: the page's own, with its neighbours in reading order and the
  // pages it links to.
  json::Object guide = json::Object::Map();
  if (const json::Value* g = page.w().frontmatter.find("guide"); g && g->isObject()) guide = g->asObject();
  json::Array prerequisites;
  if (const json::Value* p = guide.find("prerequisites"); p && p->isArray()) prerequisites = p->asArray();
  json::Array relations;
  if (const json::Value* r = guide.find("relations"); r && r->isArray()) relations = r->asArray();
  size_t rank = plan_.rankOfFile[page.file];
  if (rank < plan_.order.ordered) {
    if (rank > 0) {
      prerequisites.emplace_back(plan_.pages[rank - 1].docId);
      relations.emplace_back(relation("previous", plan_.pages[rank - 1].docId));
    }
    if (rank + 1 < plan_.order.ordered) relations.emplace_back(relation("next", plan_.pages[rank + 1].docId));
  }
  for (const std::string& linked : rewritten.linkedDocIds)
    if (linked != page.docId) relations.emplace_back(relation("links_to", linked));
  guide.set("prerequisites", std::move(prerequisites));
  guide.set("relations", std::move(relations));
  meta.set("guide", std::move(guide));

  // The package: the page under its own name, the files it links to under
  // their tree-relative paths (which the rewritten links name).
  std::string_view rel = file.relPath;
  std::string name(rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1));
  page.w().package.push_back({name, page.w().text});
  page.o().sources.emplace_back(file.relPath, file.identity);
  int64_t total = static_cast<int64_t>(page.w().text.size());
  for (const std::string& f : rewritten.files) {
    if (f == name) continue;
    std::string path = files::joinPath(plan_.root, f);
    auto id = lstatIdentity(path);
    auto data = readRegularFileNoFollow(path, kMaxDocumentBytes - std::min(total, kMaxDocumentBytes));
    if (!id || !data) {
      page.change = Change::kRefused;
      page.o().code = data || data.error().oversize < 0 ? "unreadable" : "document_too_large";
      page.o().reason = "The linked file '" + f + "' could not be read" +
                    (data ? std::string(".") : ": " + data.error().message);
      return;
    }
    total += static_cast<int64_t>(data->size());
    page.o().sources.emplace_back(f, *id);
    page.w().package.push_back({f, std::move(*data)});
  }
  applyImportDefaults(meta, page.w().package);

  DocValidationReport report = ValidateDocumentStage1(meta, page.w().text, false, false, &outline);
  scanRestOfPackage(report, page.w().package, 0, meta);
  if (!report.ok) {
    DocErrorEnvelope e = validationFailure(report);
    page.change = Change::kRefused;
    page.o().code = e.error_code;
    page.o().reason = e.error;
    return;
  }
  std::vector<DocFileEntry> entries;
  for (const fileInput& f : page.w().package) {
    if (!isSafePackageRelPath(f.relPath)) {
      page.change = Change::kRefused;
      page.o().code = "unsafe_rel_path";
      page.o().reason = "Unsafe file path '" + f.relPath + "'.";
      return;
    }
    entries.push_back(computeFileEntryMemory(f.relPath, f.data, mediaTypeForPath(f.relPath), kDefaultChunkThreshold));
  }
  DocOrigin origin;
  origin.imported_from = files::joinPath(plan_.root, file.relPath);
  origin.imported_at = nowRfc3339Utc();
  page.w().manifest =
      buildNormalizedManifestWithOutline(meta, std::move(outline), std::move(entries), "imported", origin).manifest;
  page.w().metadata = std::move(meta);
}

// Unchanged when the stored manifest equals the new one but for the times
// of the import.
void TreeImporter::comparePage(Page& page) {
  // A manifest the listing of the folder does not show is not looked for.
  if (!manifestsDirAsLeft_ && !std::binary_search(manifestNames_.begin(), manifestNames_.end(), page.docId)) {
    page.change = Change::kAdded;
    return;
  }
  std::string path = manifestPathOf(store_, page.docId);
  std::optional<LocalDocManifest> stored = path.empty() ? std::nullopt : readManifestOnly(path);
  if (!stored) {
    page.change = Change::kAdded;
    if (std::binary_search(manifestNames_.begin(), manifestNames_.end(), page.docId) || path.empty()) {
      page.change = Change::kRefused;
      page.o().code = "id_taken";
      page.o().reason = "Document '" + page.docId + "' exists in the library and cannot be replaced by this tree.";
    }
    return;
  }
  const std::string& from = stored->origin.imported_from;
  if (stored->source != "imported" || from != page.w().manifest.origin.imported_from) {
    page.change = Change::kRefused;
    page.o().code = "id_taken";
    page.o().reason = "Document '" + page.docId + "' was not imported from this file" +
                  (from.empty() ? std::string(".") : " (it came from '" + from + "').") +
                  " Remove it first or choose another prefix.";
    return;
  }
  LocalDocManifest candidate = page.w().manifest;
  candidate.origin.imported_at = stored->origin.imported_at;
  if (trimmedString(page.w().metadata, "updated_at").empty()) candidate.updated_at = stored->updated_at;
  sealManifest(candidate);
  page.change = candidate.manifest_digest == stored->manifest_digest ? Change::kUnchanged : Change::kUpdated;
}

// Documents of the prefix that came from this tree and whose page is gone.
void TreeImporter::findRemoved() {
  // Only a listed manifest can be removed; a folder as the last run left it
  // is not listed.
  if (manifestNames_.empty()) return;
  makeIds();
  std::vector<std::string_view> planned;
  planned.reserve(plan_.pages.size());
  for (const Page& p : plan_.pages) planned.push_back(p.docId);
  std::sort(planned.begin(), planned.end());
  const std::string prefix(utf8::trim(req_.prefix));
  for (const std::string& id : manifestNames_) {
    if (id == prefix || std::binary_search(planned.begin(), planned.end(), std::string_view(id))) continue;
    std::string path = manifestPathOf(store_, id);
    std::optional<LocalDocManifest> m = path.empty() ? std::nullopt : readManifestOnly(path);
    if (!m || m->doc_id != id || m->source != "imported" || !underRoot(m->origin.imported_from, plan_.root)) continue;
    plan_.removed.emplace_back(id, m->origin.imported_from.substr(plan_.root.size() + 1));
  }
}

// The tree's index page (document id: the prefix): the reading order as a
// list of links.
void TreeImporter::planIndex() {
  const std::string prefix(utf8::trim(req_.prefix));
  bool changed = !plan_.removed.empty() || std::any_of(plan_.pages.begin(), plan_.pages.end(), [](const Page& p) {
    return p.change != Change::kUnchanged;
  });
  std::string path = manifestPathOf(store_, prefix);
  std::optional<LocalDocManifest> stored = path.empty() ? std::nullopt : readManifestOnly(path);
  if (stored && (stored->source != "imported" || stored->origin.imported_from != plan_.root)) {
    plan_.indexChange = "skipped";
    return;
  }
  if (!changed && stored) return;

  std::string title = plan_.order.title;
  if (title.empty()) title = humanize(plan_.root.substr(plan_.root.rfind('/') + 1) + ".md");
  if (title.empty()) title = prefix;
  makeIds();
  std::string list;
  size_t listed = 0;
  for (Page& p : plan_.pages) {
    if (p.change == Change::kRefused) continue;
    std::string pageTitle = p.outcome ? p.outcome->title : std::string();
    if (p.fast) {
      if (auto m = readManifestOnly(manifestPathOf(store_, p.docId))) pageTitle = m->title;
    }
    ++listed;
    list += std::to_string(listed) + ". [" + pageTitle + "](/api/doc-library/resources/" + p.docId + "/outline) — `" +
            p.docId + "`\n";
  }
  std::string summary = "Reading order of the " + std::to_string(listed) + " pages imported from " +
                        plan_.root.substr(plan_.root.rfind('/') + 1) + ".";
  std::string text = "# " + title + "\n\n" + summary + "\n\n## Reading order\n\n" + list;

  Page page;
  page.docId = prefix;
  page.w().text = text;
  page.o().title = title;
  json::Object meta = json::makeMap({{"doc_id", prefix},
                                     {"id", prefix},
                                     {"title", title},
                                     {"summary", summary},
                                     {"version", !req_.version.empty() ? req_.version
                                                 : !plan_.order.version.empty() ? plan_.order.version
                                                                                : std::string("1.0.0")},
                                     {"targeting", json::makeMap({{"personas", json::stringArray(personas_)}})},
                                     {"groups", json::stringArray({group_})},
                                     {"tags", json::stringArray(tags_)}});
  page.w().package.push_back({"index.md", text});
  applyImportDefaults(meta, page.w().package);
  MarkdownOutline outline;
  DocValidationReport report = ValidateDocumentStage1(meta, text, false, false, &outline);
  if (!report.ok) {
    plan_.indexChange = "skipped";
    return;
  }
  DocOrigin origin;
  origin.imported_from = plan_.root;
  origin.imported_at = nowRfc3339Utc();
  std::vector<DocFileEntry> entries{computeFileEntryMemory("index.md", text, "text/markdown", kDefaultChunkThreshold)};
  page.w().manifest = buildNormalizedManifestWithOutline(meta, std::move(outline), std::move(entries), "imported", origin).manifest;
  page.w().metadata = std::move(meta);
  if (!stored) {
    page.change = Change::kAdded;
  } else {
    LocalDocManifest candidate = page.w().manifest;
    candidate.origin.imported_at = stored->origin.imported_at;
    candidate.updated_at = stored->updated_at;
    sealManifest(candidate);
    page.change = candidate.manifest_digest == stored->manifest_digest ? Change::kUnchanged : Change::kUpdated;
  }
  plan_.indexChange = changeName(page.change);
  if (page.change != Change::kUnchanged) plan_.indexPage = std::move(page);
}

std::optional<DocErrorEnvelope> TreeImporter::write() {
  if (store_.DataDir.empty()) {
    DataDirStatus status = checkDataDirWritable(store_);
    return DocErrorEnvelope::make(500, status.error_code, status.message);
  }
  for (const std::string& dir : {store_.BlobsDir(), store_.ManifestsDir()}) {
    if (auto made = files::makeDirs(dir); !made) return DocErrorEnvelope::make(500, "blob_write_failed", made.error());
  }
  BatchWriter batch(store_.RootDir());
  std::vector<std::pair<Page*, std::string>> written;  // page, manifest path
  std::map<std::string, WrittenManifest> indexEntries;   // by manifest file name
  size_t pagesInBatch = 0;
  auto flush = [&]() -> std::optional<DocErrorEnvelope> {
    if (auto done = batch.commit(); !done) return DocErrorEnvelope::make(500, "manifest_write_failed", done.error());
    pagesInBatch = 0;
    return std::nullopt;
  };
  std::vector<Page*> toWrite;
  for (Page& p : plan_.pages)
    if (p.change == Change::kAdded || p.change == Change::kUpdated) toWrite.push_back(&p);
  if (plan_.indexPage) toWrite.push_back(&*plan_.indexPage);
  for (Page* p : toWrite) {
    for (size_t i = 0; i < p->w().package.size(); ++i) {
      const DocFileEntry& entry = p->w().manifest.files[i];
      std::string_view bytes = p->w().package[i].data;
      auto stageBlob = [&](std::string_view digest, std::string_view part) -> std::optional<DocErrorEnvelope> {
        // Digests of our own hashing: 64 hexadecimal digits, a plain name.
        std::string path = files::joinPath(store_.BlobsDir(), digest.substr(7));
        if (isIntactBlobFile(path, digest.substr(7), static_cast<int64_t>(part.size()))) return std::nullopt;
        if (auto staged = batch.stage(path, part, 0); !staged)
          return DocErrorEnvelope::make(500, "blob_write_failed", staged.error());
        return std::nullopt;
      };
      if (auto failed = stageBlob(entry.digest, bytes)) return failed;
      for (const DocBlobChunkRef& c : entry.chunks) {
        if (auto failed = stageBlob(c.digest, bytes.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.size))))
          return failed;
      }
    }
    restamp(p->w().manifest, p->w().metadata, p->w().manifest.origin.imported_at);
    auto encoded = encodeManifestFile(p->w().manifest);
    if (!encoded) return DocErrorEnvelope::make(500, "manifest_encode_failed", encoded.error());
    // The id passed the id pattern: a plain name. The rename replaces
    // whatever stands there, a link included, and never follows it.
    std::string path = files::joinPath(store_.ManifestsDir(), p->docId + ".json");
    if (auto staged = batch.stage(path, *encoded, 1); !staged)
      return DocErrorEnvelope::make(500, "manifest_write_failed", staged.error());
    written.emplace_back(p, path);
    indexEntries[p->docId + ".json"].entry = localIndexEntry(p->w().manifest);
    // The bytes are staged; the text is no longer needed.
    p->work.reset();
    if (++pagesInBatch >= kBatchPages) {
      if (auto failed = flush()) return failed;
    }
  }
  if (auto failed = flush()) return failed;
  std::vector<std::string> committed = batch.committed();
  for (const auto& [id, from] : plan_.removed) {
    std::string path = manifestPathOf(store_, id);
    if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT)
      return DocErrorEnvelope::make(500, "remove_failed", std::string(std::strerror(errno)));
  }
  if (!committed.empty() || !plan_.removed.empty()) {
    rememberOwnManifestWrite(store_, seeded_);
    recordOwnWrites(store_, committed);
    for (const auto& [p, path] : written) {
      // A manifest whose identity cannot be taken is read like any other.
      auto& entry = indexEntries[p->docId + ".json"];
      if (auto id = lstatIdentity(path)) entry.identity = *id;
    }
    rebuildLocalIndex(store_, indexEntries);
  }

  FileIdentity manifestsDir;
  if (struct stat st {}; ::stat(store_.ManifestsDir().c_str(), &st) == 0) manifestsDir = identityOf(st);
  saveState(written, settledOrNone(manifestsDir));
  return std::nullopt;
}

// A folder's identity for the next run to trust once it is settled: a change
// in the same clock tick could leave it as it was. Before, a default one,
// which no folder has.
FileIdentity TreeImporter::settledOrNone(const FileIdentity& id) const {
  return id.newest() < walkStart_ - kSettleNanos ? id : FileIdentity{};
}

// What the next run may trust: settled pages whose manifest is as we left
// it, and the manifests folder as given.
void TreeImporter::saveState(const std::vector<std::pair<Page*, std::string>>& written,
                             const FileIdentity& manifestsDir) {
  // Pages found unchanged by their records keep their manifests' identities.
  if (fastRecords_ > 0) state_.readManifests();
  std::vector<TreePageEntry> entries;
  auto settled = [&](const Page& p) {
    return std::all_of(p.outcome->sources.begin(), p.outcome->sources.end(),
                       [&](const auto& s) { return s.second.newest() < walkStart_ - kSettleNanos; });
  };
  auto keep = [&](const Page& p, const std::string& manifestPath) {
    auto manifestId = lstatIdentity(manifestPath);
    if (p.outcome && !p.outcome->sources.empty() && settled(p) && manifestId)
      entries.push_back({plan_.files[p.file].relPath, encodeTreeSources(p.outcome->sources), *manifestId});
  };
  for (const auto& [p, path] : written)
    if (p != (plan_.indexPage ? &*plan_.indexPage : nullptr)) keep(*p, path);
  for (const Page& p : plan_.pages) {
    if (p.fast) {
      TreePageRecord record = state_.record(p.record);
      entries.push_back({plan_.files[p.file].relPath, std::string(record.sources), record.manifest});
    } else if (p.change == Change::kUnchanged) {
      keep(p, manifestPathOf(store_, p.docId));
    }
  }
  saveTreeState(store_, std::string(utf8::trim(req_.prefix)), stateKey_, manifestsDir, std::move(entries));
}

json::Object TreeImporter::answer(bool refusedTree) const {
  int64_t counts[5] = {0, 0, 0, 0, 0};
  json::Array changes;
  for (const Page& p : plan_.pages) {
    ++counts[static_cast<int>(p.change)];
    if (p.change == Change::kUnchanged) continue;
    if (refusedTree && p.change != Change::kRefused) continue;
    json::Object item = json::Object::Record();
    item.add("doc_id", p.docId);
    item.add("path", plan_.files[p.file].relPath);
    item.add("change", changeName(p.change));
    if (p.change == Change::kRefused) {
      item.add("code", p.outcome->code);
      item.add("reason", p.outcome->reason);
    }
    changes.emplace_back(std::move(item));
  }
  if (!refusedTree) {
    for (const auto& [id, from] : plan_.removed) {
      ++counts[static_cast<int>(Change::kRemoved)];
      json::Object item = json::Object::Record();
      item.add("doc_id", id);
      item.add("path", from);
      item.add("change", "removed");
      changes.emplace_back(std::move(item));
    }
  }
  // Paged like the views: from the cursor's item, as many whole items as
  // the byte budget holds (at least one).
  int64_t budget = req_.max_bytes > 0 ? std::clamp(req_.max_bytes, kMinChangesBudget, kMaxChangesBudget)
                                      : kDefaultChangesBudget;
  size_t from = 0;
  if (req_.cursor.starts_with("i_")) from = static_cast<size_t>(std::strtoull(req_.cursor.c_str() + 2, nullptr, 10));
  from = std::min(from, changes.size());
  json::Array page;
  int64_t used = 0;
  size_t next = from;
  for (; next < changes.size(); ++next) {
    int64_t size = static_cast<int64_t>(json::writeCompact(changes[next]).size()) + 1;
    if (!page.empty() && used + size > budget) break;
    used += size;
    page.push_back(changes[next]);
  }

  const std::string prefix(utf8::trim(req_.prefix));
  json::Object o = json::Object::Map();
  int64_t skipped = counts[static_cast<int>(Change::kRefused)];
  bool partial = !refusedTree && skipped > 0;
  o.set("ok", !refusedTree && !partial);
  if (partial) {
    o.set("error_code", "tree_partially_imported");
    o.set("status", 422);
    o.set("error", std::to_string(skipped) + " refused pages were skipped; the rest was " +
                       (req_.dry_run ? "planned." : "imported."));
  }
  if (req_.dry_run) o.set("dry_run", true);
  o.set("root", plan_.root);
  o.set("prefix", prefix);
  o.set("layout", layoutName(plan_.order.layout));
  o.set("pages", static_cast<int64_t>(plan_.pages.size()));
  o.set("counts", json::makeMap({{"added", counts[1]},
                                 {"updated", counts[2]},
                                 {"unchanged", counts[0]},
                                 {"removed", counts[4]},
                                 {"refused", counts[3]}}));
  o.set("index", json::makeMap({{"doc_id", prefix}, {"change", plan_.indexChange}}));
  o.set("changes", std::move(page));
  o.set("changes_total", static_cast<int64_t>(changes.size()));
  o.set("budget", json::makeMap({{"max_bytes", budget},
                                 {"returned_bytes", used},
                                 {"truncated", next < changes.size()}}));
  if (next < changes.size()) o.set("next_cursor", "i_" + std::to_string(next));
  return o;
}

std::atomic<bool> gMemoryLeftToExit{false};

}  // namespace

void setTreeImportMemoryLeftToExit(bool on) { gMemoryLeftToExit = on; }

std::expected<json::Object, DocErrorEnvelope> ImportMarkdownTree(const Store& store, const TreeImportRequest& request) {
  auto importer = std::make_unique<TreeImporter>(store, request);
  auto answer = importer->run();
  if (gMemoryLeftToExit) {
    // Reachable from here until the process ends.
    static TreeImporter* kept = nullptr;
    delete std::exchange(kept, importer.release());
  }
  return answer;
}

std::expected<TreeImportRequest, std::string> treeImportRequestFromJson(const json::Value& value) {
  if (!value.isObject()) return std::unexpected("the request must be a JSON object");
  TreeImportRequest req;
  const json::Object& o = value.asObject();
  auto text = [&](const char* key, std::string& out) -> bool {
    const json::Value* v = o.find(key);
    if (!v || v->isNull()) return true;
    if (!v->isString()) return false;
    out = v->asString();
    return true;
  };
  auto flag = [&](const char* key, bool& out) -> bool {
    const json::Value* v = o.find(key);
    if (!v || v->isNull()) return true;
    if (!v->isBool()) return false;
    out = v->asBool();
    return true;
  };
  auto texts = [&](const char* key, std::vector<std::string>& out) -> bool {
    const json::Value* v = o.find(key);
    if (!v || v->isNull()) return true;
    if (v->isString()) {
      out.push_back(v->asString());
      return true;
    }
    if (!v->isArray()) return false;
    for (const json::Value& item : v->asArray()) {
      if (!item.isString()) return false;
      out.push_back(item.asString());
    }
    return true;
  };
  for (const char* key : {"dir", "prefix", "version", "group", "cursor"}) {
    std::string* target = std::string_view(key) == "dir"       ? &req.dir
                          : std::string_view(key) == "prefix"  ? &req.prefix
                          : std::string_view(key) == "version" ? &req.version
                          : std::string_view(key) == "group"   ? &req.group
                                                               : &req.cursor;
    if (!text(key, *target)) return std::unexpected(std::string("'") + key + "' must be a string");
  }
  if (req.dir.empty() && !text("dir_path", req.dir)) return std::unexpected("'dir_path' must be a string");
  if (!texts("personas", req.personas)) return std::unexpected("'personas' must be a list of strings");
  if (!texts("tags", req.tags)) return std::unexpected("'tags' must be a list of strings");
  if (!flag("dry_run", req.dry_run)) return std::unexpected("'dry_run' must be a boolean");
  if (!flag("skip_refused", req.skip_refused)) return std::unexpected("'skip_refused' must be a boolean");
  if (const json::Value* v = o.find("max_bytes"); v && !v->isNull()) {
    if (!v->isNumber()) return std::unexpected("'max_bytes' must be a number");
    req.max_bytes = static_cast<int64_t>(v->asNumber());
  }
  return req;
}

}  // namespace doclib
