// Relevance of doc search on a real manual: every Markdown file of a packaged
// documentation set (see tests/fixtures/search-corpus/NOTES.md) is imported
// with front matter derived from its text, then questions worded the way an
// agent asks them are searched with the search index on and off. Prints the
// share whose answering section is among the first three hits and whose
// document comes first; both answers must be identical, and both figures
// above the floors below. Then it counts the bytes an agent reads following
// the hits up to the answering document, reading from each hit's block and
// reading whole sections, and prints the median and 90th percentile of both.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "disclosure_support.h"
#include "search_questions.h"

namespace {

namespace fs = std::filesystem;
using harness::Sandbox;
using namespace disclosuretest;

// Where scripts/install-deps.sh puts the corpus; DACE_SEARCH_CORPUS overrides.
constexpr const char* kCorpusDir = "/usr/share/doc/docker-doc";
// Measured 75.7% for both (28 of 37). A real manual repeats itself (seven
// versions of the Engine API, the run reference beside `docker run`) and the
// questions avoid its words, so the figures sit below those of the fixture
// library; the floors let two questions move, not a real regression pass.
constexpr double kSectionFloor = 70.0;
constexpr double kDocumentFloor = 70.0;

using searchtest::Question;
using searchtest::loadQuestions;

std::string corpusDir() {
  const char* dir = std::getenv("DACE_SEARCH_CORPUS");
  return dir && *dir ? dir : kCorpusDir;
}

// The corpus files, relative to its folder, in name order. Debian compresses
// the larger ones.
std::vector<std::string> markdownFiles(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && (name.ends_with(".md") || name.ends_with(".md.gz")))
      out.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string readText(const std::string& path) {
  if (!path.ends_with(".gz")) return harness::readFile(path);
  harness::RunResult r = harness::runProgram("/bin/gzip", {"-dc", path}, {});
  EXPECT_EQ(r.code, 0) << path << ": " << r.err;
  return r.out;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string_view::npos ? "" : std::string(s.substr(b, e - b + 1));
}

// The text without a front matter block of its own.
std::string withoutFrontMatter(const std::string& text) {
  if (!text.starts_with("---\n")) return text;
  size_t end = text.find("\n---\n", 3);
  return end == std::string::npos ? text : text.substr(end + 5);
}

// Title from the first heading and summary from the first paragraph of
// prose, both outside code blocks and HTML comments.
struct Derived {
  std::string title, summary;
};

Derived derive(const std::string& body, const std::string& fallback) {
  Derived d;
  bool fence = false, comment = false;
  std::string para;
  std::istringstream in(body);
  for (std::string raw; std::getline(in, raw);) {
    std::string line = trimmed(raw);
    if (line.starts_with("```") || line.starts_with("~~~")) {
      fence = !fence;
      continue;
    }
    if (fence) continue;
    if (comment || line.starts_with("<!--")) {
      comment = line.find("-->") == std::string::npos;
      continue;
    }
    if (line.starts_with("#")) {
      if (d.title.empty()) d.title = trimmed(line.substr(line.find_first_not_of('#')));
      if (!para.empty()) break;
      continue;
    }
    bool prose = !line.empty() && !line.starts_with("<") && !line.starts_with("|") && !line.starts_with(">") &&
                 !line.starts_with("-") && !line.starts_with("*") && !raw.starts_with("    ");
    if (prose && !d.title.empty()) {
      para += (para.empty() ? "" : " ") + line;
    } else if (!para.empty()) {
      break;
    }
  }
  if (d.title.empty()) d.title = fallback;
  if (para.size() > 240) {
    size_t cut = para.rfind(' ', 240);
    para = para.substr(0, cut == std::string::npos ? 240 : cut) + " ...";
  }
  d.summary = para.empty() ? d.title : para;
  return d;
}

// "api/v1.24.md.gz" -> "dk.api.v1.24"
std::string documentId(std::string rel) {
  rel = rel.substr(0, rel.find(".md", rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/')));
  std::string id = "dk.";
  for (char c : rel) {
    bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    id += c == '/' ? '.' : kept ? c : '-';
  }
  return id;
}

std::string quoted(const std::string& s) { return json::writeCompact(json::Value(s)); }

double percent(int n, size_t of) { return of ? 100.0 * n / static_cast<double>(of) : 0; }

// The arguments of a hit's command line after "kelpcli doc".
std::vector<std::string> argsOf(const std::string& cliCmd) {
  std::istringstream in(cliCmd);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words.size() > 2 ? std::vector<std::string>(words.begin() + 2, words.end()) : words;
}

// What an agent reads following the hits in order, one read each, until it
// has read a hit of the answering document.
struct Reading {
  int64_t bytes = 0;
  bool reached = false;
};

Reading follow(const Sandbox& sb, const json::Array& hits, const std::string& doc, const char* commandKey) {
  Reading r;
  for (const json::Value& h : hits) {
    json::Value read = runDoc(sb, argsOf(str(h, commandKey)));
    EXPECT_TRUE(read.isTrue("ok")) << json::writeCompact(read);
    r.bytes += static_cast<int64_t>(str(read, "content").size());
    if (str(h, "doc_id") == doc) {
      r.reached = true;
      break;
    }
  }
  return r;
}

// Nearest rank.
int64_t percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

TEST(SearchCorpus, AnswersAgentQuestionsOnAPackagedManual) {
  const std::string root = corpusDir();
  ASSERT_TRUE(fs::is_directory(root)) << root << " is missing: scripts/install-deps.sh installs it";
  const std::vector<std::string> files = markdownFiles(root);
  ASSERT_GE(files.size(), 100u) << "expected the whole manual in " << root;

  Sandbox sb;
  auto started = std::chrono::steady_clock::now();
  int imported = 0;
  std::vector<std::string> refused;
  for (const std::string& rel : files) {
    const std::string body = withoutFrontMatter(readText(root + "/" + rel));
    const std::string id = documentId(rel);
    const Derived d = derive(body, fs::path(rel).stem().stem().string());
    const std::string copy = sb.root() + "/corpus/" + id + ".md";
    harness::writeFile(copy, "---\nid: " + id + "\nversion: 1.0.0\nkind: doc\ntitle: " + quoted(d.title) +
                                 "\nsummary: " + quoted(d.summary) +
                                 "\ntargeting:\n  personas: [kelp-arm, kelp-desktop]\n---\n" + body);
    json::Value answer = runDoc(sb, {"import", copy});
    if (answer.isTrue("ok")) {
      ++imported;
    } else {
      refused.push_back(rel + " (" + str(answer, "error_code") + ")");
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("corpus: %zu Markdown files, %d imported, %zu refused, in %.1f s\n", files.size(), imported,
              refused.size(), seconds);
  for (const std::string& r : refused) std::printf("  refused: %s\n", r.c_str());
  // The safety scan may refuse a page or two of a real manual; most must pass.
  EXPECT_GE(imported, static_cast<int>(files.size() * 9 / 10));

  const std::vector<Question> questions =
      loadQuestions(harness::sourceDir() + "/tests/fixtures/search-corpus/questions.tsv");
  ASSERT_GE(questions.size(), 30u);
  int sectionInTop3 = 0, documentFirst = 0;
  // Bytes read following the hits: from the matching block (cli_cmd) and,
  // for comparison, the whole section (section_cli_cmd).
  std::vector<int64_t> blockBytes, sectionBytes;
  int reachedByBlock = 0, reachedBySection = 0;
  for (const Question& q : questions) {
    json::Value answer = runDoc(sb, {"search", q.text, "--all", "--limit", "3"});
    json::Value unindexed = runDoc(sb, {"search", q.text, "--all", "--limit", "3"}, {{"KELP_DERIVED_INDEX", "off"}});
    EXPECT_EQ(json::writeCompact(answer), json::writeCompact(unindexed)) << q.text;
    const json::Array& hits = arr(answer, "hits");
    const Reading byBlock = follow(sb, hits, q.doc, "cli_cmd");
    const Reading bySection = follow(sb, hits, q.doc, "section_cli_cmd");
    blockBytes.push_back(byBlock.bytes);
    sectionBytes.push_back(bySection.bytes);
    reachedByBlock += byBlock.reached;
    reachedBySection += bySection.reached;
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
        got += str(h, "doc_id");
        got += '#';
        got += json::writeCompact(*h.get("section_id"));
      }
      std::printf("  miss: %s -> want %s#%s, got%s\n", q.text.c_str(), q.doc.c_str(), q.section.c_str(), got.c_str());
    }
  }
  const size_t n = questions.size();
  std::printf("search (index on and off alike): answering section in the top 3 for %d of %zu questions (%.1f%%), "
              "its document first for %d (%.1f%%)\n",
              sectionInTop3, n, percent(sectionInTop3, n), documentFirst, percent(documentFirst, n));
  EXPECT_GE(percent(sectionInTop3, n), kSectionFloor);
  EXPECT_GE(percent(documentFirst, n), kDocumentFloor);

  const int64_t sectionMedian = percentile(sectionBytes, 0.5), blockMedian = percentile(blockBytes, 0.5);
  std::printf("reading the hits up to the answering document (3 hits):\n"
              "  whole sections: reached for %d of %zu, median %lld bytes, 90th percentile %lld\n"
              "  from the block: reached for %d of %zu, median %lld bytes, 90th percentile %lld\n",
              reachedBySection, n, static_cast<long long>(sectionMedian),
              static_cast<long long>(percentile(sectionBytes, 0.9)), reachedByBlock, n,
              static_cast<long long>(blockMedian), static_cast<long long>(percentile(blockBytes, 0.9)));
  EXPECT_GE(reachedByBlock, reachedBySection);
  EXPECT_LE(2 * blockMedian, sectionMedian);
}

}  // namespace
