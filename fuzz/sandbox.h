// A private directory for the targets that run whole commands: the store,
// the home directory and a small project live below it, the process works
// in it, and no setting points anywhere else. Inputs write "@@" for its
// path; an input that names a path outside it is skipped, so that no run
// reads a whole file system or writes a project file somewhere real.
//
// A target calls fuzz::enterSandbox from LLVMFuzzerInitialize, which runs
// before libFuzzer reads its arguments: the relative paths among them
// (corpus folders, the artifact prefix, the dictionary) are made absolute
// first, since the process then works in the sandbox.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

class Sandbox {
 public:
  // Never destroyed: the exit handler that removes the directory runs after
  // static destructors would have.
  static Sandbox& get() {
    static Sandbox* box = new Sandbox;
    return *box;
  }

  const std::string& root() const { return root_; }
  std::string dataDir() const { return root_ + "/data"; }

  // The text with every "@@" replaced by the sandbox's path.
  std::string expand(std::string_view text) const {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text.substr(i, 2) == "@@") {
        out += root_;
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // True when path, taken from the sandbox as working directory, stays
  // inside it: no ".." step, and an absolute path below the root.
  bool contains(std::string_view path) const {
    if (path.find('\0') != std::string_view::npos) return false;
    for (size_t start = 0; start <= path.size();) {
      size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      if (path.substr(start, slash - start) == "..") return false;
      start = slash + 1;
    }
    if (!path.starts_with("/")) return !path.starts_with("~");
    return path == root_ || (path.starts_with(root_) && path.size() > root_.size() && path[root_.size()] == '/');
  }

  // Starts again from an empty store (the shipped documents are seeded
  // again by the next call).
  void resetStore() const {
    std::error_code ec;
    std::filesystem::remove_all(dataDir(), ec);
    std::filesystem::create_directories(dataDir(), ec);
  }

 private:
  Sandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dace-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root_ = std::filesystem::canonical(tmpl).string();
    std::filesystem::create_directories(root_ + "/data");
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/proj/src");
    std::ofstream(root_ + "/proj/nuv-deploy.json")
        << R"({"project_id": "fuzz", "target_profile": "phyboard-am64x", "targets": [)"
        << R"({"id": "app", "name": "app", "cwd": ".", "lang": "rust", "run_cmd": "./app"}]})" << "\n";
    std::ofstream(root_ + "/proj/src/main.rs") << "fn main() {}\n";
    std::ofstream(root_ + "/proj/Cargo.toml") << "[package]\nname = \"app\"\n";
    for (const char* name : {"KELP_DOC_LIB_URL", "KELP_BACKEND_URL", "FENNEL_DATA_DIR", "KELP_PERSONA",
                             "KELP_PROJECT_TYPE", "KELP_BOARD_ID", "KELP_STACKS", "KELP_MODULES",
                             "KELP_DERIVED_INDEX"})
      unsetenv(name);
    setenv("KELP_DATA_DIR", dataDir().c_str(), 1);
    setenv("KELP_REPO_ROOT", DACE_SOURCE_DIR, 1);
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    if (chdir(root_.c_str()) != 0) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Sandbox::get().root(), ec);
    });
  }

  std::string root_;
};

// Makes the relative paths among libFuzzer's arguments absolute, then
// creates the sandbox (which changes the working directory).
inline void enterSandbox(int* argc, char*** argv) {
  static constexpr std::string_view kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                                    "-merge_control_file=", "-features_dir="};
  std::string cwd = std::filesystem::current_path().string() + "/";
  char** args = new char*[static_cast<size_t>(*argc) + 1];
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') arg = cwd + arg;
    for (std::string_view flag : kPathFlags)
      if (i > 0 && arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] != '/')
        arg = std::string(flag) + cwd + arg.substr(flag.size());
    args[i] = new char[arg.size() + 1];
    std::copy(arg.c_str(), arg.c_str() + arg.size() + 1, args[i]);
  }
  args[*argc] = nullptr;
  *argv = args;
  (void)Sandbox::get();
}

}  // namespace fuzz
