/*
 * Pins the exact JSON text of envelopes and hints: member order, sorted detail keys, omission of
 * empty or absent members, the retryable flag, and the indented writer's layout.
 */
#include "doclib/frontmatter/doc_error.h"

#include <gtest/gtest.h>

namespace doclib {
namespace {

// Compact output has no whitespace, so the expected strings compare byte for byte.
std::string compact(const json::Object& o) { return json::writeCompact(json::Value(o)); }

TEST(DocErrorEnvelope, MinimalPrintsFiveMembersInOrder) {
  DocErrorEnvelope e = DocErrorEnvelope::make(404, "document_not_found", "Document 'x' not found.");
  EXPECT_EQ(compact(e.toJson()),
            R"({"ok":false,"status":404,"error_code":"document_not_found","error":"Document 'x' not found.","retryable":false})");
}

// doc_id is added before available_sections but is expected after it, which shows that detail keys
// are sorted.
TEST(DocErrorEnvelope, DetailsSortedAndHint) {
  DocErrorEnvelope e = DocErrorEnvelope::make(404, "section_not_found", "m")
                           .withDetail("doc_id", "d")
                           .withDetail("available_sections", json::Value(json::Array{json::Value("a")}))
                           .withHint(DocActionHint::inspectOutline("/api/doc-library/resources/d/outline"));
  EXPECT_EQ(compact(e.toJson()),
            R"({"ok":false,"status":404,"error_code":"section_not_found","error":"m","retryable":false,)"
            R"("details":{"available_sections":["a"],"doc_id":"d"},)"
            R"("action_hint":{"type":"inspect_outline","method":"GET","href":"/api/doc-library/resources/d/outline"}})");
}

TEST(DocErrorEnvelope, RetryableAndIndentedOutput) {
  // withRetryable() with no argument must set true, which is what makes the fifth member print as
  // true below.
  DocErrorEnvelope e = DocErrorEnvelope::make(502, "checksum_mismatch", "m").withRetryable();
  EXPECT_TRUE(e.retryable);
  // Two-space indentation, ": " after keys and a trailing newline; no details member because none
  // were added.
  EXPECT_EQ(json::writeIndented(e.toValue()),
            "{\n  \"ok\": false,\n  \"status\": 502,\n  \"error_code\": \"checksum_mismatch\",\n"
            "  \"error\": \"m\",\n  \"retryable\": true\n}\n");
}

TEST(DocActionHint, OmitsEmptyMembers) {
  EXPECT_EQ(compact(DocActionHint::reviewSecurity("Resolve the findings.").toJson()),
            R"({"type":"review_security","note":"Resolve the findings."})");
  EXPECT_EQ(compact(DocActionHint::fixManifest("n").toJson()), R"({"type":"fix_manifest","note":"n"})");
  EXPECT_EQ(compact(DocActionHint::lookupIndexMap().toJson()),
            R"({"type":"lookup_index_map","method":"GET","href":"/api/doc-library/index-map"})");
  // With method, href and note all empty, only type remains.
  EXPECT_EQ(compact(DocActionHint{"t", "", "", ""}.toJson()), R"({"type":"t"})");
}

}  // namespace
}  // namespace doclib
