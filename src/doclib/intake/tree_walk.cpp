#include "doclib/intake/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/memory.h"
#include "base/utf8.h"
#include "doclib/frontmatter/scan.h"
#include "doclib/frontmatter/values.h"
#include "doclib/intake/package.h"

namespace doclib {

namespace {

bool isMarkdownName(std::string_view name) { return name.ends_with(".md") || name.ends_with(".markdown"); }

// Folders kept open after they were listed, so that their pages can be
// looked at by name relative to them; past this many, a folder's pages are
// looked at while it is listed.
constexpr size_t kMaxOpenFolders = 256;
// Once this many pages wait for their identity, helper threads start taking
// them while the folders are still being listed.
constexpr size_t kPagesPerThread = 1024;
// Pages a thread takes at a time.
constexpr size_t kPagesPerTake = 64;

// A page whose identity is still to be taken: the index of the file and of
// the open folder that holds it, and whether it turned out gone.
struct Pending {
  uint32_t file, folder;
  bool gone = false;
};

// The walk lists folders on the calling thread while helpers take the
// identities of the pages already listed: a page costs one stat, which is
// most of a re-run's time, and listing the folders costs about a third of
// that, which the helpers need not wait for. The lists below only grow
// while no helper looks at them: they are sized up front, and where a tree
// outgrows them every page handed out is finished first.
class Walk {
 public:
  explicit Walk(size_t expected) {
    // Room for somewhat more than expected: what is never filled is never
    // touched, and growing a large list copies it.
    memory::reserveEntered(files, expected + expected / 4);
    memory::reserveEntered(pending, expected + expected / 4);
    folders.reserve(kMaxOpenFolders);
  }
  ~Walk() {
    finishListing();
    for (int fd : folders) ::close(fd);
  }

  std::vector<TreeFile> files;
  std::vector<int> folders;  // open, for pending

  // A page at rel; its identity, when known, or else taken later in the
  // folder folders[folder].
  void addPage(std::string rel, bool known, const FileIdentity& identity, uint32_t folder) {
    if (pending.size() == pending.capacity() || files.size() == files.capacity()) drain();
    if (!known) pending.push_back({static_cast<uint32_t>(files.size()), folder});
    files.push_back({std::move(rel), identity});
  }
  // The pages listed so far are ready for the helpers.
  void publish() {
    bool start = false;
    {
      std::lock_guard lock(mu_);
      published_ = pending.size();
      start = helpers_.empty() && !listed_ && published_ - taken_ >= kPagesPerThread;
    }
    if (start) startHelpers();
    wake_.notify_all();
  }
  // Every page's identity taken; the pages found gone dropped.
  void finish() {
    finishListing();
    for (int fd : folders) ::close(fd);
    folders.clear();
    if (std::none_of(pending.begin(), pending.end(), [](const Pending& p) { return p.gone; })) return;
    std::vector<char> gone(files.size(), 0);
    for (const Pending& p : pending) gone[p.file] = p.gone;
    size_t kept = 0;
    for (size_t i = 0; i < files.size(); ++i)
      if (!gone[i]) files[kept++] = std::move(files[i]);
    files.resize(kept);
  }

 private:
  void finishListing() {
    publish();
    {
      std::lock_guard lock(mu_);
      listed_ = true;
    }
    wake_.notify_all();
    work(true);
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
  }

  void startHelpers() {
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    for (size_t i = 1; i < std::min<size_t>(cores, 4); ++i) {
      try {
        helpers_.emplace_back([this] { work(false); });
      } catch (const std::system_error&) {
        break;  // no thread to spare: the listing thread takes them all at the end
      }
    }
  }

  // Takes the identities of published pages until none is left; a helper
  // waits for more until the listing is done.
  void work(bool untilTaken) {
    for (;;) {
      size_t begin, end;
      {
        std::unique_lock lock(mu_);
        if (!untilTaken) wake_.wait(lock, [&] { return taken_ < published_ || listed_; });
        if (taken_ >= published_) {
          if (untilTaken || listed_) break;
          continue;
        }
        begin = taken_;
        end = std::min(published_, begin + kPagesPerTake);
        taken_ = end;
        ++inFlight_;
      }
      takeIdentities(begin, end);
      {
        std::lock_guard lock(mu_);
        --inFlight_;
      }
      done_.notify_all();
    }
    if (untilTaken) {
      std::unique_lock lock(mu_);
      done_.wait(lock, [&] { return inFlight_ == 0; });
    }
  }

