// The active-project filter that scopes the document reads, from what the
// caller typed, the environment's defaults and the project manifest found
// from a directory. Every input is explicit: a face reads its own
// environment and knows its own working directory.
#pragma once

#include <string>

#include "core/operation.h"

namespace core {

// What the caller gave for the filter ("" when not given).
struct AutoContextFlags {
  std::string persona;
  std::string projectType;
  std::string board;
  std::string stack;   // comma list
  std::string module;  // comma list
  bool all = false;    // ignore the active project
};

// The defaults the environment gives (KELP_PERSONA, KELP_PROJECT_TYPE,
// KELP_BOARD_ID, KELP_STACKS, KELP_MODULES).
struct AutoContextDefaults {
  std::string persona;
  std::string projectType;
  std::string board;
  std::string stacks;
  std::string modules;

  // The process's own environment.
  static AutoContextDefaults fromEnvironment();
};

// The filter. projectDir is where the project manifest is looked for (and up
// to two directories above); "" skips the manifest. Never fails.
AutoContext resolveAutoContext(const AutoContextFlags& flags, const AutoContextDefaults& defaults,
                               const std::string& projectDir);

// The process's working directory, or "" when it cannot be determined.
std::string workingDirectory();

}  // namespace core
