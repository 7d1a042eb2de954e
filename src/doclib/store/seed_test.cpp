/*
 * Exercises seeding the document store from Markdown files shipped under a repository's
 * docs/library, plus one design guide, using a scratch store fixture. Each test ships files with
 * shipped(), runs EnsureSeeded, seedFromRepoFiltered or SeedLibraryDocuments, then reads back
 * manifests and the seed marker through the Seeding helpers. The tests cover which files are
 * passed over, which copy of a duplicated id wins, when bundled manifests upgrade, how the marker
 * stops or restarts seeding, and when pruning removes a manifest. Two tests run the walk in a
 * forked child, so that permission bits and a lowered descriptor limit apply only there.
 */
#include "doclib/store/seed.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "base/brand.h"
#include "base/files.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

using testing::ScratchStore;

// Builds a document whose front matter holds only doc_id and version; shipped("a") gives
// "---\ndoc_id: a\nversion: 1.0.0\n---\n# a\n".
std::string shipped(std::string_view id, std::string_view version = "1.0.0") {
  return "---\ndoc_id: " + std::string(id) + "\nversion: " + std::string(version) + "\n---\n# " + std::string(id) +
         "\n";
}

// The fixture's repo folder serves as the repository root. ship() writes a file below it,
// manifest() reads one stored manifest by id, and markerIds() lists the ids the seed marker
// records.
struct Seeding : ScratchStore {
  void ship(const std::string& rel, std::string_view text) { dir.write("repo/" + rel, text); }
  std::optional<LocalDocManifest> manifest(const std::string& id) {
    return readManifestOnly(store.ManifestsDir() + "/" + id + ".json");
  }
  std::vector<std::string> markerIds() {
    // When no marker is read, this yields the single id "<no marker>", so a comparison against a
    // real id list fails instead of matching an empty list.
    auto m = readSeedMarker(store);
    return m ? m->seeded_doc_ids : std::vector<std::string>{"<no marker>"};
  }
};

TEST(Seed, NothingShippedWritesNothing) {
  Seeding s;
  // With an empty library folder, the test expects the store's root folder not to be created at
  // all.
  std::filesystem::create_directories(s.dir.sub("repo/docs/library"));
  EnsureSeeded(s.store);
  EXPECT_FALSE(std::filesystem::exists(s.store.RootDir()));
  // A store without a repository root or data directory is a no-op too.
  s.ship("docs/library/a.md", shipped("a"));
  // With a blank repository root, the command still reports ok, with zero counts.
  EXPECT_EQ(json::writeCompact(json::Value(SeedLibraryDocuments(Store{s.store.DataDir, ""}, true))),
            R"({"ok":true,"overwrite":true,"seeded":0,"skipped":0})");
  // With a blank data directory, nothing is seeded, even though a.md is now shipped.
  EXPECT_EQ(seedFromRepoFiltered(Store{"", s.store.RepoRoot}, false, nullptr).seeded, 0);
}

TEST(Seed, IgnoresUnusableFiles) {
  Seeding s;
  s.ship("docs/library/nofront.md", "# No front matter\n");
  s.ship("docs/library/climb.md", shipped("../x"));
  s.ship("docs/library/README.md", shipped("readme"));
  s.ship("docs/library/common/agents-md.md", shipped("agents"));
  s.ship("docs/library/notes.MD", shipped("upper"));
  s.ship("docs/library/deep/er/ok.md", shipped("ok"));
  // Of the six files, only deep/er/ok.md is usable. The file without front matter, the id that
  // climbs with "..", the README, common/agents-md.md and the upper-case .MD extension are all
  // passed over without counting as skipped. Nesting depth does not matter.
  SeedCounts c = seedFromRepoFiltered(s.store, false, nullptr);
  EXPECT_EQ(c.seeded, 1);
  EXPECT_EQ(c.skipped, 0);
  EXPECT_EQ(s.markerIds(), std::vector<std::string>{"ok"});
  // The origin keeps the path relative to the repository root, while the manifest's file entry
  // holds only the file name.
  EXPECT_EQ(s.manifest("ok")->origin.repo_source_file, "docs/library/deep/er/ok.md");
  EXPECT_EQ(s.manifest("ok")->files.front().rel_path, "ok.md");
}

TEST(Seed, SameIdTwiceKeepsTheFirstUnlessTheSecondIsNewer) {
  // Each case ships a.md at 1.0.0 and b.md with the same id at the second version. An equal or
  // lower version keeps a.md; only 1.1.0 makes b.md win.
  for (const auto& [second, winner] : std::vector<std::pair<std::string, std::string>>{
           {"1.0.0", "docs/library/a.md"}, {"0.9.0", "docs/library/a.md"}, {"1.1.0", "docs/library/b.md"}}) {
    Seeding s;
    s.ship("docs/library/a.md", shipped("same"));
    s.ship("docs/library/b.md", shipped("same", second));
    SeedCounts c = seedFromRepoFiltered(s.store, false, nullptr);
    EXPECT_EQ(s.manifest("same")->origin.repo_source_file, winner) << second;
    // Each of the two files is counted once, either as seeded or as skipped.
    EXPECT_EQ(c.seeded + c.skipped, 2) << second;
  }
}