  // Before a list grows: every page handed out finished, so that no helper
  // looks at it while it moves.
  void drain() {
    publish();
    work(true);
  }

  void takeIdentities(size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Pending& p = pending[i];
      TreeFile& file = files[p.file];
      // The name is the path's last part, which the path's NUL ends.
      size_t slash = file.relPath.rfind('/');
      const char* name = file.relPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
      struct stat st {};
      if (::fstatat(folders[p.folder], name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        file.identity = identityOf(st);
      else
        p.gone = true;
    }
  }

  std::vector<Pending> pending;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  size_t published_ = 0, taken_ = 0, inFlight_ = 0;
  bool listed_ = false;
  std::vector<std::thread> helpers_;
};

// Walks one directory; dirFd is open on it. Errors below the root only
// leave out what could not be read. Each folder's entries are taken in the
// order of their paths (a folder's name with the slash that follows it), so
// that the pages come out sorted by path without sorting them all at once.
// A page's identity is taken by the walk's helpers once its folder is
// listed, where the folder can be kept open for it.
void walkDir(int dirFd, const std::string& prefix, Walk& walk, int depth) {
  if (depth > 64) {  // deeper than any documentation tree; a loop of bind mounts ends here
    ::close(dirFd);
    return;
  }
  int kept = -1;
  if (walk.folders.size() < kMaxOpenFolders) kept = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    if (kept >= 0) ::close(kept);
    return;
  }
  uint32_t folder = static_cast<uint32_t>(walk.folders.size());
  if (kept >= 0) walk.folders.push_back(kept);
  struct Entry {
    std::string key;  // the name, with a slash after a folder's
    bool folder = false;
    bool known = false;  // identity taken
    FileIdentity identity;
  };
  std::vector<Entry> entries;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.empty() || name.front() == '.' || name == "node_modules") continue;
    unsigned char type = e->d_type;
    // Only pages need their identity; other files are never looked at here.
    bool markdown = isMarkdownName(name);
    if (type != DT_DIR && type != DT_UNKNOWN && !(type == DT_REG && markdown)) continue;
    struct stat st {};
    bool known = false;
    // The entry's type, where the folder does not give it, and a page's
    // identity where its folder could not be kept open: looked at now.
    if (type == DT_UNKNOWN || (type == DT_REG && kept < 0)) {
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      known = true;
    }
    if (type == DT_DIR) entries.push_back({std::string(name) + '/', true, false, {}});
    else if (type == DT_REG && markdown) entries.push_back({std::string(name), false, known, known ? identityOf(st) : FileIdentity{}});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (Entry& entry : entries) {
    if (entry.folder) entry.key.pop_back();
    std::string rel;
    rel.reserve(prefix.size() + 1 + entry.key.size());
    if (!prefix.empty()) (rel += prefix) += '/';
    rel += entry.key;
    if (entry.folder) {
      // The pages listed so far go to the helpers while the walk goes down.
      walk.publish();
      int sub = ::openat(::dirfd(dir), entry.key.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walkDir(sub, rel, walk, depth + 1);
    } else {
      walk.addPage(std::move(rel), entry.known, entry.identity, folder);
    }
  }
  walk.publish();
  ::closedir(dir);
}

// A small file directly in the tree (never a symbolic link), or nothing.
std::optional<std::string> readTreeFile(const std::string& root, std::string_view rel) {
  auto data = readRegularFileNoFollow(files::joinPath(root, rel), int64_t{4} << 20);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// The value of the first line "key = value" or "key: value" (quotes
// removed) at any indent.
std::string settingValue(std::string_view text, std::string_view key, char sep) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = utf8::trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with(key)) continue;
    std::string_view rest = utf8::trim(line.substr(key.size()));
    if (rest.empty() || rest.front() != sep) continue;
    rest = utf8::trim(rest.substr(1));
    if (size_t hash = rest.find(" #"); hash != std::string_view::npos) rest = utf8::trim(rest.substr(0, hash));
    if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front())
      rest = rest.substr(1, rest.size() - 2);
    return std::string(rest);
  }
  return {};
}

// Finds a page by its path in the walked files (sorted by path).
struct Lookup {
  const std::vector<TreeFile>& files;
  std::optional<size_t> find(std::string_view path) const { return findTreeFile(files, path); }
};

