// What every operation takes besides its request, and what it answers.
//
// Each operation is one function over a typed request (a struct with named
// fields and their defaults) that answers the object the command prints.
// The faces (the command line, the service, the MCP server) fill the request
// in their own way and present the answer; nothing here reads the process's
// arguments, and the active project is an input, never looked up here.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/json.h"
#include "doclib/frontmatter/doc_error.h"
#include "doclib/store/store.h"

namespace core {

// The active-project filter: the persona, project type, board, stacks and
// modules that scope the document reads. Printed as a record.
struct AutoContext {
  std::string persona;
  std::string projectType;
  std::string board;
  std::vector<std::string> stacks;
  std::vector<std::string> modules;
  bool unscoped = false;

  json::Object toJson() const;
};

// Where the document operations find the library: the desktop backend's
// document-library URL (attached; "" offline) and the raw settings that name
// the local store.
struct Library {
  std::string docLibURL;
  std::string dataDirSetting;   // KELP_DATA_DIR as set ("" when unset)
  std::string repoRootSetting;  // KELP_REPO_ROOT as set ("" when unset)

  doclib::Store store() const { return doclib::NewStore(dataDirSetting, repoRootSetting); }
};

// What an operation answers: the object the command prints and the exit
// code of the command line. A refusal is printed on one line to standard
// error by the command line; every other answer on standard output.
struct Answer {
  json::Object body;
  int exitCode = 0;
  bool refusal = false;

  // A document answer: exit code 1 when its "ok" is the boolean false.
  static Answer of(json::Object body);
  bool failed() const { return exitCode != 0; }
};

// True when the object's "ok" is the boolean true.
bool isOk(const json::Object& o);

// Turns any result into a map-shaped object: records inside become maps.
json::Object toMap(const json::Value& value);

// A library answer as printed: the object, or the envelope of its failure.
Answer answerOf(std::expected<json::Object, doclib::DocErrorEnvelope> result);

// The 400 "invalid_json" envelope with the given message.
Answer invalidJson(const std::string& message);

}  // namespace core
