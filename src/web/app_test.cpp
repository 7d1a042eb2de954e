/*
 * Tests the web App end to end through handle, using plain Request values of method, target, body,
 * content type and Fetch-Site. Each test builds a fresh App over a data directory in its own
 * mkdtemp folder, seeded from the source tree's library, with the fixed token "t0ken" so that
 * posts can carry it. The tests cover the headers on every answer, page contents, file downloads,
 * the guards on writes, import findings, search following writes, the shared write lock, and form
 * decoding.
 */
#include "web/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "base/files.h"
#include "doclib/store/store.h"

namespace web {
namespace {

// An app over a scratch data directory seeded from the shipped library.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "web_test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real directory name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Each test gets its own data directory under dir_, so writes in one test never reach another.
    app_ = std::make_unique<App>(Library(core::Library{"", dir_ + "/data", DACE_SOURCE_DIR}), "t0ken");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Body, content type and Fetch-Site are empty for a GET.
  Response get(std::string_view target) { return app_->handle({"GET", target, "", "", ""}); }
  Response post(std::string_view target, std::string_view body,
                std::string_view type = "application/x-www-form-urlencoded", std::string_view site = "") {
    return app_->handle({"POST", target, body, type, site});
  }
  // Returns the first header with that name, or an empty string when none is present.
  static std::string header(const Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return "";
  }

