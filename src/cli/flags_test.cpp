#include "cli/flags.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

struct FlagCase {
  std::vector<std::string> tokens;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> seen;
};

TEST(ParseFlags, Table) {
  const FlagCase cases[] = {
      {{"doc-1", "--section", "intro"}, {"doc-1"}, {{"section", "intro"}}, {"section"}},
      {{"--limit=5", "--limit=7"}, {}, {{"limit", "7"}}, {"limit"}},
      // A boolean flag valued false, 0, no or off (any case) is off, and the
      // later occurrence wins; any other value leaves it on.
      {{"--stdin=false"}, {}, {{"stdin", "false"}}, {}},
      {{"--overwrite=NO", "--dry-run=0", "--all=Off", "--force=fAlSe"},
       {},
       {{"overwrite", "NO"}, {"dry-run", "0"}, {"all", "Off"}, {"force", "fAlSe"}},
       {}},
      {{"--overwrite", "--overwrite=false"}, {}, {{"overwrite", "false"}}, {}},
      {{"--overwrite=off", "--overwrite"}, {}, {{"overwrite", "off"}}, {"overwrite"}},
      {{"--overwrite=true", "--json=", "--stdin=nope"},
       {},
       {{"overwrite", "true"}, {"json", ""}, {"stdin", "nope"}},
       {"overwrite", "json", "stdin"}},
      // Help answers whatever its value; a value flag keeps any text.
      {{"--help=false", "--limit=0"}, {}, {{"help", "false"}, {"limit", "0"}}, {"help", "limit"}},
      // A boolean flag never swallows the next token.
      {{"--all", "x"}, {"x"}, {}, {"all"}},
      // A value flag followed by a flag takes no value.
      {{"--limit", "--all"}, {}, {}, {"limit", "all"}},
      {{"--max-bytes", "-5"}, {}, {{"max-bytes", "-5"}}, {"max-bytes"}},
      // "=" right after the dashes stays part of the name.
      {{"--=x", "v"}, {}, {{"=x", "v"}}, {"=x"}},
      {{"--"}, {}, {}, {""}},
      {{"-h"}, {}, {}, {"help"}},
      {{"-p", "--weird"}, {}, {{"project", "--weird"}}, {"project"}},
      {{"a", "-p"}, {"a", "-p"}, {}, {}},
      {{"-", "-x", "--q"}, {"-", "-x"}, {}, {"q"}},
  };
  for (const FlagCase& c : cases) {
    ParsedArgs got = parseFlags(c.tokens);
    std::string label = ::testing::PrintToString(c.tokens);
    EXPECT_EQ(got.positional, c.positional) << label;
    EXPECT_EQ(got.values, c.values) << label;
    EXPECT_EQ(got.seen, c.seen) << label;
  }
}

TEST(SplitCSV, TrimsDropsEmptiesAndRepeats) {
  EXPECT_EQ(splitCSV("a, b,,a , c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitCSV("   "), std::vector<std::string>{});
  EXPECT_EQ(splitCSV(",,"), std::vector<std::string>{});
  EXPECT_EQ(splitCSV("Rust,rust"), (std::vector<std::string>{"Rust", "rust"}));
}

}  // namespace
}  // namespace cli
