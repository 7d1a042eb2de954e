// The three writes of the project manifest: init, upsert and remove of a
// target. Each takes the decoded request body and answers with the object
// the `target` command prints; nothing is written unless the answer is ok.
//
// How request values are read:
// - project_dir must be an absolute path of an existing directory.
// - Texts are trimmed; a text that is blank after trimming (or null) removes
//   the key from the target, and leaves a new target without it.
// - web_port may be a number or a text; a text holding a decimal integer is
//   stored as that number, any other text as it is, so that the validation
//   rules judge it.
// - Keys the request does not name are left as they are.
#pragma once

#include "base/json.h"
#include "service/answer.h"

namespace service {

// Writes a minimal manifest into project_dir: project_id (the given one, else
// the directory's name), default_target_profile (left out when blank) and no
// targets. An existing manifest is kept unless force is true; then those
// three keys are reset and its other keys stay.
ServiceAnswer initManifest(const json::Object& body);

// Creates or updates the target whose trimmed id is body's id, in the
// manifest the readers find from project_dir. A new target starts from
// defaults: name = id, cwd ".", target_profile = the manifest's default
// profile, project_type = the manifest's, else from the board profile
// ("desktop-app" on a desktop board, "arm-embedded-app" on another), lang =
// the first language detected in the project, abi = "host-native" on a
// desktop board, else the board's first target_os.abis entry, and mode =
// "host-run" on a desktop board. The result must pass the target validation
// rules for that target. A missing manifest is created in project_dir only
// when create_manifest is true.
ServiceAnswer upsertTarget(const json::Object& body);

// Removes every target whose trimmed id is body's id.
ServiceAnswer removeTarget(const json::Object& body);

}  // namespace service
