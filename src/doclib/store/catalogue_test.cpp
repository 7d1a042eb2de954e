/*
 * Tests the catalogue's view of the manifests directory by building a fresh store in a scratch
 * directory, writing blobs and manifest files as a user or another program would, and checking
 * what listings, lookups, the shared table, the rebuilt index and the text lookups return. Tests
 * of the in-memory memo turn it on with setManifestMemo and off again at their end, because the
 * setting belongs to no store. They sleep past a second so that files count as settled. They also
 * rewrite files in place with their times put back, so that only the change time shows the edit.
 */
#include "doclib/store/catalogue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "base/files.h"
#include "doclib/frontmatter/yaml.h"
#include "doclib/store/catalogue_index.h"
#include "doclib/store/store_test_util.h"

namespace doclib {
namespace {

using testing::ScratchDir;

// A store without a repository root, so nothing is seeded into it.
struct Library {
  ScratchDir dir;
  // Declared after dir, so the scratch directory exists before the store is built and is removed
  // only after it.
  Store store{dir.sub("data"), ""};

  // Stores files (the first is the primary) and writes the manifest as ID.json.
  LocalDocManifest put(const std::string& id, const std::vector<std::pair<std::string, std::string>>& fileTexts,
                       const std::string& mediaType = "text/markdown", int64_t threshold = kDefaultChunkThreshold) {
    std::vector<DocFileEntry> entries;
    for (const auto& [name, text] : fileTexts) {
      // The first file, the primary, is always stored as text/markdown, and mediaType applies only
      // to later files: put("d", ..., "text/plain") makes only notes.txt plain text. A threshold
      // of 16 splits a 64-byte primary into four chunks.
      auto e = storeFileAsBlobs(store, name, text, entries.empty() ? "text/markdown" : mediaType, threshold);
      // ASSERT_* can only be used in a function returning void, so a failure here is recorded and
      // the helper goes on.
      EXPECT_TRUE(e.has_value());
      entries.push_back(*e);
    }
    json::Object metadata = json::makeMap({{"id", id}});
    // The source "imported" is what an index entry later shows in its source field.
    LocalDocManifest m =
        buildNormalizedManifest(metadata, fileTexts.front().second, entries, "imported", {}).manifest;
    // Lookups go by this file name, not by the doc_id inside the manifest.
    writeManifest(id + ".json", m);
    return m;
  }