TEST(Seed, UpgradesOnlyBundledManifestsToValidHigherVersions) {
  Seeding s;
  s.ship("docs/library/a.md", shipped("a", "1.0.0"));
  EnsureSeeded(s.store);
  // 0.9.0 is lower, and the test expects "1.1" to be refused even though CompareSemver would rank
  // it above 1.0.0. Both leave 1.0.0 in place. 1.1.0 upgrades, and shipping 1.1.0 again changes
  // nothing.
  for (const auto& [version, expected] : std::vector<std::pair<std::string, std::string>>{
           {"0.9.0", "1.0.0"}, {"1.1", "1.0.0"}, {"1.1.0", "1.1.0"}, {"1.1.0", "1.1.0"}}) {
    s.ship("docs/library/a.md", shipped("a", version));
    EnsureSeeded(s.store);
    EXPECT_EQ(s.manifest("a")->version, expected) << version;
  }
  // Only a strictly higher version counts as an upgrade. The offered version is compared with its
  // surrounding blanks trimmed, and a missing manifest has nothing to upgrade.
  EXPECT_FALSE(bundledUpgradeAvailable(s.store.ManifestsDir() + "/a.json", "1.1.0"));
  EXPECT_TRUE(bundledUpgradeAvailable(s.store.ManifestsDir() + "/a.json", " 2.0.0 "));
  EXPECT_FALSE(bundledUpgradeAvailable(s.store.ManifestsDir() + "/missing.json", "2.0.0"));

  // A user's own document under the same id is never replaced automatically...
  LocalDocManifest own = *s.manifest("a");
  own.source = "imported";
  own.title = "mine";
  ASSERT_TRUE(files::atomicWriteFile(s.store.ManifestsDir() + "/a.json", encodeManifestFile(own).value()));
  s.ship("docs/library/a.md", shipped("a", "3.0.0"));
  EnsureSeeded(s.store);
  EXPECT_EQ(s.manifest("a")->title, "mine");
  // Without overwrite, the command counts the user's document as skipped rather than seeded.
  EXPECT_EQ(json::writeCompact(json::Value(SeedLibraryDocuments(s.store, false))),
            R"({"ok":true,"overwrite":false,"seeded":0,"skipped":1})");
  // ...but the seed command with overwrite rewrites it.
  EXPECT_EQ(json::writeCompact(json::Value(SeedLibraryDocuments(s.store, true))),
            R"({"ok":true,"overwrite":true,"seeded":1,"skipped":0})");
  // Overwrite restores the bundled source along with the shipped version.
  EXPECT_EQ(s.manifest("a")->source, "bundled");
  EXPECT_EQ(s.manifest("a")->version, "3.0.0");
}

