// Offline handlers of the store commands: seed, manifests and blob.
#include "cli/doc_offline_internal.h"

namespace cli {

json::Object runSeed(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runManifests(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runBlob(const RunnerInput& in) { return unknownCommand(in.sub); }

}  // namespace cli
