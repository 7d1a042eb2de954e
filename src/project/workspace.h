// What the project directory holds: is it empty, which languages are there.
#pragma once

#include <string>
#include <vector>

namespace project {

// True when path exists and, following links, is not a directory.
bool fileExistsOffline(const std::string& path);

struct WorkspaceInfo {
  bool empty = true;
  std::vector<std::string> languages;  // in marker order, each once
};

// Lists dir once. A directory that cannot be listed counts as empty; names
// the workbench itself puts into a project do not make it non-empty.
WorkspaceInfo inspectWorkspaceOffline(const std::string& dir);

}  // namespace project