TEST(Seed, RemovedDocumentsStayRemovedAndFrozenMarkersStopSeeding) {
  Seeding s;
  s.ship("docs/library/a.md", shipped("a"));
  s.ship("docs/library/b.md", shipped("b"));
  EnsureSeeded(s.store);
  // The seeded manifest is deleted by hand. The marker still lists a, so EnsureSeeded does not
  // bring it back.
  std::filesystem::remove(s.store.ManifestsDir() + "/a.json");
  EnsureSeeded(s.store);
  EXPECT_FALSE(s.manifest("a").has_value());
  // The seed command brings it back.
  EXPECT_EQ(SeedLibraryDocuments(s.store, false).find("seeded")->asInt(), 1);

  // This marker has no seeded_doc_ids but still parses. The test expects it to stop all further
  // automatic seeding, so the newly shipped c stays out.
  ASSERT_TRUE(files::atomicWriteFile(s.store.SeedMarkerPath(), "{\"seeded_at\": \"x\", \"seeded\": 0, \"skipped\": 0}\n"));
  s.ship("docs/library/c.md", shipped("c"));
  EnsureSeeded(s.store);
  EXPECT_FALSE(s.manifest("c").has_value());
  // A marker that does not parse counts as missing.
  ASSERT_TRUE(files::atomicWriteFile(s.store.SeedMarkerPath(), "{\"seeded_doc_ids\": \"a\"}"));
  EnsureSeeded(s.store);
  EXPECT_TRUE(s.manifest("c").has_value());
  // The rerun rewrites the marker with every id seeded so far, in sorted order.
  EXPECT_EQ(s.markerIds(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Seed, PruneKeepsWhatCannotBeProvenGone) {
  Seeding s;
  s.ship("docs/library/a.md", shipped("a"));
  s.ship("docs/library/b.md", shipped("b"));
  EnsureSeeded(s.store);
  // Rewrites b's recorded source file in place, so that each case tests one path.
  auto rewriteSource = [&](const std::string& id, const std::string& source) {
    LocalDocManifest m = *s.manifest(id);
    m.origin.repo_source_file = source;
    ASSERT_TRUE(files::atomicWriteFile(s.store.ManifestsDir() + "/" + id + ".json", encodeManifestFile(m).value()));
  };
  // Absolute, climbing, climbing-after-normalising and empty sources cannot be checked inside the
  // repository. So b is kept, even though the seen set holds only a.
  for (const char* source : {"/etc/gone.md", "../gone.md", "docs/../../gone.md", ""}) {
    rewriteSource("b", source);
    EXPECT_EQ(pruneRemovedBundledDocs(s.store, {"a"}), 0) << source;
  }
  // Once "./" is normalised away, this names the file that still exists.
  rewriteSource("b", "docs/./library/b.md");
  EXPECT_EQ(pruneRemovedBundledDocs(s.store, {"a"}), 0);  // the file still exists
  rewriteSource("b", "docs/library/gone.md");
  EXPECT_EQ(pruneRemovedBundledDocs(s.store, {"a", "b"}), 0);  // seen in this run
  // A manifest is pruned only when its source is a relative path inside the repository, names a
  // missing file, and its id was not seen in this run.
  EXPECT_EQ(pruneRemovedBundledDocs(s.store, {"a"}), 1);
  EXPECT_FALSE(s.manifest("b").has_value());
}

TEST(Seed, StyleGuideBuiltInMetadata) {
  Seeding s;
  // The front matter has no guide block, so the test expects its title and doc_id to be ignored in
  // favour of built-in metadata.
  s.ship("docs/design/ui-style-guide.md", "---\ntitle: Ignored\ndoc_id: ignored\n---\n# Style\n");
  EnsureSeeded(s.store);
  // The built-in id differs both from the file name and from the doc_id in the front matter.
  std::optional<LocalDocManifest> m = s.manifest("common.ui-style-guide");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, "1.3.1");
  EXPECT_EQ(m->title, "Zed Ayu Light & GPUI Workbench UI Style Guide");
  EXPECT_EQ(m->updated_at, "2026-11-13");
  EXPECT_EQ(m->groups, (std::vector<std::string>{"docs/common", "docs/ui"}));
  EXPECT_EQ(m->guide.when_to_use, "Whenever building or modifying any web, desktop, or target-hosted UI in " +
                                      std::string(brand::productName()) + " projects.");
  EXPECT_EQ(json::writeCompact(json::Value(m->guide.toJson())),
            std::string(R"({"when_to_use":")") + m->guide.when_to_use +
                R"(","when_not_to_use":"Skip for pure headless CLI tools or kernel drivers with no UI surface.",)"
                R"("prerequisites":["common.agent-workflow"],)"
                R"("concepts":["zed-ayu-light","gpui-workbench","4px-corners","semantic-tokens","svg-icons"],)"
                R"("relations":[{"type":"see_also","target_id":"type.desktop-app"}]})");
  EXPECT_EQ(json::writeCompact(json::Value(m->targeting.toJson())),
            R"({"personas":["kelp-arm","kelp-desktop"],)"
            R"("project_types":["desktop-app","backend-service","arm-embedded-app","bsp-driver-dts"]})");
  // The document is installed under the common docs path, although its source lives under
  // docs/design.
  EXPECT_EQ(m->install_path, ".agents/docs/common/ui-style-guide.md");
  EXPECT_EQ(m->origin.repo_source_file, "docs/design/ui-style-guide.md");

  // With its own guide the front matter is used as it stands.
  Seeding own;
  own.ship("docs/design/ui-style-guide.md", "---\ndoc_id: my.style\nguide:\n  when_to_use: always\n---\n# S\n");
  EnsureSeeded(own.store);
  ASSERT_TRUE(own.manifest("my.style").has_value());
  EXPECT_EQ(own.manifest("my.style")->guide.when_to_use, "always");
  EXPECT_FALSE(own.manifest("common.ui-style-guide").has_value());
}

