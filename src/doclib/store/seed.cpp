#include "doclib/store/seed.h"
#include "doclib/store/seed_memo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/brand.h"
#include "base/files.h"
#include "base/utf8.h"
#include "doclib/frontmatter/values.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/store/blobs.h"
#include "doclib/store/local_index.h"
#include "doclib/store/manifest_reader.h"
#include "doclib/store/clock.h"
#include "doclib/store/derived_index.h"
#include "doclib/store/json_reader.h"
#include "doclib/store/manifest.h"
#include "doclib/store/manifest_dir.h"
#include "doclib/store/semver.h"

namespace doclib {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStyleGuidePath = "docs/design/ui-style-guide.md";

// Shipped files that are about the library rather than part of it.
bool isExcludedFromSeeding(std::string_view rel) {
  return rel == "docs/library/README.md" || rel == "docs/library/common/agents-md.md";
}

std::vector<std::string> shippedDocuments(const std::string& repoRoot) {
  std::vector<std::string> paths = walkMarkdownFiles(files::joinPath(repoRoot, "docs/library"));
  std::string styleGuide = files::joinPath(repoRoot, kStyleGuidePath);
  if (files::isFile(styleGuide)) paths.push_back(styleGuide);
  return paths;
}

std::string relativeTo(const std::string& root, const std::string& path) {
  fs::path rel = fs::path(path).lexically_relative(fs::path(root));
  return rel.empty() ? std::string() : rel.generic_string();
}

bool hasGuideKey(const json::Object& metadata) {
  const json::Value* guide = metadata.find("guide");
  return guide && !guide->isNull();
}

// A source path that could point outside the repository is never trusted to
// decide that a document is gone.
bool isInsideRepo(const std::string& rel) {
  if (rel.starts_with("/")) return false;
  return !fs::path(rel).lexically_normal().generic_string().starts_with("..");
}

// Pruning runs on every read of the library, over every manifest; most of
// them in a grown library were imported or downloaded. A text that holds
// neither "bundled" nor a Unicode escape cannot carry that source, and needs
// no parsing.
bool mayHoldBundledSource(std::string_view text) {
  return text.find("bundled") != std::string_view::npos || text.find("\\u") != std::string_view::npos;
}

void writeSeedMarker(const Store& store, const SeedCounts& counts, const std::set<std::string>& known) {
  SeedMarker marker{nowRfc3339Utc(), counts.seeded, counts.skipped, {known.begin(), known.end()}};
  // A lost marker only means the next run seeds again.
  if (auto encoded = json::marshalNoEscape(json::Value(marker.toJson()), true))
    (void)files::atomicWriteFile(store.SeedMarkerPath(), *encoded);
}

enum class SeedOutcome { kIgnored, kSkipped, kSeeded };

// Manifests read during one pass, by path, so that pruning does not parse
// again what the upgrade test just parsed. Entries are dropped when the pass
// rewrites the file.
using ManifestReads = std::map<std::string, std::optional<LocalDocManifest>>;

bool upgradeOver(const std::optional<LocalDocManifest>& m, std::string_view shipped) {
  if (!m || m->source != "bundled" || !IsValidSemver(m->version)) return false;
  return CompareSemver(shipped, m->version) > 0;
}

int64_t pruneManifests(const Store& store, const std::set<std::string>& seen, const ManifestReads* reads,
                       SeedFingerprint* probes);
SeedCounts seedPass(const Store& store, bool overwrite, const std::set<std::string>* filter, SeedFingerprint* probes);

struct SeedPass {
  const Store& store;
  bool overwrite;
  const std::set<std::string>* filter;
  std::set<std::string> known;
  std::set<std::string> seen;
  bool newIdKnown = false;
  ManifestReads reads;

