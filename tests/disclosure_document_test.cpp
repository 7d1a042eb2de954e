// L2 and L3 through the real binary: outline, manifest and budgeted reads,
// their hrefs, cursors, continuations and errors.
#include <filesystem>

#include "base/files.h"
#include "base/utf8.h"
#include "disclosure_support.h"

namespace {

using harness::Sandbox;
using namespace disclosuretest;

// The headings at levels 1, 2, 3 and 2 give four sections: guide, setup, details and use. The body
// is 88 bytes in all. "use" is the last 16 bytes, which is why the cursor tests treat b_16 as its
// end.
const char kGuideBody[] =
    "# Guide\n"
    "\n"
    "Intro line.\n"
    "\n"
    "## Setup\n"
    "\n"
    "Install the tools.\n"
    "\n"
    "### Details\n"
    "\n"
    "More.\n"
    "\n"
    "## Use\n"
    "\n"
    "Run it.\n";

const char kGuideMeta[] =
    "title: The guide\n"
    "summary: A guide.\n"
    "guide:\n"
    "  when_to_use: Always.\n"
    "  relations:\n"
    "    - type: requires\n"
    "      target_id: other.doc\n"
    "    - target_id: missing.doc\n";

// other.doc has empty metadata and no headings, which makes it the flat case: no sections and no
// section ids to offer.
struct DocSandbox : Sandbox {
  DocSandbox() {
    addDocument(*this, "guide.doc", kGuideMeta, kGuideBody);
    addDocument(*this, "other.doc", "", "No headings here, just text.\n");
  }
};

// The document's own start_byte and byte_size cut the expected bytes from the body, so offsets are
// checked against the source text. std::string_view::substr throws if start_byte lies past the
// end.
std::string byteSlice(std::string_view body, const json::Value& section) {
  return std::string(body.substr(num(section, "start_byte"), num(section, "byte_size")));
}

TEST(Outline, SectionsCountsFilesAndLinks) {
  DocSandbox sb;
  harness::RunResult raw = sb.run({"doc", "outline", "guide.doc"});
  ASSERT_EQ(raw.code, 0) << raw.out;
  // Sections are records in declared order, with the read command last.
  EXPECT_NE(raw.out.find("      \"token_estimate\": 13,\n      \"content_href\": "
                         "\"/api/doc-library/resources/guide.doc/content?section=setup\",\n      \"cli_cmd\": "
                         "\"kelpcli doc read guide.doc --section setup\"\n    },"),
            std::string::npos)
      << raw.out;
  json::Value o = raw.json();
  EXPECT_EQ(str(o, "level"), "L2");
  EXPECT_EQ(str(o, "id"), "guide.doc");
  // total_bytes counts the Markdown body only, not the front matter stored with it.
  EXPECT_EQ(num(o, "total_bytes"), static_cast<int64_t>(std::string_view(kGuideBody).size()));
  // Tokens are bytes divided by 4, rounded up: (88 + 3) / 4 = 22.
  EXPECT_EQ(num(o, "token_estimate"), (num(o, "total_bytes") + 3) / 4);
  EXPECT_EQ(num(o, "section_count"), 4);
  EXPECT_EQ(ids(arr(o, "sections"), "section_id"), (std::vector<std::string>{"guide", "setup", "details", "use"}));
  const json::Value& setup = arr(o, "sections")[1];
  // A level-2 section runs to the next heading of its level or higher, so setup includes the
  // nested Details and stops at "## Use".
  EXPECT_EQ(byteSlice(kGuideBody, setup), "## Setup\n\nInstall the tools.\n\n### Details\n\nMore.\n\n");
  // Only the first 16 characters are compared: the opening quote plus the 15 characters of
  // "doc_guide.doc_1".
  EXPECT_EQ(str(o, "etag").substr(0, 16), "\"doc_guide.doc_1");
  EXPECT_EQ(str(at(o, {"guide"}), "when_to_use"), "Always.");
  EXPECT_TRUE(at(o, {"targeting"}).get("personas"));
  ASSERT_EQ(arr(o, "files").size(), 1u);
  // The stored file is front matter, holding doc_id, version and the metadata, followed by the
  // body. The digest and size cover the whole file, not just the body.
  const std::string file = "---\ndoc_id: guide.doc\nversion: 1.0.0\n" + std::string(kGuideMeta) + "---\n" + kGuideBody;
  EXPECT_EQ(json::writeCompact(arr(o, "files")[0]),
            R"({"digest":"sha256:)" + files::sha256Hex(file) + R"(","media_type":"text/markdown","rel_path":"guide.doc.md","size":)" +
                std::to_string(file.size()) + "}");
  EXPECT_EQ(json::writeCompact(at(o, {"nav"})),
            R"({"manifest":"/api/doc-library/resources/guide.doc/manifest","related":[)"
            R"({"href":"/api/doc-library/resources/other.doc/outline","id":"other.doc","type":"requires"},)"
            R"({"href":"/api/doc-library/resources/missing.doc/outline","id":"missing.doc","type":"see_also"}],)"
            R"("self":"/api/doc-library/resources/guide.doc/outline","up":"/api/doc-library/index-map"})");

  // The id's surrounding space and tab are trimmed before lookup. The 29 bytes give (29 + 3) / 4 =
  // 8 tokens.
  json::Value flat = runDoc(sb, {"outline", " other.doc\t"});
  EXPECT_TRUE(arr(flat, "sections").empty());
  EXPECT_EQ(num(flat, "section_count"), 0);
  EXPECT_EQ(num(flat, "total_bytes"), 29);
  EXPECT_EQ(num(flat, "token_estimate"), 8);
}

TEST(OutlineAndManifest, MissingDocumentsAndBlobs) {
  DocSandbox sb;
  // Trimming does not rescue " nope ". Path-like ids and the empty id all fail the same way, and
  // the message and details echo the id untrimmed, exactly as given.
  for (const char* id : {" nope ", "../guide.doc", "a/b", ".hidden", ""}) {
    for (const char* view : {"outline", "manifest"}) {
      harness::RunResult r = sb.run({"doc", view, id});
      EXPECT_EQ(r.code, 1) << view << " " << id;
      json::Value e = r.json();
      EXPECT_EQ(str(e, "error_code"), "document_not_found");
      EXPECT_EQ(str(e, "error"), "Document '" + std::string(id) + "' was not found in the local document library.");
      EXPECT_EQ(str(at(e, {"details"}), "doc_id"), id);
      EXPECT_EQ(str(at(e, {"action_hint"}), "type"), "lookup_index_map");
      EXPECT_EQ(num(e, "status"), 404);
    }
  }
  // Without its blob the outline cannot be built, but the manifest answers.
  json::Value before = runDoc(sb, {"manifest", "guide.doc"});
  // The substr(7) removes the "sha256:" prefix, leaving the hex name the blob is stored under.
  const std::string hex = str(arr(at(before, {"manifest"}), "files")[0], "digest").substr(7);
  // The outline needs the blob's bytes to find sections, while the manifest answers from its
  // stored record alone.
  std::filesystem::remove(sb.dataDir() + "/doc-library/blobs/sha256/" + hex);
  EXPECT_EQ(str(runDoc(sb, {"outline", "guide.doc"}), "error_code"), "document_not_found");
  json::Value after = runDoc(sb, {"manifest", "guide.doc"});
  EXPECT_TRUE(after.isTrue("ok"));
}

TEST(Manifest, StoredRecordAndLinks) {
  DocSandbox sb;
  harness::RunResult r = sb.run({"doc", "manifest", "guide.doc"});
  ASSERT_EQ(r.code, 0);
  const std::string stored = harness::readFile(sb.dataDir() + "/doc-library/manifests/guide.doc.json");
  // The record prints exactly as stored, two levels deeper.
  std::string indented;
  // Two spaces follow every newline except a final one, which matches a record nested two levels
  // inside the answer.
  for (size_t i = 0; i < stored.size(); ++i) {
    indented += stored[i];
    if (stored[i] == '\n' && i + 1 < stored.size()) indented += "  ";
  }
  // This drops the stored file's trailing newline, because in the answer the record is followed by
  // a comma instead.
  indented.pop_back();
  EXPECT_NE(r.out.find("\"manifest\": " + indented + ",\n  \"nav\""), std::string::npos) << r.out;
  EXPECT_EQ(json::writeCompact(at(r.json(), {"nav"})),
            R"({"outline":"/api/doc-library/resources/guide.doc/outline","self":"/api/doc-library/resources/guide.doc/manifest","up":"/api/doc-library/index-map"})");
}

TEST(Read, WholeFileSectionsAndCursors) {
  DocSandbox sb;
  const auto bodyLen = static_cast<int64_t>(std::string_view(kGuideBody).size());
  json::Value whole = runDoc(sb, {"read", "guide.doc"});
  EXPECT_EQ(str(whole, "level"), "L3");
  EXPECT_EQ(str(whole, "content"), kGuideBody);
  EXPECT_TRUE(whole.get("section")->isNull());
  EXPECT_TRUE(whole.get("section_title")->isNull());
  EXPECT_EQ(str(whole, "file"), "guide.doc.md");
  EXPECT_EQ(str(whole, "resource_id"), "guide.doc");
  // Without --max-bytes the budget is 16384. The 88-byte body fits, so nothing is truncated and no
  // continuation appears.
  EXPECT_EQ(json::writeCompact(at(whole, {"budget"})),
            R"({"max_bytes":16384,"returned_bytes":)" + std::to_string(bodyLen) + R"(,"total_bytes":)" +
                std::to_string(bodyLen) + R"(,"truncated":false})");
  EXPECT_EQ(whole.get("continuation"), nullptr);
  EXPECT_EQ(str(at(whole, {"nav"}), "self"), "/api/doc-library/resources/guide.doc/content");
  EXPECT_EQ(str(at(whole, {"nav"}), "up"), "/api/doc-library/resources/guide.doc/outline");
  // Both relations appear, including the one whose target is not stored.
  EXPECT_EQ(arr(at(whole, {"nav"}), "related").size(), 2u);

  // Another letter case finds the section; the answer names the stored id.
  json::Value setup = runDoc(sb, {"read", "guide.doc", "--section", " SeTuP ", "--cursor", "b_0"});
  EXPECT_EQ(str(setup, "section"), "setup");
  EXPECT_EQ(str(setup, "section_title"), "Setup");
  EXPECT_EQ(str(setup, "content"), "## Setup\n\nInstall the tools.\n\n### Details\n\nMore.\n\n");
  EXPECT_EQ(str(at(setup, {"nav"}), "self"), "/api/doc-library/resources/guide.doc/content?section=setup");

  // A cursor at the end reads nothing; one past it is out of range.
  json::Value end = runDoc(sb, {"read", "guide.doc", "--section", "use", "--cursor", "b_16"});
  EXPECT_EQ(str(end, "content"), "");
  EXPECT_EQ(end.get("continuation"), nullptr);
  // The self link keeps both parameters of the request, listed as cursor before section.
  EXPECT_EQ(str(at(end, {"nav"}), "self"), "/api/doc-library/resources/guide.doc/content?cursor=b_16&section=use");
  harness::RunResult past = sb.run({"doc", "read", "guide.doc", "--section", "use", "--cursor", "b_17"});
  EXPECT_EQ(past.code, 1);
  // The exact text pins the key order and indentation of a cursor error. The details give the
  // target's 16 bytes, and the exit code is 1.
  EXPECT_EQ(past.out,
            "{\n  \"details\": {\n    \"total_bytes\": 16\n  },\n  \"error\": \"Byte cursor b_17 exceeds target "
            "length 16.\",\n  \"error_code\": \"cursor_out_of_range\",\n  \"ok\": false,\n  \"retryable\": false,\n"
            "  \"status\": 400\n}\n");

  // A budget of 1 is raised to 256. The 83 bytes from offset 5 fit, so the rest of the body comes
  // back in one answer.
  json::Value chunk = runDoc(sb, {"read", "guide.doc", "--max-bytes", "1", "--cursor", "b_5"});
  EXPECT_EQ(num(at(chunk, {"budget"}), "max_bytes"), 256);
  EXPECT_EQ(str(chunk, "content"), std::string_view(kGuideBody).substr(5));
  // The self link shows the raised budget of 256, not the requested 1.
  EXPECT_EQ(str(at(chunk, {"nav"}), "self"),
            "/api/doc-library/resources/guide.doc/content?cursor=b_5&max_bytes=256");
}

TEST(Read, Errors) {
  DocSandbox sb;
  // The cursor is examined before the document is looked up.
  harness::RunResult bad = sb.run({"doc", "read", "no such/doc", "--cursor", "abc"});
  EXPECT_EQ(bad.code, 1);
  // The action hint URL-encodes the raw id: the space becomes %20 and the slash %2F.
  EXPECT_EQ(bad.out,
            "{\n  \"action_hint\": {\n    \"href\": \"/api/doc-library/resources/no%20such%2Fdoc/outline\",\n"
            "    \"method\": \"GET\",\n    \"type\": \"inspect_outline\"\n  },\n  \"error\": \"Invalid content cursor "
            "'abc'. Expected b_<byte_offset>.\",\n  \"error_code\": \"invalid_cursor\",\n  \"ok\": false,\n"
            "  \"retryable\": false,\n  \"status\": 400\n}\n");

  json::Value missing = runDoc(sb, {"read", "nope"});
  EXPECT_EQ(str(missing, "error_code"), "document_not_found");

  // The message quotes the trimmed section id. available_sections lists every section in document
  // order.
  json::Value section = runDoc(sb, {"read", "guide.doc", "--section", " nothing "});
  EXPECT_EQ(str(section, "error_code"), "section_not_found");
  EXPECT_EQ(str(section, "error"), "Section 'nothing' was not found in document 'guide.doc'.");
  EXPECT_EQ(num(section, "status"), 404);
  EXPECT_EQ(json::writeCompact(at(section, {"details"})),
            R"({"available_sections":["guide","setup","details","use"],"doc_id":"guide.doc"})");
  EXPECT_EQ(str(at(section, {"action_hint"}), "href"), "/api/doc-library/resources/guide.doc/outline");
  json::Value none = runDoc(sb, {"read", "other.doc", "--section", "x"});
  EXPECT_EQ(json::writeCompact(at(none, {"details", "available_sections"})), "[]");

  // The file name match is case-sensitive, unlike section lookup, which found " SeTuP " above.
  json::Value file = runDoc(sb, {"read", "guide.doc", "--file", "Guide.doc.md"});
  EXPECT_EQ(str(file, "error_code"), "file_not_found");
  EXPECT_EQ(json::writeCompact(at(file, {"details", "available_files"})), R"(["guide.doc.md"])");
}

// A document given a second, plain-text file by editing its stored manifest.
TEST(Read, SecondFileIsReadAsIsAndEchoedUntrimmed) {
  DocSandbox sb;
  runDoc(sb, {"manifest", "guide.doc"});  // seeds
  // The file opens with a block that looks like front matter. As text/plain it must come back byte
  // for byte, with no block stripped.
  const std::string text = "---\nnot: front matter here\n---\nPlain text.\n";
  const std::string manifestPath = sb.dataDir() + "/doc-library/manifests/guide.doc.json";
  json::Value manifest = json::parse(harness::readFile(manifestPath)).value();
  // The new entry's size and digest are computed from the text. The blob is written under that
  // digest's hex, so the read can find it.
  manifest.asObject().find("files")->asArray().emplace_back(json::makeMap(
      {{"rel_path", "notes.txt"}, {"media_type", "text/plain"}, {"size", static_cast<int64_t>(text.size())},
       {"digest", "sha256:" + files::sha256Hex(text)}}));
  harness::writeFile(manifestPath, json::writeIndented(manifest));
  harness::writeFile(sb.dataDir() + "/doc-library/blobs/sha256/" + files::sha256Hex(text), text);

  // The padded name is trimmed for lookup, and the file field reports the trimmed name.
  json::Value r = runDoc(sb, {"read", "guide.doc", "--file", " notes.txt ", "--max-bytes", "300"});
  EXPECT_EQ(str(r, "file"), "notes.txt");
  EXPECT_EQ(str(r, "content"), text);
  // The self link keeps the name untrimmed, with each space written as '+'.
  EXPECT_EQ(str(at(r, {"nav"}), "self"),
            "/api/doc-library/resources/guide.doc/content?file=+notes.txt+&max_bytes=300");
}

// ---- Reading everything in chunks --------------------------------------

std::string varied(int seed) {
  // The pieces differ in byte length and include multi-byte characters, newlines, headings and a
  // tab, so chunk edges land in many kinds of places.
  const std::string pieces[] = {"word ", "é", "漢字", "\xF0\x9F\x98\x80", "\n", "## Part\n", "\xE2\x80\xA8", "\t"};
  std::string out = "Start\n";
  // Unsigned arithmetic wraps, so each seed gives a fixed, repeatable sequence, and different
  // seeds give different bodies.
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  for (int i = 0; i < 1500; ++i) {
    x = x * 1103515245u + 12345u;
    // Bits 16 and above pick one of the eight pieces, and the 1500 picks make a body long enough
    // to need several chunks.
    out += pieces[(x >> 16) % std::size(pieces)];
  }
  return out;
}

TEST(Read, ChunksJoinToTheBodyAtAnyBudget) {
  Sandbox sb;
  std::string longLine;
  while (longLine.size() < 9000) longLine += "ab€𝄞";
  std::string shortLines;
  // The body is 2000 two-byte lines, 4000 bytes in all.
  for (int i = 0; i < 2000; ++i) shortLines += "x\n";
  const std::map<std::string, std::string> bodies = {
      {"v.long-line", longLine}, {"v.short-lines", shortLines}, {"v.mixed-1", varied(1)}, {"v.mixed-2", varied(2)}};
  for (const auto& [id, body] : bodies) addDocument(sb, id, "", body);

  for (const auto& [id, body] : bodies) {
    for (const char* budget : {"256", "1000", "0"}) {
      std::vector<std::string> args = {"read", id, "--max-bytes", budget};
      std::string joined;
      for (int calls = 0;; ++calls) {
        // The 200-call cap turns a continuation that never ends into a failure instead of a hang.
        ASSERT_LT(calls, 200) << id;
        json::Value r = runDoc(sb, args);
        const std::string content = str(r, "content");
        const int64_t returned = num(at(r, {"budget"}), "returned_bytes");
        ASSERT_EQ(returned, static_cast<int64_t>(content.size()));
        // Each answer must return something, or following the cursors could loop without end.
        ASSERT_GT(returned, 0) << "every call progresses";
        ASSERT_TRUE(utf8::isValid(content));
        joined += content;
        ASSERT_EQ(body.compare(0, joined.size(), joined), 0) << id << " at " << joined.size();
        // Each chunk must end on a character boundary, so a multi-byte character is never split
        // across two reads.
        ASSERT_TRUE(utf8::isCharStart(body, joined.size()));
        EXPECT_EQ(num(at(r, {"budget"}), "total_bytes"), static_cast<int64_t>(body.size()));
        const json::Value* c = r.get("continuation");
        if (!c) break;
        // remaining_bytes and the next cursor b_<n> must both follow from the n bytes joined so
        // far.
        EXPECT_EQ(num(*c, "remaining_bytes"), static_cast<int64_t>(body.size() - joined.size()));
        EXPECT_EQ(str(at(*c, {"next"}), "cursor"), "b_" + std::to_string(joined.size()));
        EXPECT_EQ(ids(arr(*c, "further_options")), (std::vector<std::string>{"inspect_outline", "download_blobs"}));
        // The next call is built from the continuation's href, so the href itself must map back to
        // working CLI arguments.
        args = commandFor(str(at(*c, {"next"}), "href"));
      }
      EXPECT_EQ(joined, body) << id << " budget " << budget;
    }
  }

  // A section read in chunks joins to the section's bytes.
  json::Value outline = runDoc(sb, {"outline", "v.mixed-1"});
  ASSERT_GE(arr(outline, "sections").size(), 2u);
  const json::Value& section = arr(outline, "sections")[1];
  // The section's content_href becomes the first command, and the continuations must then stay
  // within that section's bytes.
  std::vector<std::string> args = commandFor(str(section, "content_href"));
  args.insert(args.end(), {"--max-bytes", "256"});
  std::string joined;
  while (true) {
    json::Value r = runDoc(sb, args);
    joined += str(r, "content");
    const json::Value* c = r.get("continuation");
    if (!c) break;
    args = commandFor(str(at(*c, {"next"}), "href"));
  }
  EXPECT_EQ(joined, byteSlice(bodies.at("v.mixed-1"), section));
}

}  // namespace
