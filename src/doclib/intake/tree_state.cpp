#include "doclib/intake/tree_state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/files.h"
#include "base/memory.h"
#include "doclib/store/derived_index.h"

namespace doclib {

namespace {

// The records come first, then the identities of their manifests in the
// same order: a run that needs none of those reads only the records.
constexpr std::string_view kMagic = "dace-tree-sync 3\n";
// The magic, a key of a few dozen bytes, the folder's identity and the
// count fit in this many bytes.
constexpr size_t kHeadBytes = 512;

// Texts are written with their length first.
void appendText(std::string& out, std::string_view text) {
  uint32_t n = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += text;
}

bool readU32(std::string_view& in, uint32_t& n) {
  if (in.size() < sizeof n) return false;
  std::memcpy(&n, in.data(), sizeof n);
  in.remove_prefix(sizeof n);
  return true;
}

bool readText(std::string_view& in, std::string_view& out) {
  uint32_t n = 0;
  if (!readU32(in, n) || in.size() < n) return false;
  out = in.substr(0, n);
  in.remove_prefix(n);
  return true;
}

// What precedes the records: the key, the manifests folder's identity and
// the number of records; in is moved past it.
bool readHead(std::string_view& in, std::string_view& key, FileIdentity& manifestsDir, uint32_t& count) {
  if (!in.starts_with(kMagic)) return false;
  in.remove_prefix(kMagic.size());
  if (!readText(in, key) || in.size() < kIdentityBytes) return false;
  manifestsDir = readIdentity(in.substr(0, kIdentityBytes));
  in.remove_prefix(kIdentityBytes);
  return readU32(in, count);
}

bool readFully(int fd, char* into, size_t size, uint64_t at) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The first size bytes of the file open at fd, in memory that the kernel
// fills in one go: the records run to most of a megabyte for a large tree,
// and touching them page by page costs more than the read. Read rather than
// mapped: a file cut short by anyone while mapped would end the process at
// the first touch past its end.
std::shared_ptr<const char> readPopulated(int fd, size_t size) {
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  std::shared_ptr<const char> bytes(static_cast<const char*>(map), [size](const char* p) {
    ::munmap(const_cast<char*>(p), size);
  });
  // A file cut short meanwhile reads short, and is no state.
  if (!readFully(fd, static_cast<char*>(map), size, 0)) return nullptr;
  return bytes;
}

// One record at the start of in, which is moved past it.
bool readRecord(std::string_view& in, TreePageRecord& r) {
  return readText(in, r.relPath) && readText(in, r.sources) && r.sources.size() >= kIdentityBytes;
}

// The state of prefix: a file of its own.
std::string statePath(const Store& store, const std::string& prefix) {
  return files::resolveContainedPath(files::joinPath(store.RootDir(), "tree-sync"), prefix + ".state");
}

}  // namespace

TreePageRecord TreeSyncState::record(size_t i) const {
  // Every record was read whole when the state was loaded.
  std::string_view in = std::string_view(bytes.get(), length).substr(offsets[i]);
  TreePageRecord r;
  (void)readRecord(in, r);
  if (i < manifests.size()) r.manifest = manifests[i];
  return r;
}

void TreeSyncState::readManifests() {
  if (!manifests.empty() || offsets.empty()) return;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Only from the very file the records came from, as it was.
  struct stat st {};
  std::string raw(offsets.size() * kIdentityBytes, '\0');
  bool same = ::fstat(fd, &st) == 0 && identityOf(st) == file &&
              static_cast<uint64_t>(st.st_size) == manifestsAt + raw.size() &&
              readFully(fd, raw.data(), raw.size(), manifestsAt);
  ::close(fd);
  if (!same) return;
  manifests.reserve(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i)
    manifests.push_back(readIdentity(std::string_view(raw).substr(i * kIdentityBytes, kIdentityBytes)));
}

std::optional<size_t> TreeSyncState::find(std::string_view relPath, size_t hint) const {
  auto pathAt = [&](uint32_t offset) {
    uint32_t n = 0;
    std::memcpy(&n, bytes.get() + offset, sizeof n);
    return std::string_view(bytes.get() + offset + sizeof n, n);
  };
  if (hint < offsets.size() && pathAt(offsets[hint]) == relPath) return hint;
  auto it = std::lower_bound(offsets.begin(), offsets.end(), relPath,
                             [&](uint32_t offset, std::string_view p) { return pathAt(offset) < p; });
  if (it == offsets.end() || pathAt(*it) != relPath) return std::nullopt;
  return static_cast<size_t>(it - offsets.begin());
}

std::string encodeTreeSources(const std::vector<std::pair<std::string, FileIdentity>>& sources) {
  std::string out;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) {
      out += sources[i].first;
      out += '\0';
    }
    appendIdentity(out, sources[i].second);
  }
  return out;
}

