// Random sequences of changes to a library, each followed by every read
// view with the derived index and then without it (KELP_DERIVED_INDEX=off).
// The answers must match byte for byte, and the run without the index must
// find nothing left to do: the store's files after the indexed run (the
// manifests, the seed marker, index.json) are exactly those after the run
// without it.
//
// The changes are those the library meets in use: imports, downloads,
// removals and seeding through the tool, shipped files added, edited and
// deleted, manifests edited in place or deleted by hand (also to name a
// shipped source outside docs/library, which comes and goes), blobs deleted
// or damaged, writes by a second
// process (also at the same moment as a read), a damaged or deleted index,
// and changes within the same clock tick as the read before them. Between
// some steps the test waits for the files to settle, so that the index is
// trusted and skips work; otherwise every change is too recent for it.
//
// DACE_DIFF_SEED picks the sequence (default fixed) and DACE_DIFF_STEPS its
// length (default 40, 8 in the sanitizer build), for long local runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::Sandbox;

const Env kIndexOff{{"KELP_DERIVED_INDEX", "off"}};

// The sanitizer build runs every call many times slower; its job here is to
// find memory faults on these paths, which a shorter sequence does.
#ifdef __SANITIZE_ADDRESS__
constexpr int kDefaultSteps = 8;
#else
constexpr int kDefaultSteps = 40;
#endif

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string docText(const std::string& id, const std::string& version, const std::string& persona,
                    const std::string& extra = "") {
  return "---\ndoc_id: " + id + "\nversion: " + version + "\nupdated_at: 2025-01-01\ntitle: Title of " + id +
         "\nsummary: About " + id + ".\ntags: [t-" + std::to_string(id.size() % 3) +
         "]\ntargeting:\n  personas: [" + persona + "]\n  project_types: [desktop-app]\nguide:\n  when_to_use: Always.\n"
         "  concepts: [c-" + std::to_string(id.size() % 4) + "]\n" + extra + "---\n# " + id +
         "\n\n## Usage\n\nText of " + id + ".\n\n## More\n\nMore text.\n";
}

// Every regular file below dir except the derived index, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir)) return out;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (rel.starts_with("index.sqlite") || rel.starts_with("blobs")) continue;
    if (it->is_regular_file()) out[rel] = harness::readFile(it->path().string());
  }
  return out;
}

class Differential {
 public:
  explicit Differential(unsigned seed) : rng_(seed) {
    for (int i = 0; i < 4; ++i) addShipped();
  }