  void writeManifest(const std::string& name, const LocalDocManifest& m) {
    // An ASSERT in a helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(files::atomicWriteFile(store.ManifestsDir() + "/" + name, encodeManifestFile(m).value()));
  }
  void writeRaw(const std::string& name, std::string_view text) {
    ASSERT_TRUE(files::atomicWriteFile(store.ManifestsDir() + "/" + name, text));
  }
  // Parses the file that rebuildLocalIndex writes; call it only after a rebuild.
  json::Value index() const { return json::parse(*files::readFile(store.IndexPath())).value(); }
};

// Every document put from kDoc gets the same title, which is why the memo test expects d to carry
// a's title.
const char kDoc[] = "---\nid: d\n---\n# Title\n\nBody.\n";

TEST(Catalogue, EmptyLibrary) {
  Library lib;
  EXPECT_TRUE(LoadAllLibraryManifests(lib.store).empty());
  rebuildLocalIndex(lib.store);
  json::Value index = lib.index();
  EXPECT_EQ(json::writeCompact(*index.get("documents")), "[]");
  EXPECT_EQ(index.getString("schema_version"), "kelp.doc-library-index.v1");
  std::string file = *files::readFile(lib.store.IndexPath());
  // The index is written with two-space indentation and "documents" ahead of "schema_version",
  // even when the list is empty.
  EXPECT_TRUE(file.starts_with("{\n  \"documents\": [],\n  \"schema_version\"")) << file;
  // The last value is a string ending in Z, like the clock's UTC stamps, and the file ends with a
  // newline.
  EXPECT_TRUE(file.ends_with("Z\"\n}\n")) << file;
}

TEST(Catalogue, ListingsSkipInvalidFilesAndLaterNamesWin) {
  Library lib;
  LocalDocManifest z = lib.put("z", {{"z.md", kDoc}});
  LocalDocManifest a = z;
  a.title = "from a.json";
  lib.writeManifest("a.json", a);
  LocalDocManifest b = z;
  b.title = "from b.json";
  lib.writeManifest("b.json", b);
  LocalDocManifest noFiles = z;
  noFiles.doc_id = "nofiles";
  noFiles.files.clear();
  lib.writeManifest("nofiles.json", noFiles);
  LocalDocManifest noId = z;
  noId.doc_id.clear();
  lib.writeManifest("noid.json", noId);
  lib.writeRaw("broken.json", "{not json");
  lib.writeRaw("readme.txt", encodeManifestFile(z).value());
  lib.writeRaw("Upper.JSON", encodeManifestFile(z).value());
  std::filesystem::create_directories(lib.store.ManifestsDir() + "/dir.json");

  // Only doc_id z survives: nofiles, noid and broken are invalid; readme.txt and Upper.JSON miss
  // the case-sensitive ".json" ending; dir.json is a directory.
  auto all = LoadAllLibraryManifests(lib.store);
  ASSERT_EQ(all.size(), 1u);
  // a.json, b.json and z.json all carry z; z.json sorts last.
  EXPECT_EQ(all.at("z").title, z.title);
  // An empty z.json is not a valid manifest, so b.json becomes the latest name carrying z.
  lib.writeRaw("z.json", "");
  EXPECT_EQ(LoadAllLibraryManifests(lib.store).at("z").title, "from b.json");
  // nofiles.json exists but holds no files, so it counts as no manifest.
  EXPECT_FALSE(GetLibraryManifest(lib.store, "nofiles").has_value());
  EXPECT_FALSE(GetLibraryManifest(lib.store, "noid").has_value());

  rebuildLocalIndex(lib.store);
  json::Value docs = *lib.index().get("documents");
  ASSERT_EQ(docs.asArray().size(), 2u);  // a.json and b.json
  // a.json's entry shows the manifest_digest copied from z although its title differs: the entry
  // takes the digest as written in the file, and it carries no title.
  EXPECT_EQ(json::writeCompact(docs.asArray()[0]),
            R"({"doc_id":"z","kind":"doc","manifest_digest":")" + z.manifest_digest +
                R"(","source":"imported","updated_at":")" + z.updated_at + R"(","version":"1.0.0"})");
}

// Rewrites a file in place (same inode) and puts its times back: only its
// change time shows the edit.
void rewriteKeepingTimes(const std::string& path, std::string_view text) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // O_TRUNC keeps the same inode, so the directory does not change.
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // futimens itself moves the change time, so only ctime differs from the stat taken before the
  // write.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

// A long-lived process keeps the decoded manifests in memory; every kind of
// change to the files still shows on the next listing.
TEST(Catalogue, ManifestsKeptInMemoryFollowEveryChange) {
  setManifestMemo(true);
  Library lib;
  LocalDocManifest a = lib.put("a", {{"a.md", kDoc}});
  LocalDocManifest b = lib.put("b", {{"b.md", kDoc}});
  LocalDocManifest c = lib.put("c", {{"c.md", kDoc}});
  // Files must be at least a second old when read to be kept; younger ones would be read again
  // every time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // only settled files are kept
  auto titles = [&] {
    std::string out;
    for (const auto& [id, m] : LoadAllLibraryManifests(lib.store)) out += id + "=" + m.title + " ";
    return out;
  };
  const std::string before = titles();
  // The second listing is answered from memory and must read the same.
  EXPECT_EQ(titles(), before);

  LocalDocManifest edited = b;
  // A title of the same length keeps the encoded file the same size, so with its times put back
  // only the change time differs.
  edited.title = std::string(b.title.size(), 'X');
  rewriteKeepingTimes(lib.store.ManifestsDir() + "/b.json", encodeManifestFile(edited).value());
  std::string now = titles();
  EXPECT_NE(now.find("b=" + edited.title + " "), std::string::npos) << now;

  rewriteKeepingTimes(lib.store.ManifestsDir() + "/c.json", "{not json");
  std::filesystem::remove(lib.store.ManifestsDir() + "/a.json");
  lib.put("d", {{"d.md", kDoc}});
  // a is gone, c is invalid and so left out, and d joins with kDoc's title.
  EXPECT_EQ(titles(), "b=" + edited.title + " d=" + a.title + " ");
  // Forgets the kept manifests so that later tests start with the memo off.
  setManifestMemo(false);
}

