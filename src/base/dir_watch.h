// A generation number for what a few folders hold, kept by the kernel's
// file-change notices (inotify). A long-lived process remembers answers
// computed from the folders under the generation they were computed at,
// and trusts them while the generation stays the same.
//
// The kernel queues a notice before the call that changed a file returns,
// so generation() read at the start of a request has seen every change that
// was complete by then, whoever made it. Anything that could hide a change
// (a full notice queue, a watched folder removed or moved, a watch that
// cannot be added) moves the generation too, or answers nothing at all.
// A symbolic link in a folder (to a file, or to anything in a recursive
// folder) is read through, but its target changes without a notice here:
// while one is there, nothing is known either. Nor is anything known of a
// folder on a network or user-space filesystem, whose files can change
// without the kernel hearing of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace files {

class DirWatch {
 public:
  struct Folder {
    std::string path;
    bool recursive = false;  // its subfolders too, as they come and go
    // Names of entries whose changes do not count (by prefix), such as
    // derived files that reads themselves rewrite.
    std::vector<std::string> ignored;
  };

  explicit DirWatch(std::vector<Folder> folders);
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // The present generation: a new value after any change under the folders
  // since the previous call. Nothing when the folders cannot be watched
  // (limits, errors): then nothing computed from them may be kept. A folder
  // that does not exist yet is watched for through its nearest existing
  // parent.
  std::optional<uint64_t> generation();

  // A change this process made: moves the generation whatever the notices
  // say.
  void bump();

  // The names of the entries that changed after generation `since`, as
  // their notices named them (relative to their folder), read from the
  // notices generation() has taken in; nothing when some change since was
  // not named (a lost notice, a watch set up again, a bump, a change to a
  // folder itself) or happened too long ago to be remembered.
  std::optional<std::set<std::string>> changedSince(uint64_t since);

 private:
  struct Watched {
    std::string path;
    std::optional<size_t> folder;  // the folder it belongs to, if any
    // Standing in for missing folders: the names below it on their way.
    std::vector<std::string> awaited;
  };

  bool arm();
  void disarm();
  bool watchTree(const std::string& path, size_t folder);
  bool watchFolder(size_t folder);
  // Reads every queued notice; true when one of them counts as a change.
  bool drain();
  bool ignored(size_t folder, const char* name) const;
  // Notes or forgets the entry at path as a link whose target goes unwatched.
  void noteEntry(const std::string& path, size_t folder, unsigned char type);

  std::mutex mu_;
  std::vector<Folder> folders_;
  int fd_ = -1;
  bool rearm_ = false;
  std::chrono::steady_clock::time_point failedAt_{};  // of the last failed set-up
  uint64_t generation_ = 0;
  std::map<int, Watched> watches_;
  std::set<std::string> links_;  // entries read through that no notice covers
  // The entries named by the notices of each recent generation, and the
  // last generation a change without a name moved to.
  std::map<uint64_t, std::set<std::string>> named_;
  std::set<std::string> pending_;  // named by notices not yet counted
  bool unnamed_ = false;           // a notice not yet counted named nothing
  uint64_t lastUnnamed_ = 0;
};

}  // namespace files
