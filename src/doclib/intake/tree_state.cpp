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

constexpr std::string_view kMagic = "dace-tree-sync 2\n";
// Texts are written with their length first.
void appendText(std::string& out, std::string_view text) {
  uint32_t n = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += text;
}

bool readText(std::string_view& in, std::string_view& out) {
  uint32_t n = 0;
  if (in.size() < sizeof n) return false;
  std::memcpy(&n, in.data(), sizeof n);
  in.remove_prefix(sizeof n);
  if (in.size() < n) return false;
  out = in.substr(0, n);
  in.remove_prefix(n);
  return true;
}

// The whole of a file in memory that the kernel fills in one go: a state
// runs to a megabyte for a large tree, and touching it page by page costs
// more than the read. Read rather than mapped: a file cut short by anyone
// while mapped would end the process at the first touch past its end.
std::optional<std::pair<std::shared_ptr<const char>, size_t>> readPopulated(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > (int64_t{1} << 30)) {
    ::close(fd);
    return std::nullopt;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  std::shared_ptr<const char> bytes(static_cast<const char*>(map), [size](const char* p) {
    ::munmap(const_cast<char*>(p), size);
  });
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, static_cast<char*>(map) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file cut short meanwhile gives what was read; its records then end
  // mid-way and the state is refused.
  return std::make_pair(std::move(bytes), done);
}

// One record at the start of in, which is moved past it.
bool readRecord(std::string_view& in, TreePageRecord& r) {
  if (!readText(in, r.relPath) || !readText(in, r.sources) || in.size() < kIdentityBytes) return false;
  r.manifest = readIdentity(in.substr(0, kIdentityBytes));
  in.remove_prefix(kIdentityBytes);
  return true;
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
  return r;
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
  for (const auto& [path, id] : sources) {
    out += path;
    out += '\0';
    appendIdentity(out, id);
  }
  return out;
}

TreeSyncState loadTreeState(const Store& store, const std::string& prefix) {
  TreeSyncState state;
  if (!derivedIndexEnabled() || store.DataDir.empty()) return state;
  std::string path = statePath(store, prefix);
  auto data = path.empty() ? std::nullopt : readPopulated(path);
  if (!data || !std::string_view(data->first.get(), data->second).starts_with(kMagic)) return state;
  state.bytes = std::move(data->first);
  state.length = data->second;
  // At most a gigabyte: every offset fits in 32 bits.
  const std::string_view whole(state.bytes.get(), state.length);
  std::string_view in = whole.substr(kMagic.size());
  std::string_view key;
  // A damaged or truncated file is no state at all.
  if (!readText(in, key) || in.size() < kIdentityBytes) return {};
  state.key = std::string(key);
  state.manifestsDir = readIdentity(in.substr(0, kIdentityBytes));
  in.remove_prefix(kIdentityBytes);
  // A record is a path, its sources and an identity: rarely under 100 bytes.
  memory::reserveEntered(state.offsets, in.size() / 100 + 1);
  std::string_view last;
  while (!in.empty()) {
    uint32_t offset = static_cast<uint32_t>(whole.size() - in.size());
    TreePageRecord r;
    if (!readRecord(in, r)) return {};
    if (!state.offsets.empty() && !(last < r.relPath)) return {};
    last = r.relPath;
    state.offsets.push_back(offset);
  }
  return state;
}

void saveTreeState(const Store& store, const std::string& prefix, const std::string& key,
                   const FileIdentity& manifestsDir, std::vector<TreePageEntry> pages) {
  if (!derivedIndexEnabled() || store.DataDir.empty()) return;
  std::string path = statePath(store, prefix);
  if (path.empty()) return;
  std::sort(pages.begin(), pages.end(),
            [](const TreePageEntry& a, const TreePageEntry& b) { return a.relPath < b.relPath; });
  std::string out(kMagic);
  appendText(out, key);
  appendIdentity(out, manifestsDir);
  for (const TreePageEntry& p : pages) {
    appendText(out, p.relPath);
    appendText(out, p.sources);
    appendIdentity(out, p.manifest);
  }
  (void)files::atomicWriteFile(path, out);
}

}  // namespace doclib
