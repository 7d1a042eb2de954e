// The answers of views over the whole library, remembered in the derived
// index under a key that covers everything such an answer is computed from
// (see answerOverLibrary in catalogue.h). A remembered answer is printed
// exactly as it was computed.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "doclib/store/store.h"

namespace doclib {

std::optional<json::Object> loadViewAnswer(const Store& store, const std::string& key);
// Best effort; keeps only the most recent answers.
void saveViewAnswer(const Store& store, const std::string& key, const json::Object& answer);

}  // namespace doclib
