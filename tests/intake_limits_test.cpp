// Intake at the edges of what the machine can hold: files larger than any
// document (sparse, so that the test costs nothing), names the file system
// or JSON cannot keep, damaged blobs under a new import, and a library
// whose data directory is missing or cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "harness/service.h"
#include "intake_support.h"

namespace {

using harness::Sandbox;
using harness::writeFile;
using namespace intaketest;
namespace fs = std::filesystem;

constexpr int64_t kSparseSize = int64_t{100} << 30;

// A file claiming 100 GB that holds no data.
void writeSparse(const std::string& path) {
  writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), kSparseSize), 0);
}

TEST(IntakeLimits, AFileLargerThanAnyDocumentIsRefused) {
  Sandbox sb;
  const std::string pkg = sb.root() + "/pkg";
  writeFile(pkg + "/a.md", validDoc("big.doc"));  // read before data.bin
  writeSparse(pkg + "/data.bin");
  writeSparse(sb.root() + "/big.md");
  struct Case {
    std::vector<std::string> args;
    std::string relPath;
    int64_t size;
  };
  const int64_t docSize = static_cast<int64_t>(validDoc("big.doc").size());
  const Case cases[] = {
      {{"verify", pkg}, "data.bin", docSize + kSparseSize},
      {{"import", pkg}, "data.bin", docSize + kSparseSize},
      {{"import", sb.root() + "/big.md"}, "big.md", kSparseSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    json::Value r = runDoc(sb, c.args);
    EXPECT_EQ(num(r, "status"), 413);
    EXPECT_EQ(str(r, "error_code"), "document_too_large");
    EXPECT_EQ(str(r, "error"), "Refusing to import '" + c.relPath + "': the document would hold " +
                                   std::to_string(c.size) + " bytes, more than the limit of 268435456 bytes.");
    EXPECT_EQ(num(at(r, {"details"}), "size_bytes"), c.size);
    EXPECT_EQ(num(at(r, {"details"}), "limit_bytes"), 268435456);
  }
  EXPECT_FALSE(fs::exists(storetest::libraryDir(sb) + "/manifests"));

  // The same through the MCP server, which answers and keeps serving.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"verify","arguments":{"path":")" +
      pkg + R"("}}})" "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n";
  harness::RunResult mcp = harness::runProgram(DACE_MCP_BINARY, {}, sb.env, input);
  EXPECT_EQ(mcp.code, 0) << mcp.err;
  std::vector<json::Value> answers;
  for (size_t pos = 0, nl; (nl = mcp.out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    answers.push_back(json::parse(std::string_view(mcp.out).substr(pos, nl - pos)).value_or(json::Value()));
  ASSERT_EQ(answers.size(), 3u) << mcp.out;
  EXPECT_TRUE(at(answers[1], {"result"}).isTrue("isError")) << mcp.out;
  EXPECT_EQ(str(at(answers[1], {"result", "structuredContent"}), "error_code"), "document_too_large");
  EXPECT_EQ(num(answers[2], "id"), 3);
  EXPECT_NE(answers[2].get("result"), nullptr);

  // And through the backend, which every attached agent shares.
  harness::ServiceProcess service(sb.env);
  ASSERT_TRUE(service.started());
  const std::string body = R"({"dir_path":")" + pkg + R"("})";
  std::string answer = harness::rawExchange(
      service.port(), "POST /api/doc-library/verify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(harness::statusOf(answer), 413) << answer;
  EXPECT_NE(harness::bodyOf(answer).find("\"document_too_large\""), std::string::npos) << answer;
  answer = harness::rawExchange(service.port(),
                                "GET /api/doc-library/index-map HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(harness::statusOf(answer), 200) << answer;
}

// A blob replaced on disk by other bytes is written again by the next
// import of the same content, so the import's "ok" holds for every read.
TEST(IntakeLimits, ImportRepairsADamagedBlob) {
  Sandbox sb;
  const std::string file = sb.root() + "/doc.md";
  const std::string text = validDoc("blob.doc");
  writeFile(file, text);
  ASSERT_TRUE(runDoc(sb, {"import", file}).isTrue("ok"));
  const std::string blob = storetest::libraryDir(sb) + "/blobs/sha256/" + files::sha256Hex(text);
  writeFile(blob, "x\n");
  EXPECT_EQ(str(runDoc(sb, {"read", "blob.doc"}), "error_code"), "blob_integrity_failed");

  json::Value again = runDoc(sb, {"import", file, "--overwrite"});
  ASSERT_TRUE(again.isTrue("ok")) << json::writeIndented(again);
  EXPECT_EQ(harness::readFile(blob), text);
  EXPECT_TRUE(runDoc(sb, {"read", "blob.doc"}).isTrue("ok"));
}

// Ids and file names the store could not keep are refused before anything
// is written.
TEST(IntakeLimits, IdsAndNamesTheStoreCannotHold) {
  Sandbox sb;
  const std::string longId(240, 'x');
  writeFile(sb.root() + "/long.md", validDoc(longId));
  json::Value r = runDoc(sb, {"import", sb.root() + "/long.md"});
  EXPECT_EQ(num(r, "status"), 400);
  EXPECT_EQ(str(r, "error_code"), "validation_failed");
  EXPECT_EQ(str(r, "error"), "Invalid doc_id '" + longId + "': 240 characters, more than the 200 a document id may have.");
  writeFile(sb.root() + "/longest.md", validDoc(std::string(200, 'y')));
  EXPECT_TRUE(runDoc(sb, {"import", sb.root() + "/longest.md"}).isTrue("ok"));

  json::Object download = json::makeMap({{"doc_id", longId}, {"markdown", "# T\n\nBody.\n"}});
  r = runDoc(sb, {"save-download", "--stdin"}, {}, requestJson(download));
  EXPECT_EQ(num(r, "status"), 400);
  EXPECT_EQ(str(r, "error_code"), "invalid_doc_id");

  // Two names that differ only in bytes that are not UTF-8 would both be
  // written as "n\ufffd.txt" in the manifest.
  const std::string pkg = sb.root() + "/pkg";
  writeFile(pkg + "/doc.md", validDoc("names.doc"));
  writeFile(pkg + "/n\xff.txt", "one\n");
  writeFile(pkg + "/n\xfe.txt", "two\n");
  r = runDoc(sb, {"import", pkg});
  EXPECT_EQ(num(r, "status"), 400);
  EXPECT_EQ(str(r, "error_code"), "unsafe_rel_path");

  // Only the one acceptable document reached the store.
  std::vector<std::string> manifests;
  for (const auto& e : fs::directory_iterator(storetest::libraryDir(sb) + "/manifests"))
    manifests.push_back(e.path().filename().string());
  EXPECT_EQ(manifests, std::vector<std::string>{std::string(200, 'y') + ".json"});
}

TEST(IntakeLimits, NoDataDirectory) {
  Sandbox sb;
  writeFile(sb.root() + "/doc.md", validDoc("good.doc"));
  const harness::Env noHome{{"KELP_DATA_DIR", ""}, {"HOME", ""}, {"XDG_CONFIG_HOME", ""}};
  for (const char* command : {"import", "verify"}) {
    harness::RunResult run = sb.run({"doc", command, "doc.md"}, noHome, {}, sb.root());
    json::Value r = run.json();
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_EQ(num(r, "status"), 500) << run.out;
    EXPECT_EQ(str(r, "error_code"), "data_dir_unavailable");
    EXPECT_NE(str(r, "error").find("Set KELP_DATA_DIR to a writable directory."), std::string::npos) << run.out;
  }
  EXPECT_FALSE(fs::exists(sb.root() + "/doc-library"));
}

// A data directory below a regular file can never be created: reads answer
// an empty library, so validate and the MCP server say why.
TEST(IntakeLimits, UnwritableDataDirectoryIsReported) {
  Sandbox sb;
  writeFile(sb.root() + "/file", "x");
  const std::string dataDir = sb.root() + "/file/data";
  harness::Env env = sb.env;
  env["KELP_DATA_DIR"] = dataDir;

  harness::RunResult run = sb.run({"doc", "validate"}, {{"KELP_DATA_DIR", dataDir}});
  json::Value r = run.json();
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_FALSE(r.isTrue("ok"));
  ASSERT_EQ(arr(r, "errors").size(), 1u) << run.out;
  const json::Value& issue = arr(r, "errors")[0];
  EXPECT_EQ(str(issue, "code"), "data_dir_unwritable");
  EXPECT_EQ(str(issue, "field"), "data_dir");
  EXPECT_TRUE(str(issue, "message").starts_with("The data directory '" + dataDir + "' ")) << run.out;

  // A writable one reports nothing of the kind.
  json::Value fine = runDoc(sb, {"validate"});
  EXPECT_TRUE(fine.isTrue("ok"));
  EXPECT_EQ(fine.get("errors"), nullptr);

  harness::RunResult mcp = harness::runProgram(DACE_MCP_BINARY, {}, env, "");
  EXPECT_EQ(mcp.code, 0);
  EXPECT_EQ(mcp.err, "dace-mcp: warning: " + str(issue, "message") + "\n");
  EXPECT_EQ(harness::runProgram(DACE_MCP_BINARY, {}, sb.env, "").err, "");
}

}  // namespace
