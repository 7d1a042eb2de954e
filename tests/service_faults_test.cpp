// The backend service under faults: requests that fail inside, clients that
// stall, hang up or hold every slot, a log nobody reads, descriptors that
// run out, and a stop with a request half sent. Through all of them the
// service keeps serving its other clients, and a write is either applied
// and answered or not applied at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "harness/harness.h"
#include "harness/service.h"

namespace {

namespace fs = std::filesystem;
using harness::Env;
using harness::RawConnection;
using harness::RunResult;
using harness::Sandbox;
using harness::ServiceProcess;
using namespace std::chrono_literals;

struct ShippedLibrary : Sandbox {
  ShippedLibrary() { env["KELP_REPO_ROOT"] = harness::sourceDir(); }
};

Env attached(const ServiceProcess& svc) {
  return {{"KELP_DOC_LIB_URL", svc.docLibURL()}, {"KELP_BACKEND_URL", svc.backendURL()}};
}

std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                    bool keepAlive = false) {
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (method == "POST")
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return head + (keepAlive ? "" : "Connection: close\r\n") + "\r\n" + body;
}

int getStatus(const ServiceProcess& svc, const std::string& target) {
  return harness::statusOf(harness::rawExchange(svc.port(), request("GET", target)));
}

const std::string kGuide = "/api/doc-library/guide";

std::string jsonText(const std::string& s) { return json::writeCompact(json::Value(s)); }

// CPU time (user and system) the process has used so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// A file far larger than any memory, that takes no room on disk.
void makeSparseFile(const std::string& path, off_t size) {
  harness::writeFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// A verify or import of a file no buffer can hold is answered with an
// envelope, and the service goes on serving.
TEST(ServiceFaults, FileTooLargeForMemoryIsAnsweredAndServiceLives) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string big = sb.root() + "/docs/big.md";
  makeSparseFile(big, off_t(2) << 40);  // 2 TiB
  for (const char* route : {"verify", "import"}) {
    std::string answer = harness::rawExchange(
        svc.port(), request("POST", std::string("/api/doc-library/") + route, R"({"file_path":)" + jsonText(big) + "}"),
        20s);
    int status = harness::statusOf(answer);
    EXPECT_GE(status, 400) << route << "\n" << answer.substr(0, 300);
    auto body = json::parse(harness::bodyOf(answer));
    ASSERT_TRUE(body && body->isObject()) << route << "\n" << answer.substr(0, 300);
    EXPECT_FALSE(body->isTrue("ok")) << route;
    EXPECT_FALSE(body->getString("error_code").empty()) << route;
    EXPECT_EQ(getStatus(svc, kGuide), 200) << route;
  }
  RunResult cli = sb.run({"doc", "verify", big}, attached(svc));
  EXPECT_EQ(cli.code, 1) << cli.out;
  EXPECT_EQ(cli.err, "");
  EXPECT_EQ(svc.wait(0ms), -1) << "the service ended";
}

// A connection that sends nothing gives its slot back within a couple of
// seconds; while every slot is taken a newcomer is closed unanswered, and
// the CLI answers from its own store as if no service were there.
TEST(ServiceFaults, IdleConnectionsFreeTheirSlotsAndAFullServiceIsSkipped) {
  ShippedLibrary sb;
  {
    ServiceProcess quick(sb.env);  // the default request time
    ASSERT_TRUE(quick.started()) << quick.log();
    RawConnection idle(quick.port());
    EXPECT_TRUE(idle.closedWithin(5s));
  }
  ServiceProcess svc(sb.env, {"--listen", "127.0.0.1:0", "--max-connections", "3", "--request-timeout-ms", "30000"});
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::vector<std::string> args = {"doc", "list", "--all", "--limit", "2"};
  RunResult offline = sb.run(args);
  ASSERT_EQ(offline.code, 0) << offline.out;
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 3; ++i) holders.push_back(std::make_unique<RawConnection>(svc.port()));
  std::this_thread::sleep_for(200ms);  // let the service count them
  RawConnection newcomer(svc.port());
  newcomer.send(request("GET", kGuide));
  EXPECT_EQ(newcomer.readUntilClosed(5s), "");
  RunResult whileFull = sb.run(args, attached(svc));
  EXPECT_EQ(whileFull.code, 0) << whileFull.out;
  EXPECT_EQ(whileFull.out, offline.out);
  EXPECT_EQ(whileFull.err, "");
  holders.clear();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(getStatus(svc, kGuide), 200);
}

