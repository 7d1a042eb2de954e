// Offline handlers of the read views: guide, index map, list, outline,
// manifest, read and recommend.
#include "cli/doc_offline_internal.h"

namespace cli {

json::Object runGuide(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runIndexMap(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runList(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runOutline(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runManifest(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runRead(const RunnerInput& in) { return unknownCommand(in.sub); }
json::Object runRecommend(const RunnerInput& in) { return unknownCommand(in.sub); }

}  // namespace cli
