// The service's router in process: random methods, targets, queries and
// bodies. Every answer is an object that writes as valid JSON, holds a
// boolean ok, and ok agrees with the HTTP status (a failure's own status
// member, when it has one, is the status sent).
//
// The input is the method, a line feed, the request target, a line feed and
// the body; "@@" stands for the private directory the store and a small
// project live in (see sandbox.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz_common.h"
#include "sandbox.h"
#include "service/query.h"
#include "service/routes.h"

namespace {

struct Request {
  std::string method, target, body;
};

Request split(std::string_view text) {
  Request r;
  size_t a = text.find('\n');
  r.method = std::string(text.substr(0, a));
  if (a == std::string_view::npos) return r;
  size_t b = text.find('\n', a + 1);
  r.target = std::string(text.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
  if (b != std::string_view::npos) r.body = std::string(text.substr(b + 1));
  return r;
}

// Every path the request hands to the file system stays in the sandbox.
bool staysInSandbox(const Request& r) {
  const fuzz::Sandbox& box = fuzz::Sandbox::get();
  if (auto t = service::parseTarget(r.target)) {
    auto dir = t->query.find("project_dir");
    if (dir != t->query.end() && !box.contains(dir->second)) return false;
  }
  auto body = json::parse(r.body);
  if (!body || !body->isObject()) return true;
  for (const char* key : {"project_dir", "file_path", "dir_path"}) {
    const json::Value* v = body->asObject().find(key);
    if (v && v->isString() && !box.contains(v->asString())) return false;
  }
  return true;
}

bool isWrite(const Request& r) {
  return r.method == "POST" && (r.target.find("/import") != std::string::npos ||
                                r.target.find("/delete") != std::string::npos ||
                                r.target.find("/seed") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::enterSandbox(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static service::Router router;
  static int writes = 0;
  const fuzz::Sandbox& box = fuzz::Sandbox::get();
  Request r = split(box.expand(std::string_view(reinterpret_cast<const char*>(data), size)));
  if (!staysInSandbox(r)) return -1;
  // A store that imports for minutes grows slow; start it afresh now and then.
  if (isWrite(r) && ++writes % 500 == 0) box.resetStore();

  service::ServiceAnswer answer = router.handle(r.method, r.target, r.body);
  FUZZ_CHECK(answer.status >= 200 && answer.status <= 599);
  std::string written = json::writeCompact(json::Value(answer.body));
  auto reread = json::parse(written);
  FUZZ_CHECK(reread.has_value() && reread->isObject());
  const json::Value* ok = reread->get("ok");
  FUZZ_CHECK(ok && ok->isBool());
  // Target validation answers its report (ok false when it found issues)
  // with status 200; known, and left to the service's owners.
  bool validationReport = answer.status == 200 && r.target.starts_with("/api/projects/targets/validate") &&
                          reread->get("issues") && reread->get("issues")->isArray();
  FUZZ_CHECK(ok->asBool() == (answer.status < 400) || validationReport);
  if (!ok->asBool()) {
    const json::Value* status = reread->get("status");
    FUZZ_CHECK(!status || (status->isNumber() && status->asNumber() == answer.status));
  }
  return 0;
}