std::string dirOf(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// Appends the files the listed paths (relative to base) name, each once.
void appendListed(const Lookup& lookup, const std::string& base, const std::vector<std::string>& paths,
                  std::vector<size_t>& reading, std::set<size_t>& taken) {
  for (const std::string& p : paths) {
    std::string_view path = p;
    if (size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
    if (path.empty()) continue;
    auto normal = normalizeTreePath(base.empty() ? std::string(path) : base + "/" + std::string(path));
    if (!normal) continue;
    if (auto i = lookup.find(*normal); i && taken.insert(*i).second) reading.push_back(*i);
  }
}

void orderMdBook(const std::string& root, const std::vector<TreeFile>& files, const Lookup& lookup,
                 size_t summary, TreeOrder& order, std::set<size_t>& taken) {
  auto text = readTreeFile(root, files[summary].relPath);
  if (!text) return;
  appendListed(lookup, dirOf(files[summary].relPath), FindRelativeMarkdownLinks(*text), order.reading, taken);
  order.ordered = order.reading.size();
  if (auto toml = readTreeFile(root, "book.toml")) {
    order.title = settingValue(*toml, "title", '=');
    order.version = settingValue(*toml, "version", '=');
  }
}

void orderMkDocs(const std::string& root, const std::string& yaml, const Lookup& lookup, TreeOrder& order,
                 std::set<size_t>& taken) {
  std::string docsDir = settingValue(yaml, "docs_dir", ':');
  if (docsDir.empty()) docsDir = "docs";
  auto base = normalizeTreePath(docsDir);
  appendListed(lookup, base.value_or(""), mkdocsNavPaths(yaml), order.reading, taken);
  order.ordered = order.reading.size();
  order.title = settingValue(yaml, "site_name", ':');
  order.version = settingValue(yaml, "version", ':');
  (void)root;
}

// Docusaurus: within each folder, pages and sub-folders by their position
// (sidebar_position, or the folder's _category_ position), unpositioned ones
// after them by name; folders depth first.
void orderDocusaurus(const std::string& root, const std::vector<TreeFile>& files,
                     const std::vector<std::optional<double>>& positions, TreeOrder& order) {
  struct Node {
    std::map<std::string, Node> dirs;
    std::vector<size_t> pages;
  };
  Node top;
  for (size_t i = 0; i < files.size(); ++i) {
    Node* node = &top;
    std::string_view rel = files[i].relPath;
    size_t start = 0, slash;
    while ((slash = rel.find('/', start)) != std::string_view::npos) {
      node = &node->dirs[std::string(rel.substr(start, slash - start))];
      start = slash + 1;
    }
    node->pages.push_back(i);
  }
  constexpr double kLast = std::numeric_limits<double>::infinity();
  auto categoryPosition = [&](const std::string& dirRel) -> double {
    if (auto text = readTreeFile(root, dirRel + "/_category_.json")) {
      if (auto v = json::parse(*text); v && v->isObject()) {
        const json::Value* p = v->get("position");
        if (p && p->isNumber()) return p->asNumber();
      }
    }
    for (const char* name : {"/_category_.yml", "/_category_.yaml"}) {
      if (auto text = readTreeFile(root, dirRel + name)) {
        std::string p = settingValue(*text, "position", ':');
        char* end = nullptr;
        double d = std::strtod(p.c_str(), &end);
        if (!p.empty() && end && *end == '\0' && std::isfinite(d)) return d;
      }
    }
    return kLast;
  };
  struct Item {
    double position;
    std::string name;
    const Node* dir;
    size_t page;
    std::string rel;
  };
  auto visit = [&](auto&& self, const Node& node, const std::string& rel) -> void {
    std::vector<Item> items;
    for (size_t i : node.pages) {
      std::string_view path = files[i].relPath;
      std::string name(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
      double position = i < positions.size() ? positions[i].value_or(kLast) : kLast;
      items.push_back({position, name, nullptr, i, {}});
    }
    for (const auto& [name, sub] : node.dirs) {
      std::string subRel = rel.empty() ? name : rel + "/" + name;
      items.push_back({categoryPosition(subRel), name, &sub, 0, subRel});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return a.position != b.position ? a.position < b.position : a.name < b.name;
    });
    for (const Item& item : items) {
      if (item.dir) self(self, *item.dir, item.rel);
      else order.reading.push_back(item.page);
    }
  };
  visit(visit, top, "");
  order.ordered = order.reading.size();
}

}  // namespace

const char* layoutName(TreeLayout layout) {
  switch (layout) {
    case TreeLayout::kMdBook: return "mdbook";
    case TreeLayout::kMkDocs: return "mkdocs";
    case TreeLayout::kDocusaurus: return "docusaurus";
    case TreeLayout::kPlain: break;
  }
  return "plain";
}

std::expected<std::vector<TreeFile>, std::string> walkMarkdownTree(const std::string& root, size_t expected) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  Walk walk(expected);
  walkDir(fd, "", walk, 0);
  walk.finish();
  std::vector<TreeFile> out = std::move(walk.files);
  auto byPath = [](const TreeFile& a, const TreeFile& b) { return a.relPath < b.relPath; };
  // The walk gives them in order; the check keeps lookups by path sound
  // whatever it gave.
  if (!std::is_sorted(out.begin(), out.end(), byPath)) std::sort(out.begin(), out.end(), byPath);
  return out;
}

