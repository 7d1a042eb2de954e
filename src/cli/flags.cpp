/*
 * Parses command-line tokens into positional arguments and flags. parseFlags walks the tokens once
 * and fills three parts of ParsedArgs: values (the last value wins), repeated (all values in
 * order) and seen (the flags that are on). isBooleanFlag decides whether a bare flag takes the
 * next token as its value. switchesOff decides whether a "--name=value" form turns a boolean flag
 * off. value and every return shared static empties for flags that were never given.
 */
#include "cli/flags.h"

#include <algorithm>

#include "base/utf8.h"

namespace cli {

namespace {

// Flags that never take a value.
bool isBooleanFlag(std::string_view name) {
  // Only these names stay valueless. Any other bare --name takes the next token as its value when
  // one follows that does not start with "--".
  static constexpr std::string_view kBooleanFlags[] = {
      "all", "overwrite", "dry-run", "include-drafts", "help",
      "json", "stdin", "create-manifest", "force", "skip-refused"};
  return std::find(std::begin(kBooleanFlags), std::end(kBooleanFlags), name) !=
         std::end(kBooleanFlags);
}

// "--overwrite=false" must not overwrite: a boolean flag written with one of
// these values (any case) is off. Help keeps answering whatever its value.
bool switchesOff(std::string_view name, std::string_view value) {
  if (name == "help" || !isBooleanFlag(name)) return false;
  std::string lower = utf8::asciiLower(value);
  return lower == "false" || lower == "0" || lower == "no" || lower == "off";
}

}  // namespace

// A missing flag yields a reference to a function-local static, never a temporary, so the result
// can always be held by reference.
const std::string& ParsedArgs::value(const std::string& name) const {
  static const std::string kEmpty;
  auto it = values.find(name);
  return it == values.end() ? kEmpty : it->second;
}

const std::vector<std::string>& ParsedArgs::every(const std::string& name) const {
  static const std::vector<std::string> kNone;
  auto it = repeated.find(name);
  return it == repeated.end() ? kNone : it->second;
}

ParsedArgs parseFlags(const std::vector<std::string>& tokens) {
  ParsedArgs out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& tok = tokens[i];
    if (tok.size() >= 2 && tok.starts_with("--")) {
      size_t eq = tok.find('=');
      // Requiring eq > 2 keeps an "=" right after the dashes in the name: "--=x" has name "=x".
      // "--limit=5" gives name "limit" and value "5".
      if (eq != std::string::npos && eq > 2) {
        std::string name = tok.substr(2, eq - 2);
        std::string value = tok.substr(eq + 1);
        // A later occurrence wins, so an off value also cancels an earlier "--name".
        if (switchesOff(name, value)) out.seen.erase(name);
        else out.seen.insert(name);
        out.repeated[name].push_back(value);
        out.values[name] = std::move(value);
        continue;
      }
      std::string name = tok.substr(2);
      // "-5" does not start with "--", so "--max-bytes -5" takes -5 as the value. "--limit --all"
      // leaves limit on with no value.
      if (!isBooleanFlag(name) && i + 1 < tokens.size() && !tokens[i + 1].starts_with("--")) {
        out.values[name] = tokens[i + 1];
        out.repeated[name].push_back(tokens[i + 1]);
        out.seen.insert(std::move(name));
        ++i;
      } else {
        out.seen.insert(std::move(name));
      }
      continue;
    }
    // Only "-h" and "-p" are short forms. Any other single-dash token, such as "-x" or "-", is
    // positional. A trailing "-p" with nothing after it is positional too.
    if (tok == "-h") {
      out.seen.insert("help");
      continue;
    }
    if (tok == "-p" && i + 1 < tokens.size()) {
      out.values["project"] = tokens[i + 1];
      out.seen.insert("project");
      ++i;
      continue;
    }
    out.positional.push_back(tok);
  }
  return out;
}

}  // namespace cli
