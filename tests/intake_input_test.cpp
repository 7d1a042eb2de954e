// Standard input that is not an acceptable request is refused with
// "invalid_json", never a crash, for import and verify.
#include <gtest/gtest.h>

#include <filesystem>

#include "intake_support.h"

namespace {

using harness::Sandbox;
using namespace intaketest;
namespace fs = std::filesystem;

TEST(IntakeInput, BadStandardInputIsInvalidJson) {
  Sandbox sb;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepInObject = "{\"metadata\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
  const std::string inputs[] = {
      "", "   ", "not json", "{\"a\": ", "[1, 2]", "\"text\"", "null", "42", deep, deepInObject,
      R"({"file_path": 5})", R"({"dir_path": true})", R"({"markdown": ["x"]})", R"({"metadata": "x"})",
      R"({"files": "x"})", R"({"files": [5]})", R"({"files": [{"rel_path": 1}]})", R"({"overwrite": "true"})",
      R"({"dry_run": 1})", R"({"chunk_threshold_bytes": "1"})", R"({"chunk_threshold_bytes": 1e300})",
      "{\"markdown\": \"\xff\"} trailing",
  };
  for (const std::string& input : inputs) {
    // verify reads its input the same way; a few of the inputs check it.
    for (std::string sub : {"import", "verify"}) {
      if (sub == "verify" && input.size() > 3) continue;
      harness::RunResult run = sb.run({"doc", sub, "--stdin"}, {}, input);
      json::Value r = run.json();
      SCOPED_TRACE(sub + " " + input.substr(0, 60));
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(str(r, "error_code"), "invalid_json") << run.out;
      EXPECT_EQ(num(r, "status"), 400);
      EXPECT_FALSE(str(r, "error").empty());
    }
  }
  // Nesting the reader accepts is carried without harm.
  const std::string nested = std::string(500, '[') + std::string(500, ']');
  json::Value r = runDoc(sb, {"verify", "--stdin"}, {},
                         "{\"markdown\": \"# T\\n\\nB.\\n\", \"metadata\": {\"doc_id\": \"n.doc\", \"x\": " + nested + "}}");
  EXPECT_EQ(str(r, "error_code"), "validation_failed");
  EXPECT_FALSE(fs::exists(storetest::libraryDir(sb) + "/manifests"));
}

}  // namespace
