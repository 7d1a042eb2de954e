// The labelled questions of the relevance tests: one per line, "question
// TAB document#section" (section "-" for text before the first heading);
// blank lines and lines starting with '#' are skipped.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace searchtest {

struct Question {
  std::string text, doc, section;
};

inline std::vector<Question> loadQuestions(const std::string& path) {
  std::ifstream in(path);
  std::vector<Question> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t'), hash = line.rfind('#');
    if (tab == std::string::npos || hash == std::string::npos || hash < tab) {
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    out.push_back({line.substr(0, tab), line.substr(tab + 1, hash - tab - 1), line.substr(hash + 1)});
  }
  return out;
}

}  // namespace searchtest