std::optional<size_t> findTreeFile(const std::vector<TreeFile>& files, std::string_view relPath) {
  auto it = std::lower_bound(files.begin(), files.end(), relPath,
                             [](const TreeFile& f, std::string_view p) { return f.relPath < p; });
  if (it == files.end() || it->relPath != relPath) return std::nullopt;
  return static_cast<size_t>(it - files.begin());
}

std::optional<std::string> normalizeTreePath(std::string_view path) {
  std::optional<std::string> normal = files::normalizeRelativePath(path);
  if (!normal || normal->empty()) return std::nullopt;
  return normal;
}

std::vector<std::string> mkdocsNavPaths(std::string_view yaml) {
  std::vector<std::string> out;
  bool inNav = false;
  size_t start = 0;
  while (start < yaml.size()) {
    size_t end = yaml.find('\n', start);
    if (end == std::string_view::npos) end = yaml.size();
    std::string_view line = yaml.substr(start, end - start);
    start = end + 1;
    std::string_view trimmed = utf8::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    bool topLevel = line.front() != ' ' && line.front() != '\t' && line.front() != '-';
    if (topLevel) {
      inNav = trimmed.starts_with("nav:");
      continue;
    }
    if (!inNav) continue;
    // "- Title: path.md", "- path.md", "- 'Title': 'path.md'": the last token.
    std::string_view value = trimmed;
    if (value.starts_with("- ")) value = utf8::trim(value.substr(2));
    if (size_t colon = value.rfind(": "); colon != std::string_view::npos) value = utf8::trim(value.substr(colon + 2));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.find("://") != std::string_view::npos) continue;
    std::string_view bare = value.substr(0, std::min(value.find('#'), value.size()));
    if (isMarkdownName(bare)) out.emplace_back(value);
  }
  return out;
}

TreeOrder orderTree(const std::string& root, const std::vector<TreeFile>& files,
                    const std::vector<std::optional<double>>& sidebarPositions) {
  TreeOrder order;
  Lookup lookup{files};
  std::set<size_t> taken;
  std::optional<size_t> summary = lookup.find("SUMMARY.md");
  if (!summary) summary = lookup.find("src/SUMMARY.md");
  std::optional<std::string> mkdocs = readTreeFile(root, "mkdocs.yml");
  if (!mkdocs) mkdocs = readTreeFile(root, "mkdocs.yaml");
  bool docusaurus = std::any_of(sidebarPositions.begin(), sidebarPositions.end(),
                                [](const std::optional<double>& p) { return p.has_value(); }) ||
                    files::isFile(files::joinPath(root, "docusaurus.config.js")) ||
                    files::isFile(files::joinPath(root, "docusaurus.config.ts"));
  if (summary) {
    order.layout = TreeLayout::kMdBook;
    orderMdBook(root, files, lookup, *summary, order, taken);
  } else if (mkdocs) {
    order.layout = TreeLayout::kMkDocs;
    orderMkDocs(root, *mkdocs, lookup, order, taken);
  } else if (docusaurus) {
    order.layout = TreeLayout::kDocusaurus;
    orderDocusaurus(root, files, sidebarPositions, order);
    for (size_t i : order.reading) taken.insert(i);
  }
  memory::reserveEntered(order.reading, files.size());
  for (size_t i = 0; i < files.size(); ++i)
    if (!taken.contains(i)) order.reading.push_back(i);
  if (auto pkg = readTreeFile(root, "package.json")) {
    if (auto v = json::parse(*pkg); v && v->isObject()) {
      if (order.title.empty()) order.title = std::string(v->getString("name"));
      if (order.version.empty()) order.version = std::string(v->getString("version"));
    }
  }
  if (!IsValidSemver(order.version)) order.version.clear();
  else order.version = std::string(utf8::trim(order.version));
  return order;
}

}  // namespace doclib