// The table handed out by pointer is patched from the files that changed;
// after every kind of change it holds what reading every file gives, and a
// table already handed out never changes under its holder.
TEST(Catalogue, SharedTableFollowsEveryChangeAndNeverChangesUnderItsHolder) {
  setManifestMemo(true);
  Library lib;
  LocalDocManifest a = lib.put("a", {{"a.md", kDoc}});
  LocalDocManifest b = lib.put("b", {{"b.md", kDoc}});
  LocalDocManifest c = lib.put("c", {{"c.md", kDoc}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // settled files are trusted by identity
  auto text = [](const std::map<std::string, LocalDocManifest>& table) {
    std::string out;
    for (const auto& [id, m] : table) out += id + "=" + encodeManifestFile(m).value() + "\n";
    return out;
  };
  LibrarySnapshot::SharedTable first = LoadSharedLibraryManifests(lib.store);
  const std::string firstText = text(*first);
  // With no file changed, the very same table object is handed out again.
  EXPECT_EQ(LoadSharedLibraryManifests(lib.store).get(), first.get()) << "the same files, the same table";

  const std::string dir = lib.store.ManifestsDir();
  // m is taken by value, so each call changes only its own copy of the manifest.
  auto claiming = [&](LocalDocManifest m, const std::string& id, const std::string& title) {
    m.doc_id = id;
    m.title = title;
    return m;
  };
  // The changes run in order, each on the state the previous one left: a, d and x end up gone, c
  // ends up valid again, and the id d becomes f in e.json.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"edited in place", [&] { rewriteKeepingTimes(dir + "/b.json", encodeManifestFile(claiming(b, "b", "Bee")).value()); }},
      {"made invalid", [&] { rewriteKeepingTimes(dir + "/c.json", "{not json"); }},
      {"removed", [&] { std::filesystem::remove(dir + "/a.json"); }},
      {"added", [&] { lib.put("d", {{"d.md", kDoc}}); }},
      {"a later name claims an id", [&] { lib.writeManifest("x.json", claiming(b, "b", "from x")); }},
      {"the later name gone", [&] { std::filesystem::remove(dir + "/x.json"); }},
      {"an id moves to another file", [&] {
         // e.json sorts before d.json, so the id d is dropped from d.json only after e.json
         // already claims it.
         lib.writeManifest("e.json", claiming(a, "d", "moved"));
         std::filesystem::remove(dir + "/d.json");
       }},
      {"an id changes in place", [&] { rewriteKeepingTimes(dir + "/e.json", encodeManifestFile(claiming(a, "f", "renamed")).value()); }},
      {"invalid made valid", [&] { lib.writeManifest("c.json", c); }},
  };
  // What views drew from each document, kept beside the table, must follow
  // it too: a document's item is made again when, and only when, its
  // manifest changed.
  auto titleItem = [](const LocalDocManifest& m) { return json::makeMap({{"title", m.title}}); };
  // Builds items from a fresh snapshot each time, so that items kept from earlier tables must
  // still match the manifests now on disk.
  auto keptTitles = [&] {
    LibrarySnapshot snapshot(lib.store);
    LibrarySnapshot::SharedTable table = snapshot.table();
    std::vector<const LocalDocManifest*> docs;
    for (const auto& [id, m] : *table) docs.push_back(&m);
    std::string out;
    // items() may be absent, and then there is nothing to compare.
    EXPECT_TRUE(snapshot.items());
    if (!snapshot.items()) return out;
    for (const DocumentItems::Item* item : snapshot.items()->items("titles", docs, titleItem))
      out += json::writeCompact(item->value) + "\n";
    return out;
  };
  auto freshTitles = [&] {
    std::string out;
    for (const auto& [id, m] : LoadAllLibraryManifests(lib.store)) out += json::writeCompact(titleItem(m)) + "\n";
    return out;
  };
  EXPECT_EQ(keptTitles(), freshTitles());
  for (const auto& [what, change] : changes) {
    change();
    // After each change, the patched shared table must equal a full read of every file.
    EXPECT_EQ(text(*LoadSharedLibraryManifests(lib.store)), text(LoadAllLibraryManifests(lib.store))) << what;
    EXPECT_EQ(keptTitles(), freshTitles()) << what;
  }
  EXPECT_EQ(text(*LoadSharedLibraryManifests(lib.store)), "b=" + encodeManifestFile(claiming(b, "b", "Bee")).value() +
                                                              "\nc=" + encodeManifestFile(c).value() + "\nf=" +
                                                              encodeManifestFile(claiming(a, "f", "renamed")).value() + "\n");
  // The first table, still held, keeps what it held before any change.
  EXPECT_EQ(text(*first), firstText);

  // A manifest saved again with the same content changes nothing, not even
  // a table someone holds.
  LibrarySnapshot::SharedTable held = LoadSharedLibraryManifests(lib.store);
  // The same bytes with the times put back: only the change time moves, so the file is read again
  // but decodes to an equal manifest.
  rewriteKeepingTimes(dir + "/c.json", *files::readFile(dir + "/c.json"));
  // An equal manifest keeps the table, so the holder's pointer is still the one handed out.
  EXPECT_EQ(LoadSharedLibraryManifests(lib.store).get(), held.get());
  EXPECT_EQ(keptTitles(), freshTitles());
  setManifestMemo(false);
}

// The index after our own write takes the written manifests' entries from
// the write, and must read exactly as a full rebuild does; a file that no
// longer shows the identity the write left is read instead.
TEST(Catalogue, TheIndexAfterOurWriteIsTheFullRebuilds) {
  Library lib;
  lib.put("a", {{"a.md", kDoc}});
  LocalDocManifest b = lib.put("b", {{"b.md", kDoc}});
  LocalDocManifest c = lib.put("c", {{"c.md", kDoc}});
  // A broken file must be skipped by the rebuild from our write just as it is by a full rebuild.
  lib.writeRaw("d.json", "{not json");
  rebuildLocalIndex(lib.store);
  const std::string full = json::writeCompact(*lib.index().get("documents"));

  const std::string dir = lib.store.ManifestsDir();
  std::map<std::string, WrittenManifest> written;
  // The identity taken right after the write is what lets the rebuild trust the entry instead of
  // reading the file.
  written["b.json"] = {regularFileIdentity(dir + "/b.json").value(), localIndexEntry(b)};
  written["c.json"] = {regularFileIdentity(dir + "/c.json").value(), localIndexEntry(c)};
  // Entries for b.json and c.json come from written, not from the files.
  rebuildLocalIndex(lib.store, written);
  EXPECT_EQ(json::writeCompact(*lib.index().get("documents")), full);

  // c.json replaced by another program after our write: the file counts.
  LocalDocManifest other = lib.put("c", {{"c.md", "---\nid: c\n---\n# Other\n\nChanged.\n"}});
  // Distinct digests are what let the next check tell which manifest the index used.
  ASSERT_NE(other.manifest_digest, c.manifest_digest);
  rebuildLocalIndex(lib.store, written);
  const std::string afterReplace = json::writeCompact(*lib.index().get("documents"));
  EXPECT_NE(afterReplace.find(other.manifest_digest), std::string::npos) << afterReplace;
  rebuildLocalIndex(lib.store);
  // A full rebuild must agree with the write-based one even after the replacement.
  EXPECT_EQ(afterReplace, json::writeCompact(*lib.index().get("documents")));
}

TEST(Catalogue, LookupTrimsAndChecksTheId) {
  Library lib;
  lib.put("abc", {{"abc.md", kDoc}});
  // Another file named like a bad id must never be opened.
  lib.writeRaw(".abc.json", *files::readFile(lib.store.ManifestsDir() + "/abc.json"));
  lib.writeRaw("-abc.json", *files::readFile(lib.store.ManifestsDir() + "/abc.json"));
  // Whitespace around the id is trimmed before lookup.
  ASSERT_TRUE(GetLibraryManifest(lib.store, "  abc\t").has_value());
  for (const char* bad : {"", " ", ".abc", "-abc", "a/b", "../manifests/abc"})
    EXPECT_FALSE(GetLibraryManifest(lib.store, bad).has_value()) << bad;
  // The file name decides, not the doc_id inside.
  lib.writeRaw("other.json", *files::readFile(lib.store.ManifestsDir() + "/abc.json"));
  // other.json is found by its name although it says doc_id abc.
  auto other = GetLibraryManifest(lib.store, "other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->doc_id, "abc");
}

TEST(Catalogue, DocumentAndFileTexts) {
  Library lib;
  const std::string notes = "---\nk: v\n---\nnotes\n";
  lib.put("d", {{"d.md", kDoc}, {"notes.txt", notes}}, "text/plain");
  lib.put("m", {{"m.md", kDoc}, {"extra.md", notes}}, "text/markdown");

  auto doc = GetLibraryDocument(lib.store, "d");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->PrimaryRaw, kDoc);
  // The body is the primary with its front matter removed.
  EXPECT_EQ(doc->PrimaryBody, "# Title\n\nBody.\n");

  // A blank path, after trimming, names the primary file.
  auto primary = GetLibraryDocumentFileText(lib.store, "d", "  ");
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->rel_path, "d.md");
  EXPECT_EQ(primary->body, "# Title\n\nBody.\n");

  auto plain = GetLibraryDocumentFileText(lib.store, "d", "notes.txt");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->text, notes);
  // A plain-text file keeps its front matter in its body.
  EXPECT_EQ(plain->body, notes);
  auto markdown = GetLibraryDocumentFileText(lib.store, "m", "extra.md");
  ASSERT_TRUE(markdown.has_value());
  // A markdown file that is not the primary still has its front matter removed.
  EXPECT_EQ(markdown->body, "notes\n");

  // File names match case-sensitively; the error lists the document's files in manifest order.
  auto wrongCase = GetLibraryDocumentFileText(lib.store, "d", "NOTES.txt");
  ASSERT_FALSE(wrongCase.has_value());
  EXPECT_EQ(json::writeCompact(json::Value(wrongCase.error().toJson())),
            R"({"ok":false,"status":404,"error_code":"file_not_found",)"
            R"("error":"File 'NOTES.txt' was not found in document 'd'.","retryable":false,)"
            R"("details":{"available_files":["d.md","notes.txt"],"doc_id":"d"},)"
            R"("action_hint":{"type":"inspect_outline","method":"GET","href":"/api/doc-library/resources/d/manifest"}})");

  auto missing = GetLibraryDocumentFileText(lib.store, "nope", "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(json::writeCompact(json::Value(missing.error().toJson())),
            R"({"ok":false,"status":404,"error_code":"document_not_found",)"
            R"("error":"Document 'nope' was not found in the local document library.","retryable":false,)"
            R"("details":{"doc_id":"nope"},)"
            R"("action_hint":{"type":"lookup_index_map","method":"GET","href":"/api/doc-library/index-map"}})");
  EXPECT_FALSE(GetLibraryDocument(lib.store, "nope").has_value());
}

