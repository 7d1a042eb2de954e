// Metadata value checks shared across subsystems, and the text list
// reading toStringArray of manifests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace doclib {

// Pattern source texts (RE2 syntax), as quoted in messages.
inline constexpr std::string_view kDocIdPattern = "^[a-zA-Z0-9][a-zA-Z0-9._-]*$";
inline constexpr std::string_view kVersionPattern =
    "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)"
    "(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    "(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$";

// Fixed value sets, in their documented order.
const std::vector<std::string>& docKinds();          // doc, skill, board
const std::vector<std::string>& docVisibilities();   // public_catalog, private_org, unlisted
const std::vector<std::string>& docAccessModels();   // free, registered, one_time_paid, org_entitled
const std::vector<std::string>& docPersonas();       // kelp-arm, kelp-desktop
const std::vector<std::string>& docRiskClasses();    // standard, hardware_critical

// Membership after trimming (Unicode White_Space); exact, case-sensitive.
bool isDocKind(std::string_view s);
bool isDocVisibility(std::string_view s);
bool isDocAccessModel(std::string_view s);
bool isDocPersona(std::string_view s);
bool isDocRiskClass(std::string_view s);

// The longest document id: the manifest's file name (the id, ".json" and,
// while it is written, ".tmp.<pid>.<8 hex digits>") must fit the 255 bytes
// a file name may hold.
inline constexpr size_t kMaxDocIdLength = 200;

// The document id pattern, on the text as given (not trimmed), and at most
// kMaxDocIdLength characters.
bool IsValidDocId(std::string_view id);
// The pattern alone, whatever the length.
bool matchesDocIdPattern(std::string_view id);
// "Invalid doc_id '<id>': N characters, more than the 200 a document id may have."
std::string docIdTooLongMessage(std::string_view id);
// The version pattern on the trimmed text.
bool IsValidSemver(std::string_view version);
// Relative path below .agents/docs/ or .agents/skills/ ending in ".md".
bool IsSafeLibraryInstallPath(std::string_view path);

// Text form of any value: null -> "", text unchanged, integer
// in decimal, double by formatShortDouble, "true"/"false", a list as
// "[a b]", an object as "map[k:v ...]" (keys sorted), "<nil>" for a null
// inside a list or object.
std::string asString(const json::Value& value);
// A missing key (nullptr) gives "".
std::string asString(const json::Value* value);

// asString of metadata[key], trimmed.
std::string trimmedString(const json::Object& metadata, std::string_view key);

// Shortest decimal form that reads back exactly:
// exponent form when the decimal exponent is below -4 or 6 and above, with
// at least two exponent digits: 1.0 -> "1", 1e6 -> "1e+06", 1.5e-7 ->
// "1.5e-07", 123456.5 -> "123456.5". NaN/Inf -> "NaN", "+Inf", "-Inf".
std::string formatShortDouble(double d);

// toStringArray: a list gives its non-null entries as asString,
// trimmed, empty and repeated texts dropped, in order; anything else
// (a single text, null, missing) gives the empty list.
std::vector<std::string> toStringArray(const json::Value* value);
inline std::vector<std::string> toStringArray(const json::Value& value) { return toStringArray(&value); }

}  // namespace doclib
