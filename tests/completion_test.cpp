// The bash completion offers every group, command and flag the help texts
// name: a command or flag added to a help text and missing from the
// completion fails here.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <set>
#include <sstream>

#include "harness/harness.h"

namespace {

using Words = std::set<std::string>;

// What the completion offers for the words typed so far (the last one is
// the word being completed).
Words complete(const std::vector<std::string>& typed) {
  std::string words = "dacecli";
  for (const std::string& w : typed) words += " '" + w + "'";
  std::string script = "source '" DACE_COMPLETION_FILE "'; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                       std::to_string(typed.size()) + "; _dacecli; printf '%s\\n' \"${COMPREPLY[@]}\"";
  harness::RunResult r = harness::runProgram("/bin/bash", {"-c", script}, {});
  EXPECT_EQ(r.code, 0) << r.err;
  Words out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

Words flagsIn(const std::string& line) {
  Words out;
  re2::StringPiece input(line);
  std::string flag;
  static const re2::RE2 kFlag(R"((?:^|[\s\[,(])(--?[A-Za-z][A-Za-z-]*))");
  while (re2::RE2::FindAndConsume(&input, kFlag, &flag)) out.insert(flag);
  return out;
}

// The first word of a line indented by exactly two spaces, when it is a
// command name.
std::string commandWord(const std::string& line) {
  std::string word;
  static const re2::RE2 kCommand(R"(^  ([a-z][a-z-]*)(?:\s|$))");
  return re2::RE2::PartialMatch(line, kCommand, &word) ? word : "";
}

void expectOffered(const Words& offered, const Words& wanted, const std::string& where) {
  for (const std::string& w : wanted) EXPECT_TRUE(offered.contains(w)) << w << " missing after '" << where << "'";
}

TEST(Completion, OffersEveryGroupCommandAndFlagOfTheHelpTexts) {
  harness::Sandbox sandbox;
  Words groups;
  bool inGroups = false;
  for (const std::string& line : lines(sandbox.run({"--help"}).out)) {
    if (line == "Groups:") inGroups = true;
    else if (line.empty()) inGroups = false;
    else if (inGroups && !commandWord(line).empty()) groups.insert(commandWord(line));
  }
  ASSERT_TRUE(groups.contains("doc"));
  expectOffered(complete({""}), groups, "dacecli");

  for (const std::string group : {"doc", "target", "context"}) {
    std::string help = sandbox.run({group, "--help"}).out;
    bool hasCommands = false, inCommands = false;
    Words groupFlags;
    for (const std::string& line : lines(help)) {
      if (!line.empty() && line[0] != ' ') inCommands = line.find("ommands") != std::string::npos;
      std::string command = inCommands ? commandWord(line) : "";
      if (command.empty()) {
        Words flags = flagsIn(line);
        groupFlags.insert(flags.begin(), flags.end());
        continue;
      }
      hasCommands = true;
      expectOffered(complete({group, ""}), {command}, group);
      expectOffered(complete({group, command, "-"}), flagsIn(line), group + " " + command);
    }
    // Flags named elsewhere in the text belong to the group or to one of its
    // commands.
    Words offered = complete({group, "-"});
    if (hasCommands) {
      for (const std::string& command : complete({group, ""})) {
        Words more = complete({group, command, "-"});
        offered.insert(more.begin(), more.end());
      }
    }
    expectOffered(offered, groupFlags, group);
  }
}

// Flags the commands read beyond those their help lines name, and the words
// after leading "--json" tokens (which the CLI drops).
TEST(Completion, OffersTheFlagsEachCommandReadsAndSkipsLeadingJson) {
  expectOffered(complete({"doc", "search", "--"}), {"--kind", "--cursor", "--max-bytes", "--persona", "--json"},
                "doc search");
  expectOffered(complete({"doc", "list", "--"}), {"--limit", "--tag", "--board", "--max-bytes"}, "doc list");
  expectOffered(complete({"doc", "recommend", "--"}), {"--stdin", "--soc-family", "--include-drafts"},
                "doc recommend");
  expectOffered(complete({"doc", "read", "--"}), {"--file"}, "doc read");
  EXPECT_EQ(complete({"--json", "--json", "do"}), Words{"doc"});
  EXPECT_EQ(complete({"--json", "doc", "sea"}), Words{"search"});
  expectOffered(complete({"--json", "doc", "search", "--k"}), {"--kind"}, "--json doc search");
}

}  // namespace
