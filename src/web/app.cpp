/*
 * Turns each HTTP request into a Response. handle splits the target at '?', sends GET to get and
 * POST to post, and answers any other method with 405. get answers drawn pages from the PageMemo
 * while its generation still matches, and otherwise calls render, which splits the path into
 * decoded segments and picks a page, an asset or a file download. post checks the origin, the form
 * type and the token, then runs an import or a removal under the write lock and marks the memo
 * stale. Every response is built by withHeaders, so all of them carry the same security headers.
 */
#include "web/app.h"

#include <sys/random.h>

#include <cstdio>

#include "base/url.h"
#include "base/utf8.h"
#include "doclib/store/catalogue.h"
#include "web/assets.h"
#include "web/pages.h"

namespace web {

namespace {

// Only this origin's own files may load or run; nothing may frame the page.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// Builds the default write token from 32 bytes of getrandom output as 64 lowercase hex characters.
std::string randomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, or -1 on error, so the loop retries until all 32
  // bytes are filled; a failed call adds nothing.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high nibble comes first: byte 0xA7 gives "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Every answer passes through here, so every status, including 400, 404 and 405, gets the same
// policy and no-store caching; callers only append extra headers such as Allow or
// Content-Disposition.
Response withHeaders(int status, std::string_view contentType, std::string body) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", std::string(contentType)},
               {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"},
               {"X-Frame-Options", "DENY"},
               {"Cross-Origin-Opener-Policy", "same-origin"},
               {"Cross-Origin-Resource-Policy", "same-origin"},
               {"Cache-Control", "no-store"}};
  r.body = std::move(body);
  return r;
}

Response html(Page page) { return withHeaders(page.status, "text/html; charset=utf-8", std::move(page.html)); }

// Path segments, percent-decoded; nothing when one is malformed.
std::optional<std::vector<std::string>> splitPath(std::string_view path) {
  std::vector<std::string> out;
  // Starts at 1, past the leading '/'. For an empty path or "/" the loop adds nothing, so the
  // overview page is chosen.
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view raw = path.substr(pos, slash - pos);
    // Empty segments are dropped, so "/doc//x/" splits to "doc", "x", the same as "/doc/x".
    if (!raw.empty()) {
      auto decoded = url::percentDecode(raw, false);
      if (!decoded) return std::nullopt;
      out.push_back(std::move(*decoded));
    }
    pos = slash + 1;
  }
  return out;
}

// A package file as a download: never shown inline, whatever it holds.
Response download(const DocFile& file) {
  // Takes the last path component; with no '/', rfind gives npos and npos+1 wraps to 0, so the
  // whole relPath is used.
  std::string name = file.relPath.substr(file.relPath.rfind('/') + 1);
  std::string safeName;
  // Quotes, backslashes and control bytes cannot go inside the quoted filename, so each becomes
  // '_': a"b.md is sent as a_b.md, while filename* keeps the real name escaped.
  for (char c : name) safeName += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  Response r = withHeaders(200, "application/octet-stream", file.text);
  r.headers.push_back({"Content-Disposition", "attachment; filename=\"" + safeName + "\"; filename*=UTF-8''" +
                                                  url::escapePathSegment(name)});
  return r;
}

Response notFound() {
  return html(errorPage(404, "Page not found", "There is no page at this address."));
}

}  // namespace

// The member order in app.h matters: library_ is moved in before pages_ reads its input folders,
// and ownWrites_ exists before writes_ binds to it. An empty token means a random one.
App::App(Library library, std::string token, std::mutex* writeLock)
    : library_(std::move(library)),
      token_(token.empty() ? randomToken() : std::move(token)),
      writes_(writeLock ? *writeLock : ownWrites_),
      pages_(library_.inputFolders()) {}

Response App::handle(const Request& request) {
  std::string_view target = request.target;
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  // With no '?', the query is empty rather than the tail of the path.
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (request.method == "GET") {
    std::optional<Form> form = parseForm(query);
    // Only GET parses a query. One bad escape, such as "%zz", fails the whole request with 400
    // before any routing happens.
    if (!form) return html(errorPage(400, "Bad request", "The address holds a malformed escape."));
    return get(target, path, *form);
  }
  // POST routing uses only the path; any query on a POST target is ignored.
  if (request.method == "POST") return post(path, request);
  Response r = html(errorPage(405, "Method not allowed", "Pages are read with GET and changed with POST."));
  r.headers.push_back({"Allow", "GET, POST"});
  return r;
}

