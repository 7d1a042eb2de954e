/*
 * Checks the JSON decoding of the two intake requests. A full body decodes member by member, and
 * null or absent members stay at their defaults. A wrong type anywhere is refused with a non-empty
 * message, including a non-object body and a bad item of the files list.
 */
#include "doclib/intake/requests.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

// .value() throws on text that is not JSON, so every case in these tests must be well-formed JSON.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(ImportRequest, Decodes) {
  // dir_path is null and unknown is not a known member; neither may cause an error. markdown is
  // the empty string on purpose.
  auto req = importOptionsFromJson(parsed(R"({"file_path": "a.md", "dir_path": null, "markdown": "",
      "metadata": {"title": "T"}, "files": [{"rel_path": "x", "content": "y"}, null],
      "overwrite": true, "dry_run": false, "chunk_threshold_bytes": 1024, "unknown": [1]})"));
  ASSERT_TRUE(req) << req.error();
  EXPECT_EQ(req->file_path, "a.md");
  EXPECT_EQ(req->dir_path, "");
  // An empty markdown string is still present, unlike null or absent.
  EXPECT_EQ(req->markdown, std::optional<std::string>(""));
  ASSERT_TRUE(req->metadata);
  EXPECT_EQ(req->metadata->find("title")->asString(), "T");
  ASSERT_EQ(req->files.size(), 2u);
  EXPECT_EQ(req->files[0].content, "y");
  // The null list item still yields an entry, whose members stay empty.
  EXPECT_EQ(req->files[1].rel_path, "");
  EXPECT_TRUE(req->overwrite);
  EXPECT_EQ(req->chunk_threshold_bytes, 1024);
  // Absent and null leave markdown absent: only a text is an inline document.
  EXPECT_FALSE(importOptionsFromJson(parsed(R"({"markdown": null})"))->markdown);
  EXPECT_FALSE(importOptionsFromJson(parsed("{}"))->markdown);
}

TEST(ImportRequest, WrongTypesAreErrors) {
  for (std::string text : {"[]", "\"x\"", "null", R"({"file_path": 1})", R"({"markdown": {}})",
                           R"({"metadata": []})", R"({"files": {}})", R"({"files": [1]})",
                           R"({"files": [{"content": 1}]})", R"({"overwrite": "yes"})", R"({"dry_run": 0})",
                           R"({"chunk_threshold_bytes": 0.5})", R"({"chunk_threshold_bytes": "5"})"}) {
    auto req = importOptionsFromJson(parsed(text));
    EXPECT_FALSE(req) << text;
    // error() is read only on failure, because reading it on a value is not allowed.
    if (!req) {
      EXPECT_FALSE(req.error().empty());
    }
  }
}

TEST(SaveDownloadRequest, DecodesAndRefusesWrongTypes) {
  auto req = saveDownloadInputFromJson(parsed(R"({"doc_id": "a", "id": "b", "version": "1.0.0", "markdown": "# M",
      "sha256": "s", "rel_path": "r", "doc": {"k": 1}, "server_url": "u", "dry_run": true,
      "chunk_threshold_bytes": 7})"));
  ASSERT_TRUE(req) << req.error();
  EXPECT_EQ(req->doc_id, "a");
  EXPECT_EQ(req->id, "b");
  EXPECT_EQ(req->markdown, "# M");
  EXPECT_EQ(req->server_url, "u");
  EXPECT_TRUE(req->doc.has_value());
  EXPECT_TRUE(req->dry_run);
  EXPECT_EQ(req->chunk_threshold_bytes, 7);
  for (std::string text : {"[]", R"({"doc_id": 5})", R"({"doc": "x"})", R"({"dry_run": "true"})",
                           R"({"markdown": ["a"]})"}) {
    EXPECT_FALSE(saveDownloadInputFromJson(parsed(text))) << text;
  }
}

}  // namespace
}  // namespace doclib