TreeSyncState loadTreeState(const Store& store, const std::string& prefix) {
  TreeSyncState state;
  if (!derivedIndexEnabled() || store.DataDir.empty()) return state;
  std::string path = statePath(store, prefix);
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state;
  // The head tells how many records there are, and so where they end.
  struct stat st {};
  char head[kHeadBytes];
  std::string_view key;
  FileIdentity manifestsDir;
  uint32_t count = 0;
  std::shared_ptr<const char> bytes;
  size_t length = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (int64_t{1} << 30)) {
    size_t size = static_cast<size_t>(st.st_size);
    std::string_view in;
    if (readFully(fd, head, std::min(size, kHeadBytes), 0)) in = std::string_view(head, std::min(size, kHeadBytes));
    if (readHead(in, key, manifestsDir, count) && uint64_t{count} * kIdentityBytes <= size) {
      length = size - size_t{count} * kIdentityBytes;
      bytes = readPopulated(fd, length);
    }
  }
  ::close(fd);
  if (!bytes) return state;
  // At most a gigabyte: every offset fits in 32 bits.
  const std::string_view whole(bytes.get(), length);
  std::string_view in = whole;
  uint32_t records = 0;
  // A damaged or truncated file is no state at all.
  if (!readHead(in, key, manifestsDir, records) || records != count) return state;
  state.key = std::string(key);
  state.manifestsDir = manifestsDir;
  memory::reserveEntered(state.offsets, count);
  std::string_view last;
  while (!in.empty()) {
    uint32_t offset = static_cast<uint32_t>(whole.size() - in.size());
    TreePageRecord r;
    if (!readRecord(in, r)) return {};
    if (!state.offsets.empty() && !(last < r.relPath)) return {};
    last = r.relPath;
    state.offsets.push_back(offset);
  }
  if (state.offsets.size() != count) return {};
  state.bytes = std::move(bytes);
  state.length = length;
  state.path = std::move(path);
  state.file = identityOf(st);
  state.manifestsAt = length;
  return state;
}

size_t treeStatePagesHint(const Store& store, const std::string& prefix) {
  if (!derivedIndexEnabled() || store.DataDir.empty()) return 0;
  std::string path = statePath(store, prefix);
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  // A page's record and its manifest's identity take a hundred bytes or so;
  // a file far larger than any tree's state sizes nothing beyond a million.
  return static_cast<size_t>(std::min<int64_t>(st.st_size / 100, int64_t{1} << 20));
}

void saveTreeState(const Store& store, const std::string& prefix, const std::string& key,
                   const FileIdentity& manifestsDir, std::vector<TreePageEntry> pages) {
  if (!derivedIndexEnabled() || store.DataDir.empty()) return;
  std::string path = statePath(store, prefix);
  if (path.empty()) return;
  std::sort(pages.begin(), pages.end(),
            [](const TreePageEntry& a, const TreePageEntry& b) { return a.relPath < b.relPath; });
  // A head too long to be read in one go would never be read.
  if (kMagic.size() + sizeof(uint32_t) + key.size() + kIdentityBytes + sizeof(uint32_t) > kHeadBytes) return;
  std::string out(kMagic);
  appendText(out, key);
  appendIdentity(out, manifestsDir);
  uint32_t count = static_cast<uint32_t>(pages.size());
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const TreePageEntry& p : pages) {
    appendText(out, p.relPath);
    appendText(out, p.sources);
  }
  for (const TreePageEntry& p : pages) appendIdentity(out, p.manifest);
  (void)files::atomicWriteFile(path, out);
}

}  // namespace doclib
