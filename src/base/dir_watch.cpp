#include "base/dir_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace files {

namespace {

// Every way an entry can change, appear or go, and the folder itself going.
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr std::chrono::seconds kRetryAfter(5);

// How many generations' names are remembered, and how many names at most.
constexpr size_t kNamedGenerations = 16;
constexpr size_t kMaxNamed = 256;

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Filesystems whose files other machines (or a user-space server) may
// change: the kernel hears of nothing it did not do itself.
bool remoteFilesystem(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return true;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

DirWatch::DirWatch(std::vector<Folder> folders) : folders_(std::move(folders)) {
  for (Folder& f : folders_)
    while (f.path.size() > 1 && f.path.back() == '/') f.path.pop_back();
}

DirWatch::~DirWatch() { disarm(); }

void DirWatch::disarm() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  watches_.clear();
  links_.clear();
}

void DirWatch::noteEntry(const std::string& path, size_t folder, unsigned char type) {
  struct stat st;
  if (type == DT_UNKNOWN) type = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
  if (type != DT_LNK) {
    links_.erase(path);
    return;
  }
  // A link to a folder in a folder whose subfolders do not count is
  // only ever a way to another watched folder, which is watched through it.
  if (!folders_[folder].recursive && isDirectory(path)) return;
  links_.insert(path);
}

bool DirWatch::arm() {
  disarm();
  rearm_ = false;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (!watchFolder(i)) {
      disarm();
      return false;
    }
  }
  return true;
}

// The folder, or the nearest existing folder above it, to learn when the
// missing part appears.
bool DirWatch::watchFolder(size_t folder) {
  const std::string& path = folders_[folder].path;
  if (isDirectory(path)) {
    if (!watchTree(path, folder)) return false;
    // Gone before its watch was added, nothing watches for its return.
    if (!isDirectory(path)) rearm_ = true;
    return true;
  }
  std::string missing = path;
  std::string parent = parentOf(missing);
  while (!isDirectory(parent)) {
    if (parent == missing) return false;  // nothing above exists
    missing = parent;
    parent = parentOf(missing);
  }
  int wd = ::inotify_add_watch(fd_, parent.c_str(), kEvents);
  if (wd < 0) return false;
  Watched& w = watches_[wd];
  w.path = parent;
  w.awaited.push_back(nameOf(missing));
  // Made between the test and the watch, it gave no notice: look again next time.
  if (isDirectory(missing)) rearm_ = true;
  return true;
}

// The folder and, for a recursive one, every folder below it. The watch
// comes before the listing, so a subfolder made meanwhile is seen one way
// or the other.
bool DirWatch::watchTree(const std::string& path, size_t folder) {
  if (remoteFilesystem(path)) return false;
  int wd = ::inotify_add_watch(fd_, path.c_str(), kEvents);
  if (wd < 0) return errno == ENOENT || errno == ENOTDIR;  // gone again: its parent's notice says so
  Watched& w = watches_[wd];
  w.path = path;
  w.folder = folder;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return true;
  bool ok = true;
  while (struct dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    std::string child = path + "/" + e->d_name;
    if (e->d_type != DT_DIR) {
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) noteEntry(child, folder, e->d_type);
      if (e->d_type != DT_UNKNOWN || links_.contains(child)) continue;
    }
    if (!folders_[folder].recursive) continue;
    struct stat st;
    if (e->d_type == DT_UNKNOWN && !(::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) continue;
    if (!watchTree(child, folder)) {
      ok = false;
      break;
    }
  }
  ::closedir(dir);
  return ok;
}

bool DirWatch::ignored(size_t folder, const char* name) const {
  for (const std::string& prefix : folders_[folder].ignored)
    if (std::strncmp(name, prefix.data(), prefix.size()) == 0) return true;
  return false;
}

bool DirWatch::drain() {
  alignas(struct inotify_event) char buffer[16384];
  bool changed = false;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return changed;
    if (n <= 0) {  // the notices cannot be read: nothing is known any more
      rearm_ = true;
      return true;
    }
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(p);
      p += sizeof(struct inotify_event) + e->len;
      // A full queue lost notices; a watch that ended (its folder removed,
      // moved or unmounted) or a moved folder leaves paths we no longer
      // know: watch everything again.
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) {
        rearm_ = true;
        changed = true;
        continue;
      }
      auto it = watches_.find(e->wd);
      if (it == watches_.end()) continue;  // a watch dropped earlier
      const Watched& w = it->second;
      const std::string name = e->len ? e->name : "";
      // A parent standing in for a missing folder: the way down appeared.
      for (const std::string& awaited : w.awaited) {
        if (awaited == name) {
          rearm_ = true;
          changed = true;
        }
      }
      if (!w.folder || (!name.empty() && ignored(*w.folder, name.c_str()))) continue;
      changed = true;
      // Only an entry of a folder itself is named; a change below a
      // subfolder, or to a folder itself, is not.
      if (name.empty() || w.path != folders_[*w.folder].path || pending_.size() >= kMaxNamed) unnamed_ = true;
      else pending_.insert(name);
      if (!name.empty() && !(e->mask & IN_ISDIR)) {
        std::string path = w.path + "/" + name;
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) links_.erase(path);
        else if (e->mask & (IN_CREATE | IN_MOVED_TO)) noteEntry(path, *w.folder, DT_UNKNOWN);
      }
      if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && (e->mask & IN_ISDIR) && folders_[*w.folder].recursive) {
        if (!watchTree(w.path + "/" + name, *w.folder)) rearm_ = true;
      }
    }
  }
}

std::optional<uint64_t> DirWatch::generation() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0 && drain()) {
    ++generation_;
    if (unnamed_ || rearm_) lastUnnamed_ = generation_;
    else named_[generation_] = std::move(pending_);
    if (named_.size() > kNamedGenerations) named_.erase(named_.begin());
  }
  pending_.clear();
  unnamed_ = false;
  if (fd_ < 0 || rearm_) {
    ++generation_;
    lastUnnamed_ = generation_;
    // Setting up costs a walk of the folders: after a failure (limits
    // reached), not on every call.
    auto now = std::chrono::steady_clock::now();
    if (fd_ < 0 && now - failedAt_ < kRetryAfter) return std::nullopt;
    if (!arm()) {
      failedAt_ = now;
      return std::nullopt;
    }
  }
  if (!links_.empty()) return std::nullopt;
  return generation_;
}

void DirWatch::bump() {
  std::lock_guard lock(mu_);
  ++generation_;
  lastUnnamed_ = generation_;
}

std::optional<std::set<std::string>> DirWatch::changedSince(uint64_t since) {
  std::lock_guard lock(mu_);
  if (lastUnnamed_ > since || since > generation_) return std::nullopt;
  std::set<std::string> names;
  for (uint64_t g = since + 1; g <= generation_; ++g) {
    auto it = named_.find(g);
    if (it == named_.end()) return std::nullopt;  // forgotten
    names.insert(it->second.begin(), it->second.end());
  }
  return names;
}

}  // namespace files
