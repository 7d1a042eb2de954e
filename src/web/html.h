// Small pieces of HTML: escaping, links with query strings, and the page
// shell every view is drawn in.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Text escaped for element content and double-quoted attribute values.
std::string escape(std::string_view text);
void appendEscaped(std::string& out, std::string_view text);

// path + "?" + the non-empty pairs, each part percent-encoded.
std::string linkWithQuery(std::string_view path, const std::vector<std::pair<std::string, std::string>>& pairs);

// The page of one document.
std::string docHref(std::string_view docId);

// Which part of the navigation is current.
enum class Section { kOverview, kBrowse, kSearch, kManage, kNone };

// The whole page: head, top bar with the navigation and the search box,
// and the main content (already HTML).
std::string pageShell(std::string_view title, Section current, std::string_view mainHtml,
                      std::string_view searchText = "");

}  // namespace web