  SeedOutcome seedOne(const std::string& path);
  bool upgradeAvailable(const std::string& manifestPath, std::string_view shippedVersion);
};

// bundledUpgradeAvailable, remembering the manifest it read.
bool SeedPass::upgradeAvailable(const std::string& manifestPath, std::string_view shippedVersion) {
  std::string_view shipped = utf8::trim(shippedVersion);
  if (!IsValidSemver(shipped)) return false;
  auto [it, fresh] = reads.try_emplace(manifestPath);
  if (fresh) it->second = readManifestOnly(manifestPath);
  return upgradeOver(it->second, shipped);
}

SeedOutcome SeedPass::seedOne(const std::string& path) {
  std::string rel = relativeTo(store.RepoRoot, path);
  if (rel.empty() || isExcludedFromSeeding(rel)) return SeedOutcome::kIgnored;
  std::optional<std::string> content = files::readFile(path);
  if (!content) return SeedOutcome::kIgnored;
  json::Object metadata = ParseYamlFrontmatter(*content).values;
  if (rel == kStyleGuidePath && !hasGuideKey(metadata)) applyStyleGuideMetadata(metadata);

  std::string docId = trimmedString(metadata, "doc_id");
  if (docId.empty()) docId = trimmedString(metadata, "id");
  if (docId.empty() || !IsValidDocId(docId)) return SeedOutcome::kIgnored;
  std::string manifestPath = files::resolveContainedPath(store.ManifestsDir(), docId + ".json");
  if (manifestPath.empty()) return SeedOutcome::kIgnored;
  seen.insert(docId);

  bool upgrade = upgradeAvailable(manifestPath, trimmedString(metadata, "version"));
  if (filter && filter->contains(docId) && !upgrade) return SeedOutcome::kSkipped;
  if (known.insert(docId).second) newIdKnown = true;
  if (!overwrite && !upgrade && files::isFile(manifestPath)) return SeedOutcome::kSkipped;

  std::string name = fs::path(path).filename().string();
  auto entry = storeFileAsBlobs(store, name, *content, "text/markdown", kDefaultChunkThreshold);
  if (!entry) return SeedOutcome::kIgnored;
  DocOrigin origin;
  origin.repo_source_file = rel;
  NormalizedManifest built = buildNormalizedManifest(metadata, *content, {std::move(*entry)}, "bundled", origin);
  reads.erase(manifestPath);
  auto encoded = encodeManifestFile(built.manifest);
  if (!encoded || !files::atomicWriteFile(manifestPath, *encoded)) return SeedOutcome::kIgnored;
  return SeedOutcome::kSeeded;
}

}  // namespace

namespace {

// Adds the "*.md" entries of dir to paths and its real sub-directories (not
// links to directories) to subdirs. A directory that cannot be opened is
// passed over: one unreadable folder must not cost the documents elsewhere.
void listDirectory(const std::string& dir, std::vector<std::string>& paths, std::vector<std::string>& subdirs) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = files::joinPath(dir, name);
    bool realDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      realDir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (realDir) subdirs.push_back(std::move(path));
    else if (name.ends_with(".md")) paths.push_back(std::move(path));
  }
  ::closedir(d);
}

}  // namespace

