/*
 * Builds HTML text: an escaper for content and quoted attributes, links with encoded query
 * strings, document links, and the full page around a view's main HTML. Every piece of caller text
 * put into the shell passes through the escaper except the main HTML, which is inserted as given.
 */
#include "web/html.h"

#include "base/brand.h"
#include "base/url.h"

namespace web {

// Five characters become entities and every other byte is copied, so multibyte UTF-8 passes
// through untouched.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

std::string escape(std::string_view text) {
  std::string out;
  // Room for a few entities beyond the text; more only grows the string.
  out.reserve(text.size() + 8);
  appendEscaped(out, text);
  return out;
}

std::string linkWithQuery(std::string_view path, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(path);
  char sep = '?';
  for (const auto& [key, value] : pairs) {
    // Pairs with empty values vanish and the separator turns from '?' to '&' only after a kept
    // pair, so all-empty pairs return the bare path.
    if (value.empty()) continue;
    out += sep;
    out += url::escapeQueryComponent(key);
    out += '=';
    out += url::escapeQueryComponent(value);
    sep = '&';
  }
  return out;
}

std::string docHref(std::string_view docId) { return "/doc/" + url::escapePathSegment(docId); }

std::string pageShell(std::string_view title, Section current, std::string_view mainHtml, std::string_view searchText) {
  struct NavItem {
    Section section;
    const char* href;
    const char* label;
  };
  // Static table of the four links; the one whose section equals current gets aria-current, and
  // kNone matches none of them.
  static constexpr NavItem kNav[] = {{Section::kOverview, "/", "Overview"},
                                     {Section::kBrowse, "/docs", "Browse"},
                                     {Section::kSearch, "/search", "Search"},
                                     {Section::kManage, "/manage", "Manage"}};
  std::string out;
  out.reserve(mainHtml.size() + 2048);
  out += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"referrer\" content=\"no-referrer\"><title>";
  appendEscaped(out, title);
  out += " · ";
  appendEscaped(out, brand::productName());
  out += " library</title><link rel=\"icon\" href=\"/static/icon.svg\" type=\"image/svg+xml\">"
         "<link rel=\"stylesheet\" href=\"/static/app.css\"><script src=\"/static/app.js\" defer></script>"
         "</head><body><a class=\"skip\" href=\"#main\">Skip to content</a><header class=\"topbar\">"
         "<a class=\"brand\" href=\"/\">";
  appendEscaped(out, brand::productName());
  out += " library</a><nav aria-label=\"Main\"><ul>";
  for (const NavItem& item : kNav) {
    out += "<li><a href=\"";
    out += item.href;
    out += '"';
    if (item.section == current) out += " aria-current=\"page\"";
    out += '>';
    out += item.label;
    out += "</a></li>";
  }
  out += "</ul></nav><form class=\"topsearch\" role=\"search\" action=\"/search\" method=\"get\">"
         "<label for=\"top-q\" class=\"visually-hidden\">Search the library</label>"
         "<input type=\"search\" id=\"top-q\" name=\"q\" placeholder=\"Search sections\" value=\"";
  // The search box shows searchText, escaped because it sits inside a double-quoted value.
  appendEscaped(out, searchText);
  out += "\"><button type=\"submit\">Search</button></form></header><main id=\"main\" tabindex=\"-1\">";
  // Appended without escaping: callers must pass finished HTML.
  out += mainHtml;
  out += "</main></body></html>\n";
  return out;
}

}  // namespace web
