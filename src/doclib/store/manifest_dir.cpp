/*
 * Lists the regular .json entries of one directory as full paths, sorted by bare file name;
 * nothing is returned when the directory cannot be opened.
 */
#include "doclib/store/manifest_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"

namespace doclib {

namespace {

bool isDirectoryEntry(const std::string& dir, const dirent* entry) {
  // Some file systems leave d_type unknown, so lstat is used then; it does not follow links, so a
  // link to a directory counts as a file.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st;
  return ::lstat(files::joinPath(dir, entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> listManifestFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // Nothing, rather than an empty list, so that a missing directory can be told apart from an
  // empty one.
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (!name.ends_with(".json") || isDirectoryEntry(dir, entry)) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  // Sorting happens before the directory is joined on, so the order follows file names and does
  // not depend on readdir.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = files::joinPath(dir, name);
  return names;
}

}  // namespace doclib