// True once the service has logged a line holding text (it logs a request
// when its answer has been sent, or failed to be).
bool waitForLog(const ServiceProcess& svc, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (svc.log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A client that hangs up before its write is committed never has it
// applied: its own offline re-run is then the only write.
TEST(ServiceFaults, WritesOfClientsThatHungUpAreAbandoned) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string note = sb.root() + "/docs/note.md";
  harness::writeFile(note, "---\ndoc_id: team.note\nversion: 1.0.0\ntitle: Team note\nsummary: How we ship.\n"
                           "targeting:\n  personas: [kelp-desktop]\n---\n"
                           "# Team note\n\nWe ship on Fridays.\n");
  const std::string project = sb.root() + "/project";
  fs::create_directories(project);
  struct Case {
    std::string label, target, body, logged;
  };
  const Case cases[] = {
      {"import", "/api/doc-library/import", R"({"file_path":)" + jsonText(note) + "}", "POST /api/doc-library/import"},
      {"target set", "/api/projects/targets/upsert",
       R"({"project_dir":)" + jsonText(project) +
           R"(,"id":"app","target_profile":"desktop.host-os.native","create_manifest":true})",
       "POST /api/projects/targets/upsert"},
  };
  for (const Case& c : cases) {
    RawConnection(svc.port()).sendAndHangUp(request("POST", c.target, c.body));
    ASSERT_TRUE(waitForLog(svc, c.logged)) << c.label << "\n" << svc.log();
  }
  EXPECT_EQ(sb.run({"doc", "outline", "team.note"}).json().getString("error_code"), "document_not_found");
  EXPECT_FALSE(fs::exists(project + "/nuv-deploy.json"));
  for (const auto& e : fs::directory_iterator(project)) ADD_FAILURE() << "left behind: " << e.path();

  // A client that waits gets both written.
  RunResult imported = sb.run({"doc", "import", note}, attached(svc));
  EXPECT_EQ(imported.code, 0) << imported.out;
  // A removal is a write too.
  RawConnection(svc.port()).sendAndHangUp(request("POST", "/api/doc-library/delete", R"({"doc_id":"team.note"})"));
  ASSERT_TRUE(waitForLog(svc, "POST /api/doc-library/delete")) << svc.log();
  EXPECT_EQ(sb.run({"doc", "outline", "team.note"}).code, 0);
  RunResult set = sb.run({"target", "set", "app", "--board", "desktop.host-os.native", "--create-manifest"},
                         attached(svc), "", project);
  EXPECT_EQ(set.code, 0) << set.out;
  EXPECT_TRUE(fs::exists(project + "/nuv-deploy.json"));
}

// Standard error on a pipe nobody reads: requests go on being answered,
// the lines that did not fit are counted and the count is logged once the
// pipe is read again.
TEST(ServiceFaults, AnUnreadLogNeverHoldsUpRequests) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env, {"--listen", "127.0.0.1:0"}, {.logToUnreadPipe = true});
  ASSERT_TRUE(svc.started());
  RawConnection conn(svc.port());
  int answered = 0;
  for (int i = 0; i < 3000; ++i) {
    conn.send(request("GET", "/api/nothing", "", true));
    std::string answer = conn.readResponse(5s);
    if (harness::statusOf(answer) != 404) break;
    ++answered;
  }
  EXPECT_EQ(answered, 3000);
  EXPECT_EQ(getStatus(svc, kGuide), 200);
  std::string log = svc.readLogPipe("log lines dropped", 10s);
  EXPECT_NE(log.find("log lines dropped"), std::string::npos) << log.substr(0, 300);
}

