/*
 * Exercises Session only through handleText and checks the JSON it answers: how revisions are
 * negotiated, which error code each malformed or misplaced message gets, silence for notifications
 * and client responses, ids echoed exactly, batches under the previous revision, and the import
 * tool being listed only when writes are on. Several tests feed one Session a sequence of
 * messages, so earlier messages (above all initialize) change how later ones are answered.
 */
#include "mcp/session.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// Builds an initialize request with id 1 by splicing the revision between two raw strings; it is
// not escaped, so the revision must hold no quote or backslash.
std::string initializeWith(std::string_view revision) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(revision) +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

// The compact answer to one message, "" when there is none.
std::string answer(Session& s, std::string_view text) {
  auto out = s.handleText(text);
  return out ? json::writeCompact(*out) : "";
}

// Returns 0 both when nothing comes back and when the answer is a result rather than an error.
int errorCode(Session& s, std::string_view text) {
  auto out = s.handleText(text);
  if (!out || !out->get("error")) return 0;
  return static_cast<int>(out->get("error")->get("code")->asInt());
}

// Each revision that is spoken is agreed as asked, while an older one and a future one both get
// the newest; revision() holds the agreed one. Each case gets a fresh Session because a second
// initialize is refused.
TEST(Session, NegotiatesTheClientsRevisionOrOffersTheNewest) {
  struct Case {
    std::string_view asked, agreed;
  } cases[] = {{"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2025-06-18"},
               {"2099-01-01", "2025-06-18"}};
  for (const Case& c : cases) {
    Session s({});
    auto out = s.handleText(initializeWith(c.asked));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->get("result")->getString("protocolVersion"), c.agreed);
    EXPECT_EQ(s.revision(), c.agreed);
  }
}

// No message in the first list initializes the session, so the same Session still answers
// tools/list with kNotInitialized and still answers ping.
TEST(Session, MalformedMessagesGetTheStandardCodes) {
  Session s({});
  struct Case {
    std::string_view message;
    int code;
  } beforeInit[] = {
      {"not json", kParseError},
      {R"({"jsonrpc":"2.0","id":1)", kParseError},
      {R"(42)", kInvalidRequest},
      {R"("text")", kInvalidRequest},
      {R"([])", kInvalidRequest},
      {R"({"id":1,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", kNotInitialized},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[1]})", kInvalidParams},
  };
  for (const Case& c : beforeInit) EXPECT_EQ(errorCode(s, c.message), c.code) << c.message;
  EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","id":"p","method":"ping"})"), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  const std::string again = initializeWith("2025-06-18");
  // Once this initialize succeeds, another initialize is refused with kInvalidRequest, as the last
  // case of afterInit checks.
  ASSERT_EQ(errorCode(s, again), 0);
  // With writes off, import is answered like an unknown tool name. Arguments that are not an
  // object, a missing doc_id and missing params are invalid params; params that are not an object
  // and any batch on the newest revision are invalid requests.
  Case afterInit[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})", kMethodNotFound},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nope"}})", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"import","arguments":{"path":"a"}}})",
       kInvalidParams},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read","arguments":[]}})", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read","arguments":{}}})", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":"x"})", kInvalidRequest},
      {R"([{"jsonrpc":"2.0","id":2,"method":"ping"}])", kInvalidRequest},
      {again, kInvalidRequest},
  };
  for (const Case& c : afterInit) EXPECT_EQ(errorCode(s, c.message), c.code) << c.message;
}

// Known and unknown notifications get no answer, and neither does a client's response with an id
// and a result, even before initialize.
TEST(Session, NotificationsAndClientResponsesGetNoAnswer) {
  Session s({});
  EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "");
  EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","method":"no/such/notification","params":{}})"), "");
  EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","id":5,"result":{}})"), "");
}

TEST(Session, IdsAreEchoedAsSent) {
  Session s({});
  EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","id":7,"method":"ping"})"), R"({"jsonrpc":"2.0","id":7,"result":{}})");
  EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","id":-3,"method":"ping"})"), R"({"jsonrpc":"2.0","id":-3,"result":{}})");
  EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","id":"a\"b","method":"ping"})"),
            R"({"jsonrpc":"2.0","id":"a\"b","result":{}})");
  // Past 2^53 a double would change the id; a number's text is read exactly.
  const char* const numbers[][2] = {{"9007199254740993", "9007199254740993"},
                                    {"9223372036854775807", "9223372036854775807"},
                                    {"-9223372036854775808", "-9223372036854775808"},
                                    {"13e66", "1.3e+67"},
                                    {"0.1", "0.1"},
                                    {"1e3", "1000"}};
  // Integer ids come back as their exact text, including values past 2^53 and at both int64
  // limits. Other numbers are rewritten: 13e66 comes back as 1.3e+67 and 1e3 as 1000.
  for (const auto& [sent, echoed] : numbers) {
    EXPECT_EQ(answer(s, R"({"jsonrpc":"2.0","id":)" + std::string(sent) + R"(,"method":"ping"})"),
              R"({"jsonrpc":"2.0","id":)" + std::string(echoed) + R"(,"result":{}})")
        << sent;
  }
}

// Under 2025-03-26 a batch is answered with an array holding one entry per answered member. Of
// these five members one is a notification, so four answers come back. An initialize inside a
// batch and the bare 5 get kInvalidRequest, and a batch holding only notifications gets no answer.
TEST(Session, ThePreviousRevisionTakesBatchesAndListsNoOutputSchemas) {
  Session s({});
  ASSERT_EQ(errorCode(s, initializeWith("2025-03-26")), 0);
  auto out = s.handleText(
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"},{"jsonrpc":"2.0","id":3,"method":"initialize","params":{}}, 5])");
  ASSERT_TRUE(out && out->isArray());
  const json::Array& answers = out->asArray();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].get("id")->asInt(), 1);
  const json::Array& tools = answers[1].get("result")->get("tools")->asArray();
  ASSERT_FALSE(tools.empty());
  for (const json::Value& tool : tools) EXPECT_EQ(tool.get("outputSchema"), nullptr);
  EXPECT_EQ(answers[2].get("error")->get("code")->asInt(), kInvalidRequest);
  EXPECT_EQ(answers[3].get("error")->get("code")->asInt(), kInvalidRequest);
  EXPECT_EQ(answer(s, R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])"), "");
}

TEST(Session, WritesAddTheImportTool) {
  for (bool writes : {false, true}) {
    Session s({writes});
    ASSERT_EQ(errorCode(s, initializeWith("2025-06-18")), 0);
    auto out = s.handleText(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    bool hasImport = false;
    for (const json::Value& tool : out->get("result")->get("tools")->asArray())
      hasImport |= tool.getString("name") == "import";
    EXPECT_EQ(hasImport, writes);
  }
}

}  // namespace
}  // namespace mcp