std::vector<std::string> walkMarkdownFiles(const std::string& dir) {
  std::vector<std::string> paths;
  if (!files::isDir(dir)) return paths;
  // One directory is open at a time, so the depth of the tree never runs
  // into the descriptor limit.
  std::vector<std::string> pending{dir};
  while (!pending.empty()) {
    std::string next = std::move(pending.back());
    pending.pop_back();
    listDirectory(next, paths, pending);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool bundledUpgradeAvailable(const std::string& manifestPath, std::string_view shippedVersion) {
  // The cheap test first: without a valid shipped version the manifest need
  // not be read.
  std::string_view shipped = utf8::trim(shippedVersion);
  if (!IsValidSemver(shipped)) return false;
  return upgradeOver(readManifestOnly(manifestPath), shipped);
}

int64_t pruneRemovedBundledDocs(const Store& store, const std::set<std::string>& seen) {
  return pruneManifests(store, seen, nullptr, nullptr);
}

namespace {

// The manifest at path, from the pass's reads when it was read there.
std::optional<LocalDocManifest> manifestForPruning(const std::string& path, const ManifestReads* reads) {
  if (reads) {
    if (auto it = reads->find(path); it != reads->end()) return it->second;
  }
  std::optional<std::string> text = files::readFile(path);
  if (!text || !mayHoldBundledSource(*text)) return std::nullopt;
  return parseManifestText(*text);
}

// probes, when given, records every source examined.
int64_t pruneManifests(const Store& store, const std::set<std::string>& seen, const ManifestReads* reads,
                       SeedFingerprint* probes) {
  std::optional<std::vector<std::string>> paths = listManifestFiles(store.ManifestsDir());
  if (!paths) return 0;
  int64_t pruned = 0;
  for (const std::string& path : *paths) {
    std::optional<LocalDocManifest> m = manifestForPruning(path, reads);
    if (!m || m->source != "bundled") continue;
    const std::string& source = m->origin.repo_source_file;
    if (source.empty() || seen.contains(m->doc_id) || !isInsideRepo(source)) continue;
    std::string sourcePath = files::joinPath(store.RepoRoot, source);
    SeedFingerprint ignored;
    if (seedCheckProbe(probes ? *probes : ignored, sourcePath)) continue;
    if (::unlink(path.c_str()) == 0) ++pruned;
  }
  return pruned;
}

}  // namespace

SeedCounts seedFromRepoFiltered(const Store& store, bool overwrite, const std::set<std::string>* filter) {
  return seedPass(store, overwrite, filter, nullptr);
}

namespace {

SeedCounts seedPass(const Store& store, bool overwrite, const std::set<std::string>* filter, SeedFingerprint* probes) {
  SeedCounts counts;
  if (store.DataDir.empty() || store.RepoRoot.empty()) return counts;
  std::vector<std::string> shipped = shippedDocuments(store.RepoRoot);
  if (shipped.empty()) return counts;

  SeedPass pass{store, overwrite, filter, {}, {}};
  if (filter) pass.known = *filter;
  if (std::optional<SeedMarker> marker = readSeedMarker(store))
    pass.known.insert(marker->seeded_doc_ids.begin(), marker->seeded_doc_ids.end());

  for (const std::string& path : shipped) {
    switch (pass.seedOne(path)) {
      case SeedOutcome::kSeeded: ++counts.seeded; break;
      case SeedOutcome::kSkipped: ++counts.skipped; break;
      case SeedOutcome::kIgnored: break;
    }
  }
  int64_t pruned = pruneManifests(store, pass.seen, &pass.reads, probes);
  if (counts.seeded > 0 || pruned > 0) rebuildLocalIndex(store);
  // An automatic run that changed nothing leaves the marker alone.
  bool unchanged = counts.seeded == 0 && !pass.newIdKnown && (filter || counts.skipped == 0);
  if (!unchanged) writeSeedMarker(store, counts, pass.known);
  return counts;
}

// The automatic check; answers the sources that pruning examined.
SeedFingerprint runSeedCheck(const Store& store) {
  SeedFingerprint probes;
  std::optional<SeedMarker> marker = readSeedMarker(store);
  if (!marker) {
    seedPass(store, false, nullptr, &probes);
    return probes;
  }
  // A marker without ids freezes automatic seeding; the seed command still works.
  if (marker->seeded_doc_ids.empty()) return probes;
  std::set<std::string> filter(marker->seeded_doc_ids.begin(), marker->seeded_doc_ids.end());
  seedPass(store, false, &filter, &probes);
  return probes;
}

}  // namespace

void EnsureSeeded(const Store& store) { (void)ensureSeededOrSkip(store); }

void runFullSeedCheck(const Store& store) {
  if (store.DataDir.empty() || store.RepoRoot.empty()) return;
  (void)runSeedCheck(store);
}

std::set<std::string> seedCheckWatchedNames(const std::vector<std::string>& seededIds) {
  std::set<std::string> names;
  for (const std::string& id : seededIds) names.insert(id + ".json");
  return names;
}

namespace {

// Whether two fingerprints differ in the line of `label` alone.
bool differOnlyInLine(std::string_view a, std::string_view b, std::string_view label) {
  auto nextLine = [](std::string_view& text) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    return line;
  };
  auto isLabelled = [&](std::string_view line) {
    return line.size() > label.size() && line.starts_with(label) && line[label.size()] == ' ';
  };
  while (!a.empty() || !b.empty()) {
    std::string_view x = nextLine(a), y = nextLine(b);
    if (x != y && !(isLabelled(x) && isLabelled(y))) return false;
  }
  return true;
}

}  // namespace

void rememberOwnManifestWrite(const Store& store, const std::optional<SeedFingerprint>& before) {
  if (!before) return;
  SeedFingerprint after = seedCheckFingerprint(store, before->probes);
  if (!after.complete || !differOnlyInLine(before->text, after.text, store.ManifestsDir())) return;
  if (derivedIndexEnabled()) saveCleanSeedFingerprint(store, after.text, after.probes);
  if (seedCheckMemoEnabled()) rememberSeedCheckClean(store, std::move(after), false);
}

std::optional<SeedFingerprint> ensureSeededOrSkip(const Store& store) {
  if (store.DataDir.empty() || store.RepoRoot.empty()) return std::nullopt;
  bool memo = seedCheckMemoEnabled();
  bool indexed = derivedIndexEnabled();
  if (!memo && !indexed) {
    (void)runSeedCheck(store);
    return std::nullopt;
  }
  // A handful of stat calls decide whether the check can change anything;
  // only then does it read the shipped documents and the manifests. The
  // sources a clean check examined are looked at again as it saw them.
  if (memo) {
    SeedFingerprint known = seedCheckFingerprint(store, rememberedSeedCheckProbes(store));
    if (known.complete && seedCheckKnownClean(store, known)) return known;
  }
  if (indexed) {
    std::vector<std::string> probes;
    if (std::optional<std::string> saved = loadCleanSeedFingerprint(store, &probes)) {
      SeedFingerprint known = seedCheckFingerprint(store, probes);
      if (known.complete && known.text == *saved) {
        if (memo) rememberSeedCheckClean(store, known);
        return known;
      }
    }
  }
  SeedFingerprint before = seedCheckFingerprint(store);
  SeedFingerprint probes = runSeedCheck(store);
  // Only a check that changed nothing, and saw nothing change meanwhile, is
  // remembered; and never one over inputs so recent that a further change
  // could hide in the same clock tick.
  if (seedCheckFingerprint(store) != before) return std::nullopt;
  before.text += probes.text;
  before.newestNanos = std::max(before.newestNanos, probes.newestNanos);
  before.probes = std::move(probes.probes);
  if (!fingerprintSettled(before)) return std::nullopt;
  if (indexed) saveCleanSeedFingerprint(store, before.text, before.probes);
  if (memo) rememberSeedCheckClean(store, std::move(before));
  return std::nullopt;
}

json::Object SeedLibraryDocuments(const Store& store, bool overwrite) {
  SeedCounts counts = seedFromRepoFiltered(store, overwrite, nullptr);
  return json::makeMap(
      {{"ok", true}, {"seeded", counts.seeded}, {"skipped", counts.skipped}, {"overwrite", overwrite}});
}

void applyStyleGuideMetadata(json::Object& metadata) {
  using json::Value;
  auto list = [](std::initializer_list<const char*> items) {
    json::Array a;
    for (const char* item : items) a.emplace_back(item);
    return Value(std::move(a));
  };
  json::Object guide = json::makeMap({
      {"when_to_use", "Whenever building or modifying any web, desktop, or target-hosted UI in " +
                          std::string(brand::productName()) + " projects."},
      {"when_not_to_use", "Skip for pure headless CLI tools or kernel drivers with no UI surface."},
      {"prerequisites", list({"common.agent-workflow"})},
      {"concepts", list({"zed-ayu-light", "gpui-workbench", "4px-corners", "semantic-tokens", "svg-icons"})},
      {"relations", Value(json::Array{Value(json::makeMap({{"type", "see_also"}, {"target_id", "type.desktop-app"}}))})},
  });
  metadata.set("doc_id", "common.ui-style-guide");
  metadata.set("version", "1.3.1");
  metadata.set("updated_at", "2026-11-13");
  metadata.set("kind", "doc");
  metadata.set("title", "Zed Ayu Light & GPUI Workbench UI Style Guide");
  metadata.set("summary",
               "High-craft warm-daylight UI tokens, typography, and layout hierarchy for desktop, web, and HMI surfaces.");
  metadata.set("catalog", "core");
  metadata.set("groups", list({"docs/common", "docs/ui"}));
  metadata.set("tags", list({"ui", "zed-ayu-light", "gpui", "design-system", "css"}));
  metadata.set("visibility", "public_catalog");
  metadata.set("access_policy", Value(json::makeMap({{"model", "free"}})));
  metadata.set("targeting",
               Value(json::makeMap({{"personas", list({"kelp-arm", "kelp-desktop"})},
                                    {"project_types",
                                     list({"desktop-app", "backend-service", "arm-embedded-app", "bsp-driver-dts"})}})));
  metadata.set("guide", Value(std::move(guide)));
  metadata.set("risk_class", "standard");
  metadata.set("install_path", ".agents/docs/common/ui-style-guide.md");
}

}  // namespace doclib