// Out of descriptors, the service waits for some to be freed instead of
// retrying accept in a busy loop, and accepts again once they are.
TEST(ServiceFaults, RunningOutOfDescriptorsDoesNotSpin) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env, {"--listen", "127.0.0.1:0", "--request-timeout-ms", "30000"}, {.maxOpenFiles = 48});
  ASSERT_TRUE(svc.started()) << svc.log();
  ASSERT_EQ(getStatus(svc, kGuide), 200);
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 64; ++i) holders.push_back(std::make_unique<RawConnection>(svc.port()));
  std::this_thread::sleep_for(300ms);
  // A busy loop takes whatever share of a core it is given (a quarter of
  // one on a loaded machine); waiting takes next to nothing.
  long before = cpuTicks(svc.pid());
  std::this_thread::sleep_for(2s);
  long used = cpuTicks(svc.pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "ticks of CPU in two idle seconds";
  holders.clear();
  std::string answer;
  for (int i = 0; i < 50 && harness::statusOf(answer) != 200; ++i) {
    answer = harness::rawExchange(svc.port(), request("GET", kGuide), 2s);
    if (harness::statusOf(answer) != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(harness::statusOf(answer), 200) << answer;
}

// SIGTERM with a request half sent: the stop waits about a second for it,
// not the whole request time.
TEST(ServiceFaults, StopDoesNotWaitForAStalledRequest) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env, {"--listen", "127.0.0.1:0", "--request-timeout-ms", "30000"});
  ASSERT_TRUE(svc.started()) << svc.log();
  RawConnection half(svc.port());
  half.send("POST /api/doc-library/seed HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n");
  std::this_thread::sleep_for(200ms);
  svc.signal(SIGTERM);
  int status = svc.wait(5s);
  ASSERT_NE(status, -1) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(half.closedWithin(1s));
}

// A data directory the store cannot write is named on standard error at
// start; a usable one is not mentioned.
TEST(ServiceFaults, WarnsOnceAboutAnUnwritableDataDirectory) {
  Sandbox sb;
  const std::string blocker = sb.root() + "/plain-file";
  harness::writeFile(blocker, "x");
  Env env = sb.env;
  env["KELP_DATA_DIR"] = blocker + "/data";
  {
    ServiceProcess svc(env);
    ASSERT_TRUE(svc.started()) << svc.log();
    EXPECT_EQ(getStatus(svc, kGuide), 200);
    std::string log = svc.log();
    EXPECT_NE(log.find("warning: The data directory '" + blocker + "/data' of the document library is not writable"), std::string::npos) << log;
    EXPECT_EQ(log.find("warning"), log.rfind("warning")) << log;
  }
  ServiceProcess fine(sb.env);
  ASSERT_TRUE(fine.started());
  EXPECT_EQ(fine.log().find("warning"), std::string::npos) << fine.log();
}

// A temporary file that a killed write left beside the project manifest is
// removed by the next write once it is old; a fresh one (a write under way)
// and other files of the project are left alone.
TEST(ServiceFaults, StaleManifestTemporariesAreSweptByTheNextWrite) {
  ShippedLibrary sb;
  ServiceProcess svc(sb.env);
  ASSERT_TRUE(svc.started()) << svc.log();
  const std::string project = sb.root() + "/project";
  harness::writeFile(project + "/nuv-deploy.json", R"({"project_id":"demo","targets":[]})");
  const std::string stale = project + "/nuv-deploy.json.tmp.4242.0badf00d";
  const std::string fresh = project + "/nuv-deploy.json.tmp.4243.0badf00e";
  const std::string other = project + "/build.json.tmp.4242.0badf00d";
  for (const std::string& path : {stale, fresh, other}) harness::writeFile(path, std::string(4096, 'x'));
  timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimes(stale.c_str(), old), 0);
  ASSERT_EQ(utimes(other.c_str(), old), 0);
  RunResult set = sb.run({"target", "set", "app", "--board", "desktop.host-os.native"}, attached(svc), "", project);
  ASSERT_EQ(set.code, 0) << set.out;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
