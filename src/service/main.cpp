// dace-backend: serves the document library and the project endpoints on
// loopback, from the same library code and the same store as the CLI.
//
//   dace-backend [--listen 127.0.0.1:PORT] [--request-timeout-ms N]
//                [--max-connections N] [--threads N]
//
// The first line on standard output is a JSON object with the URLs to
// export (doc_lib_url, backend_url); one line per request goes to standard
// error.
#include <malloc.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/brand.h"
#include "base/files.h"
#include "base/json.h"
#include "base/numbers.h"
#include "base/output.h"
#include "core/operation.h"
#include "doclib/intake/intake.h"
#include "doclib/store/catalogue_index.h"
#include "doclib/store/seed_memo.h"
#include "doclib/store/store.h"
#include "service/loopback_guard.h"
#include "service/routes.h"
#include "service/server.h"
#include "web/app.h"

namespace {

constexpr std::string_view kUsage =
    "usage: dace-backend [--listen 127.0.0.1:PORT|localhost:PORT|[::1]:PORT] [--request-timeout-ms N] "
    "[--max-connections N] [--threads N]\n";

// Printed for --help, and the source of the manual page.
constexpr const char* kHelpLines[] = {
    "dace-backend — loopback HTTP service for the {product} document library and project endpoints",
    "",
    "Usage: dace-backend [options]",
    "",
    "Serves the document library and the project endpoints from the same library code and store as",
    "'{cli}', so that several agents on one machine share one warm process. The first line on standard",
    "output is a JSON object with the URLs to export (doc_lib_url, backend_url); one line per request",
    "goes to standard error. SIGINT or SIGTERM stops it cleanly. The same address serves a web view",
    "of the library at / for people: overview, browse, search, each document, and import, removal",
    "and validation.",
    "",
    "Options:",
    "  --listen <addr:port>        Loopback address to listen on (127.0.0.1, localhost or [::1]; port 0 picks one)",
    "  --request-timeout-ms <n>    Longest time a client may take to send one request (default 2000)",
    "  --max-connections <n>       Most connections served at once",
    "  --threads <n>               Worker threads (at most 256)",
    "  -h, --help                  Show this help",
    "  -v, --version               Show the version",
    "",
    "Settings: KELP_DATA_DIR and KELP_REPO_ROOT, as for {cli}.",
};

int usage(std::string_view problem) {
  std::fprintf(stderr, "dace-backend: %.*s\n%.*s", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

std::string urlHost(const std::string& host) { return host == "::1" ? "[::1]" : host; }

// True when the store could write below dir: it is a writable directory, or
// the nearest existing directory above it is one in which it can be made.
// Without a writable data directory nothing can be seeded or imported, and
// every read answers an empty library; the one place to say so is the log.
void warnAboutDataDir() {
  doclib::Store store = doclib::NewStore(files::getEnv("KELP_DATA_DIR"), files::getEnv("KELP_REPO_ROOT"));
  doclib::DataDirStatus status = doclib::checkDataDirWritable(store);
  if (!status.writable) std::fprintf(stderr, "dace-backend: warning: %s\n", status.message.c_str());
}

int serve(const service::ServerOptions& options) {
  // This process lives long and serves many reads: the seeding check need
  // not re-read the shipped tree while nothing it reads has changed.
  doclib::setSeedCheckMemo(true);
  // Nor decode again the manifests that did not change.
  doclib::setManifestMemo(true);
  // Nor need validation read and hash again a document whose files did not change.
  doclib::setValidationMemo(true);
  // A view over the whole library builds and drops a few megabytes of
  // small values per request: memory freed is kept for the next one
  // instead of being handed back and faulted in again each time.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  warnAboutDataDir();
  service::Router router;
  service::ServerOptions withPages = options;
  // The web view answers every request outside /api/, on the same listener
  // and behind the same loopback rules; its writes wait for the API's and
  // the other way round.
  auto app = std::make_shared<web::App>(
      web::Library(core::Library{"", files::getEnv("KELP_DATA_DIR"), files::getEnv("KELP_REPO_ROOT")}), "",
      &router.libraryWriteLock());
  withPages.pages = [app](const service::PageRequest& req) {
    web::Response r = app->handle({req.method, req.target, req.body, req.contentType, req.fetchSite});
    return service::PageAnswer{r.status, std::move(r.headers), std::move(r.body)};
  };
  service::Server server(withPages, router);
  if (std::string error = server.open(); !error.empty()) {
    std::fprintf(stderr, "dace-backend: %s\n", error.c_str());
    return 1;
  }
  std::string base = "http://" + urlHost(options.listen.host) + ":" + std::to_string(server.port());
  std::string line = json::writeCompact(json::Value(
      json::makeMap({{"backend_url", base}, {"doc_lib_url", base + "/api/doc-library"}})));
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed log pipe must not end the service; sockets never raise it.
  std::signal(SIGPIPE, SIG_IGN);
  service::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      output::printLines(stdout, kHelpLines);
      return 0;
    }
    if (arg == "--version" || arg == "-v") {
      std::printf("dace-backend 0.1.0 (%s)\n", std::string(brand::cliName()).c_str());
      return 0;
    }
    if (i + 1 >= argc) return usage("missing value for " + std::string(arg));
    std::string_view value = argv[++i];
    size_t number = 0;
    if (arg == "--listen") {
      auto listen = service::parseListenAddress(value);
      if (!listen) return usage("refusing to listen on " + std::string(value) + ": loopback addresses only");
      options.listen = *listen;
    } else if (arg == "--request-timeout-ms" && numbers::readPositive(value, number)) {
      options.requestTimeout = std::chrono::milliseconds(number);
    } else if (arg == "--max-connections" && numbers::readPositive(value, number)) {
      options.maxConnections = number;
    } else if (arg == "--threads" && numbers::readPositive(value, number) && number <= 256) {
      options.threads = static_cast<unsigned>(number);
    } else {
      return usage("bad option " + std::string(arg) + " " + std::string(value));
    }
  }

  try {
    return serve(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dace-backend: stopped by an internal fault: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dace-backend: stopped by an internal fault\n");
  }
  return 1;
}
