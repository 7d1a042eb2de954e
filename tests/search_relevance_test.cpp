// Relevance of doc search: questions worded the way an agent asks them, each
// with the section that answers it, over the shipped library and a fixture
// library of varied Markdown. Fails when fewer than 90% find their section
// among the first three hits or their document first; prints the figures,
// and those of `list --q` on the same questions for comparison.
#include <filesystem>
#include <fstream>

#include "disclosure_support.h"
#include "search_questions.h"

namespace {

using harness::Sandbox;
using namespace disclosuretest;

using searchtest::Question;
using searchtest::loadQuestions;

double percent(int n, size_t of) { return of ? 100.0 * n / static_cast<double>(of) : 0; }

TEST(SearchRelevance, AnswersAgentQuestions) {
  Sandbox sb;
  sb.env["KELP_REPO_ROOT"] = harness::sourceDir();
  for (const auto& entry : std::filesystem::directory_iterator(harness::sourceDir() + "/tests/fixtures/search-library"))
    ASSERT_TRUE(runDoc(sb, {"import", entry.path().string()}).isTrue("ok")) << entry.path();

  const std::vector<Question> questions = loadQuestions(harness::sourceDir() + "/tests/fixtures/search-questions.tsv");
  ASSERT_GE(questions.size(), 40u);
  int sectionInTop3 = 0, documentFirst = 0, listFirst = 0, listTop3 = 0;
  for (const Question& q : questions) {
    json::Value answer = runDoc(sb, {"search", q.text, "--all", "--limit", "3"});
    const json::Array& hits = arr(answer, "hits");
    bool found = false;
    for (const json::Value& h : hits) {
      const json::Value* section = h.get("section_id");
      std::string id = section && section->isString() ? section->asString() : "-";
      found = found || (str(h, "doc_id") == q.doc && id == q.section);
    }
    bool first = !hits.empty() && str(hits[0], "doc_id") == q.doc;
    sectionInTop3 += found;
    documentFirst += first;
    if (!found || !first) {
      std::string got;
      for (const json::Value& h : hits) {
        got += ' ';
        got += json::writeCompact(*h.get("doc_id"));
        got += '#';
        got += json::writeCompact(*h.get("section_id"));
      }
      std::printf("  miss: %s -> want %s#%s, got%s\n", q.text.c_str(), q.doc.c_str(), q.section.c_str(), got.c_str());
    }

    std::vector<std::string> listed = ids(arr(runDoc(sb, {"list", "--q", q.text, "--all"}), "items"));
    listFirst += !listed.empty() && listed[0] == q.doc;
    listTop3 += std::find(listed.begin(), listed.begin() + std::min<size_t>(3, listed.size()), q.doc) != listed.end();
  }
  const size_t n = questions.size();
  std::printf("search: answering section in the top 3 for %d of %zu questions (%.1f%%), its document first for %d (%.1f%%)\n",
              sectionInTop3, n, percent(sectionInTop3, n), documentFirst, percent(documentFirst, n));
  std::printf("list --q: answering document first for %d of %zu (%.1f%%), in the top 3 for %d (%.1f%%)\n", listFirst, n,
              percent(listFirst, n), listTop3, percent(listTop3, n));
  EXPECT_GE(percent(sectionInTop3, n), 90.0);
  EXPECT_GE(percent(documentFirst, n), 90.0);
}

}  // namespace
