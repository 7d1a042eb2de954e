// Crash safety and concurrency of intake: processes killed at any moment of
// an import or save-download, and several processes importing, removing and
// reading the same documents at once, never leave a manifest that does not
// parse or names a missing or damaged blob.
//
// INTAKE_CRASH_ROUNDS and INTAKE_RACE_ROUNDS raise the default number of
// rounds for a longer run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "intake_support.h"

namespace {

using harness::Sandbox;
using harness::writeFile;
using namespace intaketest;
namespace fs = std::filesystem;

// Reads a round count from the environment; atoi gives 0 for text that is no number, so an unset,
// non-numeric, zero or negative value falls back, e.g. INTAKE_CRASH_ROUNDS=10 gives 10 and "abc"
// gives the fallback.
int roundsFromEnv(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// Starts the binary with the sandbox's environment, standard input read
// from inputFile ("" for none) and output discarded.
pid_t spawn(const Sandbox& sb, const std::vector<std::string>& args, const std::string& inputFile) {
  // argv[0] is the binary's own path, since execve does no PATH search.
  std::vector<std::string> argvStore{harness::binaryPath()};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // The child gets a fixed PATH plus the sandbox's variables and nothing else of the test's
  // environment; the sanitizer options are copied only so that instrumented builds keep their
  // settings.
  std::vector<std::string> envStore{"PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : sb.env) envStore.push_back(k + "=" + v);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) envStore.push_back(std::string(name) + "=" + v);
  // These pointers point into argvStore and envStore, which stay alive in this frame until execve,
  // so the child does no string building between fork and execve.
  std::vector<char*> argv, envp;
  for (std::string& a : argvStore) argv.push_back(a.data());
  for (std::string& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = fork();
  // In the child, standard input comes from the file or /dev/null, and standard output and error
  // go to /dev/null so nothing the killed process prints reaches the test's output; 127 marks a
  // failed chdir or execve.
  if (pid == 0) {
    int in = ::open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (chdir(sb.root().c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // In the parent this is the child's pid, or -1 when fork failed, which the caller's ASSERT_GT
  // catches.
  return pid;
}

// Checks every manifest of the store and every blob it names; returns the
// number of manifests.
int checkStore(const Sandbox& sb) {
  const std::string lib = storetest::libraryDir(sb);
  int manifests = 0;
  if (!fs::exists(lib + "/manifests")) return 0;
  for (const auto& entry : fs::directory_iterator(lib + "/manifests")) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;  // temporary files of killed writers
    ++manifests;
    // Each manifest must parse, list at least one file, and every file and chunk digest it names
    // must be a blob whose content hashes to that digest.
    auto parsed = json::parse(harness::readFile(entry.path().string()));
    EXPECT_TRUE(parsed.has_value()) << name;
    if (!parsed) continue;
    const json::Array& entries = arr(*parsed, "files");
    EXPECT_FALSE(entries.empty()) << name;
    std::vector<std::string> digests;
    for (const json::Value& f : entries) {
      digests.emplace_back(f.getString("digest"));
      for (const json::Value& c : arr(f, "chunks")) digests.emplace_back(c.getString("digest"));
    }
    for (const std::string& digest : digests) {
      // The blob file is named by the digest without its first seven characters, the length of a
      // "sha256:" prefix.
      std::string path = lib + "/blobs/sha256/" + digest.substr(7);
      EXPECT_TRUE(fs::is_regular_file(path)) << name << " names missing " << digest;
      // Reading is skipped for a missing blob, which the line above already reported.
      if (fs::is_regular_file(path)) {
        EXPECT_EQ(storetest::digestOf(harness::readFile(path)), digest) << name;
      }
    }
  }
  // No blob under its final name is ever partial.
  if (fs::exists(lib + "/blobs/sha256")) {
    for (const auto& entry : fs::directory_iterator(lib + "/blobs/sha256")) {
      std::string name = entry.path().filename().string();
      // Only 64-character names, the length of a hex SHA-256, are final blob names; longer
      // temporary names are skipped, since a killed writer may leave them partial.
      if (name.size() == 64) {
        EXPECT_EQ(files::sha256Hex(harness::readFile(entry.path().string())), name);
      }
    }
  }
  return manifests;
}

// Absolute paths of every file below the library whose relative path holds ".tmp.".
std::vector<std::string> temporaryFiles(const Sandbox& sb) {
  std::vector<std::string> out;
  for (const std::string& rel : storetest::filesBelow(storetest::libraryDir(sb)))
    if (rel.find(".tmp.") != std::string::npos) out.push_back(storetest::libraryDir(sb) + "/" + rel);
  return out;
}

// A package of a few megabytes in several files; the round number makes
// every round's blobs new.
void writePackage(const std::string& dir, int round) {
  std::string filler;
  // 40000 lines of about 23 bytes give close to a megabyte; each part file starts the filler 1000
  // bytes further in, so the four parts and doc.md all differ.
  for (int i = 0; i < 40000; ++i) filler += "Line " + std::to_string(i) + " of round " + std::to_string(round) + ".\n";
  writeFile(dir + "/doc.md", validDoc("crash.doc", "1.0." + std::to_string(round), "", "# Crash\n\n" + filler));
  for (int f = 0; f < 4; ++f) writeFile(dir + "/files/part" + std::to_string(f) + ".txt", filler.substr(f * 1000));
}

void writeDownload(const std::string& path, int round) {
  std::string body = "# Download\n\n";
  // 60000 rows make a body of several hundred kilobytes, and the round number in each row makes it
  // new each round.
  for (int i = 0; i < 60000; ++i) body += "Row " + std::to_string(i) + " " + std::to_string(round) + "\n";
  writeFile(path, requestJson(json::makeMap(
                      {{"doc_id", "crash.download"}, {"version", "1.0." + std::to_string(round)}, {"markdown", body}})));
}

TEST(IntakeCrash, KilledWritersLeaveAConsistentStore) {
  Sandbox sb;
  const std::string pkg = sb.root() + "/pkg";
  const std::string request = sb.root() + "/download.json";
  const int rounds = roundsFromEnv("INTAKE_CRASH_ROUNDS", 4);
  // A fixed seed makes the kill delays repeat from run to run.
  std::mt19937 rng(12345);

  // How long one uninterrupted call takes, to spread the kills over it.
  writePackage(pkg, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runDoc(sb, {"import", pkg}).isTrue("ok"));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  int killed = 0;
  // In each round the import and the save-download run one after the other, each killed after a
  // random delay; the store must be consistent after every round.
  for (int round = 1; round <= rounds; ++round) {
    writePackage(pkg, round);
    writeDownload(request, round);
    for (bool download : {false, true}) {
      pid_t pid = download ? spawn(sb, {"doc", "save-download"}, request) : spawn(sb, {"doc", "import", pkg}, "");
      ASSERT_GT(pid, 0);
      // The delay is in [0, span] microseconds, e.g. a span of 80000 gives 0 to 80000; the +1
      // keeps the modulus above zero when span is 0.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      // Only a process the signal actually ended is counted; one that finished before the kill
      // exited normally.
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
    }
    checkStore(sb);
  }
  // At least one writer must have died mid-run, or the rounds proved nothing about crashes.
  EXPECT_GT(killed, 0);

  // The next calls answer normally.
  writePackage(pkg, rounds + 1);
  json::Value next = runDoc(sb, {"import", pkg});
  EXPECT_TRUE(next.isTrue("ok")) << str(next, "error");
  EXPECT_TRUE(runDoc(sb, {"read", "crash.doc"}).isTrue("ok"));
  EXPECT_GE(checkStore(sb), 1);

  // Leftovers of killed writes go once they are clearly stale.
  std::vector<std::string> leftovers = temporaryFiles(sb);
  std::printf("%d rounds, %d of %d writers killed, %zu temporary files left\n", rounds, killed, 2 * rounds, leftovers.size());
  // Backdating each leftover by an hour makes it stale; the fresh temporary file written next must
  // survive the cleanup that the following save-download runs.
  for (const std::string& path : leftovers)
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  writeFile(storetest::libraryDir(sb) + "/manifests/fresh.json.tmp.1.0123abcd", "in progress");
  writeDownload(request, rounds + 2);
  EXPECT_TRUE(runDoc(sb, {"save-download"}, {}, harness::readFile(request)).isTrue("ok"));
  // Afterwards the only temporary file left is the fresh one: every stale leftover is gone.
  EXPECT_EQ(temporaryFiles(sb), std::vector<std::string>{storetest::libraryDir(sb) + "/manifests/fresh.json.tmp.1.0123abcd"});
}

TEST(IntakeCrash, ConcurrentImportsRemovalsAndReads) {
  Sandbox sb;
  const int rounds = roundsFromEnv("INTAKE_RACE_ROUNDS", 4);
  // Each writer imports both ids from its own directory; the bodies differ only by writer number,
  // and every one holds "# Race".
  const std::vector<std::string> ids = {"race.a", "race.b"};
  for (size_t w = 0; w < 2; ++w)
    for (const std::string& id : ids)
      writeFile(sb.root() + "/w" + std::to_string(w) + "/" + id + ".md",
                validDoc(id, "1.0.0", "", "# Race\n\nWriter " + std::to_string(w) + " " + std::string(5000, 'r') + "\n"));

  // Counts answers no interleaving should give, across all three threads; atomic because they
  // increment it at once.
  std::atomic<int> unexpected{0};
  auto writer = [&](int w) {
    for (int i = 0; i < rounds; ++i) {
      for (const std::string& id : ids) {
        auto r = sb.run({"doc", "import", sb.root() + "/w" + std::to_string(w) + "/" + id + ".md", "--overwrite"});
        if (!r.json().isTrue("ok")) ++unexpected;
        // Removal happens where (i + w) % 3 == 0, e.g. writer 0 at i = 0, 3, ... and writer 1 at i
        // = 2, 5, ...; document_not_found is accepted because the other writer may have removed
        // the id first.
        if ((i + w) % 3 == 0) {
          auto rm = sb.run({"doc", "remove", id}).json();
          if (!rm.isTrue("ok") && rm.getString("error_code") != "document_not_found") ++unexpected;
        }
      }
    }
  };
  auto reader = [&] {
    for (int i = 0; i < rounds * 2; ++i) {
      for (const std::string& id : ids) {
        json::Value r = sb.run({"doc", "read", id}).json();
        // A successful read must return a whole document holding its heading; the only accepted
        // failure is document_not_found.
        if (r.isTrue("ok")) {
          if (r.getString("content").find("# Race") == std::string_view::npos) ++unexpected;
        } else if (r.getString("error_code") != "document_not_found") {
          ADD_FAILURE() << json::writeIndented(r);
          ++unexpected;
        }
      }
    }
  };
  // Two writers and one reader run at once, each call a separate process of the binary.
  std::vector<std::thread> threads;
  threads.emplace_back(writer, 0);
  threads.emplace_back(writer, 1);
  threads.emplace_back(reader);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  checkStore(sb);
  // Whichever of import or remove finished last, each id is either readable or absent.
  for (const std::string& id : ids) {
    json::Value r = runDoc(sb, {"read", id});
    EXPECT_TRUE(r.isTrue("ok") || str(r, "error_code") == "document_not_found");
  }
}

}  // namespace