// Every page is drawn from the library alone, so while the library is as it
// was, the page drawn last time is the answer. The compiled-in assets need
// no memory, and package files are sent as stored.
Response App::get(std::string_view target, std::string_view path, const Form& query) {
  // Only pages drawn from the library are memoised: static assets, the favicon and any path with a
  // "/files/" segment are rendered fresh each time.
  bool drawn = !path.starts_with("/static/") && path != "/favicon.ico" && path.find("/files/") == std::string_view::npos;
  // No generation from the memo means no caching for this request, and the page is rendered
  // straight away.
  std::optional<uint64_t> generation = drawn ? pages_.generation() : std::nullopt;
  if (!generation) return render(path, query);
  // The key is the whole raw target, query included, so "/docs?a=1" and "/docs?a=%31" are stored
  // as separate entries.
  std::string key(target);
  if (std::optional<Response> known = pages_.find(*generation, key)) return std::move(*known);
  // The page is kept here; the answers it is drawn from need not be.
  doclib::AnswersKeptByCaller kept;
  Response page = render(path, query);
  // The page is stored under the generation read before rendering, so an answer drawn across a
  // change is filed under the older generation.
  pages_.keep(*generation, key, page);
  return page;
}

Response App::render(std::string_view path, const Form& query) {
  std::optional<std::vector<std::string>> seg = splitPath(path);
  if (!seg) return html(errorPage(400, "Bad request", "The address holds a malformed escape."));
  const std::vector<std::string>& s = *seg;
  // An empty segment list is the root, the overview page filtered by the query.
  if (s.empty()) return html(overviewPage(library_, query));
  if (s[0] == "static" && s.size() == 2) {
    const Asset* asset = findAsset(s[1]);
    if (!asset) return notFound();
    return withHeaders(200, asset->contentType, std::string(asset->body));
  }
  if (s.size() == 1 && s[0] == "favicon.ico") {
    const Asset* icon = findAsset("icon.svg");
    // No null check here, because findAsset always has icon.svg.
    return withHeaders(200, icon->contentType, std::string(icon->body));
  }
  if (s.size() == 1 && s[0] == "docs") return html(browsePage(library_, query));
  if (s.size() == 1 && s[0] == "search") return html(searchPage(library_, query));
  if (s.size() == 1 && s[0] == "manage") return html(managePage(token_));
  if (s.size() == 2 && s[0] == "manage" && s[1] == "validate") return html(validatePage(library_));
  if (s.size() == 2 && s[0] == "manage" && s[1] == "remove") {
    // Without doc_id the confirm page receives an empty id.
    auto id = query.find("doc_id");
    return html(removeConfirmPage(library_, id == query.end() ? "" : id->second, token_));
  }
  if (s[0] == "doc" && s.size() >= 2) {
    if (s.size() == 2) return html(documentPage(library_, s[1]));
    if (s.size() == 3 && s[2] == "remove") return html(removeConfirmPage(library_, s[1], token_));
    // size 2 returned just above, so s[2] exists here.
    if (s[2] == "files" && s.size() >= 4) {
      std::string rel;
      // Segments after "files" are joined back with '/': "/doc/x/files/a/b.md" asks for "a/b.md"
      // in document x.
      for (size_t i = 3; i < s.size(); ++i) rel += (i > 3 ? "/" : "") + s[i];
      auto file = library_.file(s[1], rel);
      // The status comes from the library's error; the tests expect 404 for an unknown file.
      if (!file) return html(envelopePage(file.error()));
      return download(*file);
    }
  }
  return notFound();
}

Response App::post(std::string_view path, const Request& request) {
  // A browser that says where the request comes from must say this origin.
  if (!request.fetchSite.empty() && request.fetchSite != "same-origin")
    return html(errorPage(403, "Not allowed", "Changes are accepted only from this service's own pages."));
  // Parameters after ';' are cut off and the media type is compared trimmed and lowercased, so
  // "Application/X-WWW-Form-Urlencoded; charset=UTF-8" is accepted.
  std::string_view type = request.contentType.substr(0, request.contentType.find(';'));
  if (utf8::asciiLower(utf8::trim(type)) != "application/x-www-form-urlencoded")
    return html(errorPage(415, "Unsupported form", "Changes are sent as HTML forms."));
  std::optional<Form> form = parseForm(request.body);
  if (!form) return html(errorPage(400, "Bad request", "The form holds a malformed escape."));
  auto token = form->find("token");
  // sameSecret also rejects a token that differs only in length, as the form tests show.
  if (token == form->end() || !sameSecret(token->second, token_))
    return html(errorPage(403, "Not allowed",
                          "This change did not come from a page of this service. Open the page again and retry."));
  // All checks run before the lock, so a refused request never waits for a writer.
  std::lock_guard lock(writes_);
  Response done;
  if (path == "/manage/import") {
    done = html(importPage(library_, *form, token_));
  } else if (path == "/manage/remove") {
    done = html(removePage(library_, *form));
  } else {
    // An unknown path returns before changed(), so the memo is kept.
    return notFound();
  }
  // The folders' notices say so too; this says it whatever they say.
  pages_.changed();
  return done;
}

}  // namespace web