// Runs fn in a forked child and returns what it wrote to its pipe, or
// "<child failed>" when the child did not end normally.
std::string inChild(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "<child failed>";
  pid_t pid = ::fork();
  // fn runs only in the child, so its permission and limit changes end with the child. Results
  // travel back as text because a failed assertion inside the child would never reach the test.
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = fn();
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      // The loop continues because write may take only part of the data. A failed write exits with
      // 1 so the parent reports a failure instead of a truncated result. _exit keeps the child
      // from running the parent's exit handlers or flushing its copied stdio buffers.
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The write end is closed above, so read sees end of file once the child exits. Reading before
  // waitpid keeps a child with more output than the pipe holds from blocking forever.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // A failed fork also ends here: with pid < 0 the read stops at once and the result is a failure.
  // A nonzero exit code or death by a signal gives the same result.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "<child failed>";
  return out;
}

// The walk as relative paths, one a line, followed by the seeding counts.
std::string walkAndSeed(const Seeding& s) {
  std::string out;
  // The trailing slash makes substr strip the separator as well, turning each walked path into one
  // relative to docs/library.
  std::string lib = s.dir.sub("repo/docs/library/");
  for (const std::string& p : walkMarkdownFiles(s.dir.sub("repo/docs/library"))) out += p.substr(lib.size()) + "\n";
  SeedCounts c = seedFromRepoFiltered(s.store, false, nullptr);
  return out + "seeded " + std::to_string(c.seeded);
}

TEST(Seed, UnreadableFolderIsPassedOver) {
  Seeding s;
  // The unreadable folder sorts between readable ones, at the top level and
  // deeper down, whatever order the file system lists them in.
  for (const char* rel : {"a/one.md", "m/locked/hidden.md", "m/n/two.md", "z/three.md", "top.md"}) {
    // The id is the file stem, so the marker should list one, two, three and top.
    std::string id(std::filesystem::path(rel).stem().string());
    s.ship(std::string("docs/library/") + rel, shipped(id));
  }
  // An empty locked folder, b-locked, sorts between a and m.
  std::filesystem::create_directories(s.dir.sub("repo/docs/library/b-locked"));
  ASSERT_EQ(::chmod(s.dir.sub("repo/docs/library/m/locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod(s.dir.sub("repo/docs/library/b-locked").c_str(), 0), 0);

  // Permission bits bind only an unprivileged user: as root, the walk runs
  // in a child that drops to "nobody", with the rest of the fixture open to it.
  std::function<std::string()> walk = [&] { return walkAndSeed(s); };
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no unprivileged user to run as";
    // Opens the fixture root so the unprivileged user can traverse it.
    ASSERT_EQ(::chmod(s.dir.path().c_str(), 0755), 0);
    std::filesystem::create_directories(s.store.DataDir);
    // Hands the data directory to that user so seeding can write below it.
    ASSERT_EQ(::chown(s.store.DataDir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    walk = [&, uid, gid] {
      // The order is groups, then group id, then user id: once setuid drops root, the process can
      // no longer change its groups. Exit code 3 surfaces as "<child failed>".
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
      return walkAndSeed(s);
    };
  }
  // The walk output is sorted by path and skips both locked folders. Four documents are seeded,
  // and hidden.md is not among them.
  EXPECT_EQ(inChild(walk), "a/one.md\nm/n/two.md\ntop.md\nz/three.md\nseeded 4");
  EXPECT_EQ(s.markerIds(), (std::vector<std::string>{"one", "three", "top", "two"}));
}

TEST(Seed, DeepTreeDoesNotRunIntoTheDescriptorLimit) {
  Seeding s;
  std::string rel = "docs/library";
  std::string want;
  // Builds forty nested folders, d0 to d39, each with its own document; together with zz.md that
  // makes 41 files.
  for (int depth = 0; depth < 40; ++depth) {
    rel += "/d" + std::to_string(depth);
    s.ship(rel + "/doc.md", shipped("doc" + std::to_string(depth)));
  }
  s.ship("docs/library/zz.md", shipped("zz"));
  std::string out = inChild([&] {
    // Leave only a few descriptor numbers free below the limit.
    std::set<int> open;
    // Collects the descriptor numbers currently open in the child, as listed in /proc/self/fd.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      open.insert(std::atoi(e.path().filename().c_str()));
    int limit = 0;
    // limit advances until six numbers not seen open have been passed, ending one above the sixth.
    // A walk holding one descriptor per level of the 40-deep tree would run past it.
    for (int free = 0; free < 6; ++limit)
      if (!open.contains(limit)) ++free;
    struct rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    // The limit is lowered only in the child, so the test process keeps its own; failure exits
    // with 3.
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(3);
    std::vector<std::string> paths = walkMarkdownFiles(s.dir.sub("repo/docs/library"));
    // The deepest file must be among the results, which shows the walk did not stop early.
    bool deepest = std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with("/d39/doc.md"); });
    return std::to_string(paths.size()) + (deepest ? " with the deepest" : "");
  });
  EXPECT_EQ(out, "41 with the deepest");
}

}  // namespace
}  // namespace doclib
