/*
 * Inspects a project directory with one listing to decide whether it holds anything besides
 * workbench files and which languages it appears to use. Names from the listing are kept in a set;
 * marker entries are matched against that set, while marker files below the directory are checked
 * with stat.
 */
#include "project/workspace.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "base/files.h"

namespace project {

namespace {

// The match is exact and case-sensitive: "readme.md" counts as content.
bool isIgnoredName(std::string_view name) {
  static constexpr std::string_view kWorkspaceIgnoreNames[] = {
      ".git", ".gitignore", ".gitattributes", ".agents", ".DS_Store",
      "AGENTS.md", "CLAUDE.md", "nuv-deploy.json", "README.md"};
  return std::find(std::begin(kWorkspaceIgnoreNames), std::end(kWorkspaceIgnoreNames), name) !=
         std::end(kWorkspaceIgnoreNames);
}

// A language is present when the directory holds an entry of one of the
// names, or one of the files below it exists.
struct LanguageMarker {
  const char* language;
  const char* entries[2];  // unused slots are null
  const char* files[2];
};

const LanguageMarker kLanguageMarkers[] = {
    {"rust", {"Cargo.toml"}, {"src/main.rs"}},
    {"go", {"go.mod"}, {"main.go"}},
    {"c", {}, {"src/main.c", "main.c"}},
    {"cpp", {}, {"src/main.cpp", "main.cpp"}},
    {"typescript", {"package.json", "tsconfig.json"}, {}},
    {"python", {"pyproject.toml", "requirements.txt"}, {}},
};

}  // namespace

bool fileExistsOffline(const std::string& path) {
  struct stat st;
  // stat follows links, so a dangling link fails and a link to a directory counts as a directory;
  // a pipe or device counts as a file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

WorkspaceInfo inspectWorkspaceOffline(const std::string& dir) {
  WorkspaceInfo info;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return info;
  std::set<std::string, std::less<>> names;
  while (const dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!isIgnoredName(name)) info.empty = false;
    names.emplace(name);
  }
  ::closedir(d);

  for (const LanguageMarker& marker : kLanguageMarkers) {
    bool present = false;
    for (const char* name : marker.entries)
      if (name && names.contains(std::string_view(name))) present = true;
    for (const char* file : marker.files)
      if (!present && file && fileExistsOffline(files::joinPath(dir, file))) present = true;
    if (present) info.languages.emplace_back(marker.language);
  }
  return info;
}

}  // namespace project