  void step(int n) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(ops().size()) - 1);
    const auto& [name, op] = ops()[pick(rng_)];
    what_ = "step " + std::to_string(n) + ": " + name;
    op();
    compareViews();
  }

  // Waits until every change so far is older than the index's settle time,
  // and lets a read fill the index.
  void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    sb_.run({"doc", "list"});
  }

  int indexedAnswersCompared() const { return compared_; }

 private:
  using Op = std::pair<std::string, std::function<void()>>;

  std::string manifests() const { return sb_.dataDir() + "/doc-library/manifests/"; }
  std::string indexFile() const { return sb_.dataDir() + "/doc-library/index.sqlite"; }

  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string version() { return "1." + std::to_string(roll(4)) + ".0"; }
  std::string persona() { return roll(2) ? "kelp-desktop" : "kelp-arm"; }
  std::string userId() { return "user.d" + std::to_string(roll(6)); }

  std::vector<std::string> manifestNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(manifests(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string anyManifest() {
    std::vector<std::string> names = manifestNames();
    return names.empty() ? std::string() : manifests() + names[roll(static_cast<int>(names.size()))];
  }
  std::string anyShipped() { return shipped_.empty() ? std::string() : shipped_[roll(static_cast<int>(shipped_.size()))]; }
  // Any document id, present or not.
  std::string anyId() {
    std::vector<std::string> names = manifestNames();
    if (names.empty() || roll(5) == 0) return userId();
    std::string name = names[roll(static_cast<int>(names.size()))];
    return name.ends_with(".json") ? name.substr(0, name.size() - 5) : name;
  }

  void addShipped() {
    std::string rel = "docs/library/s" + std::to_string(nextShipped_++ % 7) + ".md";
    sb_.writeRepoFile(rel, docText("ship.s" + std::to_string(roll(5)), version(), persona()));
    if (std::find(shipped_.begin(), shipped_.end(), rel) == shipped_.end()) shipped_.push_back(rel);
  }

  void importDoc(const Env& env = {}) {
    std::string path = sb_.root() + "/in.md";
    std::string id = userId();
    harness::writeFile(path, docText(id, version(), persona()));
    sb_.run({"doc", "import", path, "--overwrite"}, env);
  }

  void saveDownload() {
    std::string req = "{\"doc_id\": \"" + userId() + "\", \"version\": \"" + version() +
                      "\", \"server_url\": \"https://catalog.example/\", \"markdown\": " +
                      json::writeCompact(json::Value(docText("dl.x", version(), persona()))) + "}";
    sb_.run({"doc", "save-download"}, {}, req);
  }

  // Replaces one byte of the manifest's title or flips its source, in place.
  void editManifestInPlace(bool keepTimes) {
    std::string path = anyManifest();
    if (path.empty()) return;
    std::string text = harness::readFile(path);
    if (roll(2)) {
      size_t at = text.find("\"Title of ");
      if (at != std::string::npos) text[at + 1] = text[at + 1] == 'T' ? 'X' : 'T';
    } else {
      // Claims a shipped source that no longer exists, which seeding prunes.
      for (const char* from : {"\"imported\"", "\"downloaded\""}) {
        size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, std::string_view(from).size(), "\"bundled\"");
      }
      size_t origin = text.find("\"origin\": {");
      if (origin != std::string::npos) text.insert(origin + 11, "\"repo_source_file\": \"docs/library/gone.md\", ");
    }
    if (keepTimes) (void)harness::rewriteKeepingTimes(path, text);
    else harness::writeFile(path, text);
  }

  // The blob of some document's primary file.
  std::string anyBlob() {
    std::string path = anyManifest();
    if (path.empty()) return {};
    auto manifest = json::parse(harness::readFile(path));
    const json::Value* files = manifest && manifest->isObject() ? manifest->get("files") : nullptr;
    if (!files || !files->isArray() || files->asArray().empty()) return {};
    std::string digest(files->asArray()[0].getString("digest"));
    if (digest.size() != 71) return {};
    return sb_.dataDir() + "/doc-library/blobs/sha256/" + digest.substr(7);
  }

  void damageBlob() {
    std::string path = anyBlob();
    if (path.empty() || !fs::exists(path)) return;
    std::string text = harness::readFile(path);
    if (text.empty()) return;
    text[text.size() / 2] = static_cast<char>(text[text.size() / 2] ^ 1);
    (void)harness::rewriteKeepingTimes(path, text);
  }

  // Makes a manifest claim a shipped source outside docs/library, which
  // seeding keeps only while that file exists.
  void nameSourceOutsideLibrary() {
    std::string path = anyManifest();
    if (path.empty()) return;
    std::string text = harness::readFile(path);
    for (const char* from : {"\"imported\"", "\"downloaded\""}) {
      size_t at = text.find(from);
      if (at != std::string::npos) text.replace(at, std::string_view(from).size(), "\"bundled\"");
    }
    size_t origin = text.find("\"origin\": {");
    if (origin == std::string::npos) return;
    text.insert(origin + 11, "\"repo_source_file\": \"extra/e" + std::to_string(roll(2)) + ".md\", ");
    harness::writeFile(path, text);
  }

  void toggleOutsideSource() {
    std::string path = sb_.repoRoot() + "/extra/e" + std::to_string(roll(2)) + ".md";
    if (fs::exists(path)) fs::remove(path);
    else harness::writeFile(path, "elsewhere\n");
  }

  void damageIndex() {
    std::string path = indexFile();
    if (!fs::exists(path)) return;
    auto size = static_cast<int64_t>(fs::file_size(path));
    if (roll(2)) {
      fs::resize_file(path, static_cast<uintmax_t>(size / 2));
      return;
    }
    // Random bytes over a stretch of some page, header included at times.
    std::string bytes = harness::readFile(path);
    int64_t at = roll(3) == 0 ? 0 : roll(static_cast<int>(std::max<int64_t>(size, 1)));
    for (int64_t i = at; i < std::min<int64_t>(size, at + 64); ++i) bytes[i] = static_cast<char>(roll(256));
    harness::writeFile(path, bytes);
  }

  // Two tool processes at once: a write without the index and a read with it.
  void concurrentWriters() {
    std::thread other([&] { importDoc(kIndexOff); });
    sb_.run({"doc", "index-map"});
    other.join();
  }

  const std::vector<Op>& ops() {
    if (ops_.empty()) {
      ops_ = {
          {"import", [&] { importDoc(); }},
          {"import by another process without the index", [&] { importDoc(kIndexOff); }},
          {"save-download", [&] { saveDownload(); }},
          {"remove", [&] { sb_.run({"doc", "remove", anyId()}); }},
          {"seed", [&] { sb_.run({"doc", "seed"}); }},
          {"seed with overwrite", [&] { sb_.run({"doc", "seed", "--overwrite"}); }},
          {"shipped version edited in place", [&] {
             std::string rel = anyShipped();
             if (rel.empty()) return;
             std::string path = sb_.repoRoot() + "/" + rel;
             std::string text = harness::readFile(path);
             size_t at = text.find("version: 1.");
             if (at != std::string::npos) text[at + 11] = static_cast<char>('0' + roll(4));
             (void)harness::rewriteKeepingTimes(path, text);
           }},
          {"shipped file added", [&] { addShipped(); }},
          {"shipped file deleted", [&] {
             std::string rel = anyShipped();
             if (rel.empty()) return;
             fs::remove(sb_.repoRoot() + "/" + rel);
             std::erase(shipped_, rel);
           }},
          {"manifest edited in place", [&] { editManifestInPlace(false); }},
          {"manifest edited in place keeping its times", [&] { editManifestInPlace(true); }},
          {"manifest deleted by hand", [&] {
             std::string path = anyManifest();
             if (!path.empty()) fs::remove(path);
           }},
          {"manifest copied in under a new name", [&] {
             std::string path = anyManifest();
             if (path.empty()) return;
             std::string tmp = manifests() + "tmp.copy";
             harness::writeFile(tmp, harness::readFile(path));
             fs::rename(tmp, manifests() + "copy.c" + std::to_string(roll(3)) + ".json");
           }},
          {"blob deleted", [&] {
             std::string path = anyBlob();
             if (!path.empty()) fs::remove(path);
           }},
          {"blob damaged in place keeping its times", [&] { damageBlob(); }},
          {"manifest names a source outside docs/library", [&] { nameSourceOutsideLibrary(); }},
          {"source outside docs/library added or deleted", [&] { toggleOutsideSource(); }},
          {"index deleted", [&] { fs::remove(indexFile()); }},
          {"index damaged", [&] { damageIndex(); }},
          {"read and write at the same moment", [&] { concurrentWriters(); }},
          {"read, then an edit in the same tick", [&] {
             sb_.run({"doc", "list"});
             editManifestInPlace(true);
           }},
          {"settle", [&] { settle(); }},
          {"settle", [&] { settle(); }},
          {"settle", [&] { settle(); }},
      };
    }
    return ops_;
  }

  std::vector<std::pair<std::vector<std::string>, std::string>> views() {
    std::string id = anyId();
    std::string recommend = "{\"persona\": \"" + persona() + "\", \"project_type\": \"desktop-app\", \"installed\": [{\"doc_id\": \"" +
                            anyId() + "\", \"version\": \"1.0.0\"}]}";
    return {
        {{"doc", "index-map"}, ""},
        {{"doc", "index-map", "--persona", persona(), "--max-bytes", "1024", "--cursor", "i_" + std::to_string(roll(3))}, ""},
        {{"doc", "list", "--limit", "2"}, ""},
        {{"doc", "list", "--limit", "2", "--cursor", "i_" + std::to_string(roll(4)), "--persona", persona()}, ""},
        {{"doc", "list", "--q", "ship"}, ""},
        {{"doc", "guide"}, ""},
        {{"doc", "outline", id}, ""},
        {{"doc", "read", id, "--section", "more"}, ""},
        {{"doc", "recommend", "--stdin"}, recommend},
        {{"doc", "search", "title", "usage", "--limit", "3"}, ""},
        {{"doc", "search", "xitle", "text", "--persona", persona(), "--cursor", "i_" + std::to_string(roll(3))}, ""},
        {{"doc", "manifests"}, ""},
        {{"doc", "validate"}, ""},
    };
  }

  void compareViews() {
    auto vs = views();
    std::vector<std::string> indexed;
    for (const auto& [args, input] : vs) indexed.push_back(sb_.run(args, {}, input).out);
    std::map<std::string, std::string> filesIndexed = snapshot(sb_.dataDir() + "/doc-library");
    for (size_t i = 0; i < vs.size(); ++i) {
      std::string plain = sb_.run(vs[i].first, kIndexOff, vs[i].second).out;
      ASSERT_EQ(indexed[i], plain) << what_ << ": " << vs[i].first[1];
      ++compared_;
    }
    ASSERT_EQ(filesIndexed, snapshot(sb_.dataDir() + "/doc-library")) << what_;
  }

  Sandbox sb_;
  std::mt19937 rng_;
  std::vector<Op> ops_;
  std::vector<std::string> shipped_;
  int nextShipped_ = 0;
  int compared_ = 0;
  std::string what_;
};

TEST(IndexDifferential, RandomSequencesAnswerAsWithoutTheIndex) {
  const unsigned seed = static_cast<unsigned>(envInt("DACE_DIFF_SEED", 3));
  const int steps = envInt("DACE_DIFF_STEPS", kDefaultSteps);
  SCOPED_TRACE("DACE_DIFF_SEED=" + std::to_string(seed));
  Differential d(seed);
  d.settle();
  for (int n = 0; n < steps && !HasFatalFailure(); ++n) d.step(n);
  EXPECT_GT(d.indexedAnswersCompared(), 0);
}

}  // namespace
