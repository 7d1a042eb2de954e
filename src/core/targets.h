// The `target` operations. list and validate ask the desktop backend when
// its base URL is known and fall back to the project's own files; init, set
// and remove are requests to the backend, which edits the manifest: without
// one they are refused.
#pragma once

#include <optional>
#include <string>

#include "core/operation.h"

namespace core {

struct TargetListRequest {
  std::string projectDir;  // absolute
};

struct TargetValidateRequest {
  std::string projectDir;
};

struct TargetInitRequest {
  std::string projectDir;
  std::string targetProfile;  // trimmed; sent even when empty
  bool force = false;
  std::string projectId;  // trimmed; sent only when not empty
};

// A member that is set is sent with its value as given; one left unset is
// not sent, and the backend applies its own default.
struct TargetSetRequest {
  std::string projectDir;
  std::string id;  // trimmed
  std::optional<std::string> name;
  std::optional<std::string> targetProfile;
  std::optional<std::string> lang;
  std::optional<std::string> projectType;
  std::optional<std::string> mode;
  std::optional<std::string> abi;
  std::optional<std::string> cwd;
  std::optional<std::string> buildCmd;
  std::optional<std::string> runCmd;
  std::optional<std::string> hostArtifact;
  std::optional<std::string> targetBinPath;
  std::optional<std::string> framebuffer;
  std::optional<std::string> webPort;  // sent as a number when it reads as one
  std::optional<std::string> safeStateCmd;
  bool createManifest = false;
};

struct TargetRemoveRequest {
  std::string projectDir;
  std::string id;  // trimmed
};

// backendURL: the desktop backend's base URL, "" when there is none.
Answer runTargetList(const std::string& backendURL, const TargetListRequest& request);
Answer runTargetValidate(const std::string& backendURL, const TargetValidateRequest& request);
Answer runTargetInit(const std::string& backendURL, const TargetInitRequest& request);
Answer runTargetSet(const std::string& backendURL, const TargetSetRequest& request);
Answer runTargetRemove(const std::string& backendURL, const TargetRemoveRequest& request);

}  // namespace core