TEST(Catalogue, ChunkedPrimaryIsReassembledAndVerified) {
  Library lib;
  const std::string text = "---\nid: c\n---\n# Chunked\n" + std::string(40, 'x');
  // The text is 24 bytes of front matter and heading plus 40 x's, 64 bytes in all, and a threshold
  // of 16 gives 4 chunks.
  LocalDocManifest m = lib.put("c", {{"c.md", text}}, "text/markdown", 16);
  ASSERT_EQ(m.files.front().chunks.size(), 4u);
  auto loaded = GetLibraryDocument(lib.store, "c");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->PrimaryRaw, text);

  // Intact chunks that do not add up to the recorded whole-file digest.
  LocalDocManifest wrongWhole = m;
  // Each chunk still matches its own digest; only the whole-file digest is wrong.
  wrongWhole.files.front().digest = "sha256:" + files::sha256Hex("something else");
  lib.writeManifest("c.json", wrongWhole);
  auto bad = GetLibraryDocumentFileText(lib.store, "c", "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().status, 500);
  EXPECT_EQ(bad.error().error_code, "blob_integrity_failed");
  EXPECT_EQ(bad.error().error, "Reassembled chunks for 'c' failed SHA-256 verification.");
  EXPECT_TRUE(bad.error().details.empty());
  // GetLibraryDocument also fails when the primary does not verify.
  EXPECT_FALSE(GetLibraryDocument(lib.store, "c").has_value());

  // A missing chunk blob is reported for that chunk.
  lib.writeManifest("c.json", m);
  const std::string& chunk = m.files.front().chunks[2].digest;
  // substr(7) drops the "sha256:" prefix, leaving the hex name the blob is stored under.
  std::filesystem::remove(lib.store.BlobsDir() + "/" + chunk.substr(7));
  auto gone = GetLibraryDocumentFileText(lib.store, "c", "c.md");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().error_code, "blob_not_found");
  EXPECT_EQ(gone.error().error, "Blob '" + chunk + "' was not found in the local document library.");
}

}  // namespace
}  // namespace doclib
