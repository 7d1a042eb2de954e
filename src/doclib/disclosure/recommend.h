// Recommendations: documents of the library ranked for the active project.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "doclib/disclosure/view_common.h"
#include "doclib/store/store.h"

namespace doclib {

// A signal of connected hardware.
struct DocRecommendationHardware {
  std::string dt_compatible;  // omitted when empty
  std::string usb_vid_pid;    // omitted when empty
};

// A document the project already uses.
struct DocRecommendationInstalled {
  std::string doc_id;
  std::string version;
};

// The project the recommendations are for.
struct DocRecommendationContext {
  std::string persona;  // "kelp-arm" or "kelp-desktop"
  std::string project_type;
  std::string board_id;
  std::string soc_family;
  std::vector<std::string> stacks;
  std::vector<std::string> modules;
  std::vector<DocRecommendationHardware> detected_hardware;
  std::vector<DocRecommendationInstalled> installed;
  bool include_drafts = false;
  int64_t limit = 0;  // below 1: 20
};

// Reads the context from decoded JSON: unknown members are ignored, null
// ones stay empty, a member of the wrong type is an error (its message).
std::expected<DocRecommendationContext, std::string> recommendationContextFromJson(const json::Value& value);

// Whether two stack names match: equal after trimming and lower-casing, or
// one is the other followed by "-" and more (react-native matches react).
bool stackMatches(std::string_view a, std::string_view b);

// Scores every document for the context, best first, and lists installed
// documents the library holds a newer version of.
ViewResult RecommendLibraryDocuments(const Store& store, const DocRecommendationContext& ctx);

}  // namespace doclib