  std::string dir_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, EveryAnswerCarriesTheSecurityHeaders) {
  // The list mixes good pages with a 404 path, an unknown document and a malformed escape, to show
  // that the headers are present on error answers too.
  for (const char* target : {"/", "/docs", "/search?q=tokens", "/doc/common.ui-style-guide", "/manage",
                             "/manage/validate", "/static/app.css", "/static/app.js", "/nowhere", "/doc/no.such",
                             "/search?q=%zz"}) {
    Response r = get(target);
    EXPECT_NE(header(r, "Content-Security-Policy").find("script-src 'self';"), std::string::npos) << target;
    EXPECT_NE(header(r, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << target;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(header(r, "Referrer-Policy"), "no-referrer") << target;
    EXPECT_EQ(header(r, "X-Frame-Options"), "DENY") << target;
  }
  EXPECT_EQ(get("/nowhere").status, 404);
  EXPECT_EQ(get("/doc/no.such").status, 404);
  // %zz is a malformed escape, so the query fails parsing in handle before any routing.
  EXPECT_EQ(get("/search?q=%zz").status, 400);
  // DELETE is neither GET nor POST, which gives 405.
  EXPECT_EQ(app_->handle({"DELETE", "/", "", "", ""}).status, 405);
}

TEST_F(AppTest, PagesShowTheLibrary) {
  Response doc = get("/doc/common.ui-style-guide");
  ASSERT_EQ(doc.status, 200);
  EXPECT_NE(doc.body.find("<h2 id=\"colour-tokens\">"), std::string::npos);
  EXPECT_NE(doc.body.find("--section colour-tokens"), std::string::npos);
  EXPECT_NE(doc.body.find("sha256:"), std::string::npos);
  Response search = get("/search?q=colour+tokens");
  EXPECT_NE(search.body.find("/doc/common.ui-style-guide#colour-tokens"), std::string::npos);
  // The persona in the query must come back as the selected option of the overview's filter.
  Response overview = get("/?persona=kelp-arm");
  EXPECT_NE(overview.body.find("<svg"), std::string::npos);
  EXPECT_NE(overview.body.find("<option value=\"kelp-arm\" selected>"), std::string::npos);
}

TEST_F(AppTest, PackageFilesDownloadAsAttachments) {
  Response r = get("/doc/common.ui-style-guide/files/ui-style-guide.md");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Content-Type"), "application/octet-stream");
  // rfind with position 0 checks a prefix: the header must start with the attachment form and the
  // plain file name.
  EXPECT_EQ(header(r, "Content-Disposition").rfind("attachment; filename=\"ui-style-guide.md\"", 0), 0u);
  EXPECT_TRUE(r.body.starts_with("---\n"));
  // A name that is not in the package gives 404 through the library's error.
  EXPECT_EQ(get("/doc/common.ui-style-guide/files/other.md").status, 404);
}

TEST_F(AppTest, WritesNeedTheTokenAndAForm) {
  const std::string body = "doc_id=common.agent-workflow&token=";
  // The content type is checked before the token, so even the right token gets 415 with JSON.
  EXPECT_EQ(post("/manage/remove", body + "t0ken", "application/json").status, 415);
  // Each refusal below gets 403: a missing token, a one-character change, an extra trailing
  // character, and a cross-site or same-site Fetch-Site.
  EXPECT_EQ(post("/manage/remove", "doc_id=common.agent-workflow").status, 403);
  EXPECT_EQ(post("/manage/remove", body + "t0kem").status, 403);
  EXPECT_EQ(post("/manage/remove", body + "t0ken0").status, 403);
  EXPECT_EQ(post("/manage/remove", body + "t0ken", "application/x-www-form-urlencoded", "cross-site").status, 403);
  EXPECT_EQ(post("/manage/remove", body + "t0ken", "application/x-www-form-urlencoded", "same-site").status, 403);
  // Proves that none of the refused posts removed the document.
  EXPECT_EQ(get("/doc/common.agent-workflow").status, 200) << "refused writes changed nothing";

  // Only an exact "same-origin" together with the right token and a form type is accepted.
  Response removed = post("/manage/remove", body + "t0ken", "application/x-www-form-urlencoded", "same-origin");
  EXPECT_EQ(removed.status, 200);
  EXPECT_NE(removed.body.find("is no longer in the library"), std::string::npos);
  EXPECT_EQ(get("/doc/common.agent-workflow").status, 404);
}

TEST_F(AppTest, ImportShowsEveryFindingOfARefusal) {
  std::string bad = dir_ + "/bad.md";
  ASSERT_TRUE(files::atomicWriteFile(bad, "---\nid: not valid\ntitle: x\n---\n# X\n"));
  // The front matter breaks several rules at once, and each finding code must appear as element
  // text, matched here as ">code<".
  Response r = post("/manage/import", "token=t0ken&path=" + bad);
  EXPECT_EQ(r.status, 200);
  for (const char* code : {"invalid_doc_id", "invalid_version", "missing_summary"})
    EXPECT_NE(r.body.find(std::string(">") + code + "<"), std::string::npos) << code;

  // A tree: a page holding a secret refuses the whole tree, and the page
  // says which and why; with the rest imported, the good page is stored.
  std::filesystem::create_directories(dir_ + "/tree/a");
  ASSERT_TRUE(files::atomicWriteFile(dir_ + "/tree/a/good.md", "# Good\n\nFine words.\n"));
  // Only this page holds the key text the security check refuses, and the test expects
  // security_check_failed for it.
  ASSERT_TRUE(files::atomicWriteFile(dir_ + "/tree/bad.md",
                                     "# Bad\n\nkey AKIA" + std::string("IOSFODNN7EXAMPLE") + "\n"));
  const std::string tree = "token=t0ken&mode=tree&prefix=web.tree&path=" + dir_ + "/tree";
  Response refused = post("/manage/import", tree);
  // Without skip_refused the import only previews: one page would be added, one is refused, and
  // nothing is stored, as the 404 below shows.
  EXPECT_NE(refused.body.find("Would be added: 1,"), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find("refused: 1."), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find("security_check_failed"), std::string::npos) << refused.body;
  EXPECT_EQ(get("/doc/web.tree.a.good").status, 404);
  // skip_refused=1 imports the good page and leaves the refused one out.
  Response rest = post("/manage/import", tree + "&skip_refused=1");
  EXPECT_NE(rest.body.find("Added: 1,"), std::string::npos) << rest.body;
  EXPECT_EQ(get("/doc/web.tree.a.good").status, 200);
}

// The page's writes are the core's: the search index follows an import and
// a removal at once.
TEST_F(AppTest, PageWritesBringSearchAlong) {
  std::string doc = dir_ + "/heron.md";
  ASSERT_TRUE(files::atomicWriteFile(doc, "---\nid: web.heron\nversion: 1.0.0\ntitle: Heron\nsummary: Birds.\n"
                                          "targeting:\n  personas: [kelp-arm]\n---\n# Heron\n\n## Wading\n\n"
                                          "Grey herons wade in shallow water.\n"));
  // The expected hit links to the document's "wading" section anchor.
  const std::string hit = "/doc/web.heron#wading";
  // Before the import the search must not find the document.
  ASSERT_EQ(get("/search?q=herons+wade").body.find(hit), std::string::npos);
  Response imported = post("/manage/import", "token=t0ken&path=" + doc);
  ASSERT_NE(imported.body.find("Imported "), std::string::npos) << imported.body;
  // Found right after the import, with no reindex step in between.
  EXPECT_NE(get("/search?q=herons+wade").body.find(hit), std::string::npos);

  Response removed = post("/manage/remove", "token=t0ken&doc_id=web.heron");
  ASSERT_NE(removed.body.find("is no longer in the library"), std::string::npos);
  EXPECT_EQ(get("/search?q=herons+wade").body.find(hit), std::string::npos);
  // A second removal of the same id is refused with document_not_found.
  Response again = post("/manage/remove", "token=t0ken&doc_id=web.heron");
  EXPECT_NE(again.body.find("Not removed"), std::string::npos);
  EXPECT_NE(again.body.find("document_not_found"), std::string::npos) << again.body;
}

// Given the service's write lock, a page write waits while another writer
// holds it.
TEST_F(AppTest, PageWritesTakeTheGivenLock) {
  std::mutex writes;
  // This App shares the test's mutex instead of its own lock.
  App app(Library(core::Library{"", dir_ + "/data", DACE_SOURCE_DIR}), "t0ken", &writes);
  std::unique_lock held(writes);
  auto pending = std::async(std::launch::async, [&app] {
    return app.handle({"POST", "/manage/remove", "token=t0ken&doc_id=common.agent-workflow",
                       "application/x-www-form-urlencoded", ""});
  });
  // Still pending after 200 ms, so the post is blocked on the held lock.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held.unlock();
  // Once the lock is released, the write completes and removes the document.
  EXPECT_NE(pending.get().body.find("is no longer in the library"), std::string::npos);
}

TEST(Form, Decoding) {
  // A repeated key keeps the last value, '+' decodes to a space, and a key without '=' maps to an
  // empty string.
  auto form = parseForm("a=1&b=x+y&c=%41%2F&d&a=2");
  ASSERT_TRUE(form);
  EXPECT_EQ((*form)["a"], "2");
  EXPECT_EQ((*form)["b"], "x y");
  EXPECT_EQ((*form)["c"], "A/");
  EXPECT_EQ((*form)["d"], "");
  // One bad escape fails the whole form.
  EXPECT_FALSE(parseForm("a=%zz"));
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abc", "abd"));
  // A shared prefix is not enough: different lengths compare unequal.
  EXPECT_FALSE(sameSecret("abc", "abcd"));
}

}  // namespace
}  // namespace web
