#include "doclib/search/index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/files.h"
#include "doclib/search/cjk.h"
#include "doclib/search/file_checks.h"
#include "doclib/search/owner_record.h"
#include "doclib/search/postings.h"
#include "doclib/search/query.h"
#include "doclib/search/rank.h"
#include "doclib/search/sections.h"
#include "doclib/search/snippet.h"
#include "doclib/store/blobs.h"
#include "doclib/store/catalogue.h"
#include "doclib/store/derived_db.h"
#include "doclib/store/derived_index.h"
#include "doclib/store/manifest_codec.h"
#include "doclib/store/own_writes.h"

namespace doclib::search {

namespace {

using derived::Statement;

// Bumped whenever what a section row or a document's part holds changes:
// every document is then indexed again.
constexpr std::string_view kRowFormat = "s12";

// Sections of a document take consecutive rowids, so that a document's rows
// are one range (search_docs) and never need a scan to find or delete.
constexpr const char* kSectionsSchema =
    // What a search that finds every document reads of each: kept apart from
    // what only the hits of a page need (search_doc_parts), so that it reads
    // a third of the bytes.
    "CREATE TABLE IF NOT EXISTS search_docs("
    " doc_id TEXT PRIMARY KEY,"
    " digest TEXT NOT NULL,"    // names the part (partDigest)
    " first_row INTEGER NOT NULL,"
    " row_count INTEGER NOT NULL,"
    " scope BLOB NOT NULL,"  // encodeManifestBinary(scopePart(manifest))
    " manifest BLOB NOT NULL,"  // the manifest file's name and identity (manifestRecord), or empty
    " status TEXT NOT NULL,"    // the lifecycle status the scope holds: all a scope without constraints reads
    " sum INTEGER NOT NULL,"  // guards the row against damage SQLite cannot see
    " owner BLOB NOT NULL);"  // what a search without filters reads of the row, with its own hash (owner_record.h)
    "CREATE TABLE IF NOT EXISTS search_doc_parts("
    " doc_id TEXT PRIMARY KEY,"
    " part BLOB NOT NULL,"   // encodeManifestBinary(indexedPart(manifest))
    " blobs BLOB NOT NULL,"  // identities of the blobs the rows were read from (blobIdentities)
    " sum INTEGER NOT NULL);"  // of the blobs; the digest names the part
    // Finds the document of a row without reading every document's row,
    // and holds all a search whose filter reads the status alone needs of
    // it: such a search that finds every document reads the index alone,
    // one column of it for each document.
    "CREATE INDEX IF NOT EXISTS search_docs_by_row ON search_docs(first_row, row_count, owner);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_sections USING fts5("
    " doc_title, heading, keywords, body,"
    " doc_id UNINDEXED, section_id UNINDEXED, section_title UNINDEXED, token_estimate UNINDEXED, sum UNINDEXED,"
    " tokenize = 'porter cjk_bigram remove_diacritics 2',"  // cjk.h
    // Prefixes of up to three characters read one list each instead of
    // merging the lists of every word they begin.
    " prefix = '1 2 3');"
    // The library state the tables were last found to hold exactly.
    "CREATE TABLE IF NOT EXISTS search_state("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " library TEXT NOT NULL);"
    // How many rows hold each phrase searched for (PhraseRows, rank.h),
    // counted when first searched; forgotten whenever the rows change.
    "CREATE TABLE IF NOT EXISTS search_phrase_rows("
    " phrase TEXT PRIMARY KEY,"  // as the match expression writes it (matchPhrases)
    " total INTEGER NOT NULL,"   // rows of search_sections when counted
    " rows INTEGER NOT NULL,"
    " sum INTEGER NOT NULL)";

constexpr const char* kDropSections =
    "DROP TABLE IF EXISTS search_sections; DROP TABLE IF EXISTS search_docs; DROP TABLE IF EXISTS search_state;"
    "DROP TABLE IF EXISTS search_doc_parts;"
    "DROP TABLE IF EXISTS search_phrase_rows;";

// The sections' tables and their words' lists (postings.h).
const char* schema() {
  static const std::string text = std::string(kSectionsSchema) + ";" + kPostingsSchema;
  return text.c_str();
}
const char* dropSchema() {
  static const std::string text = std::string(kDropSections) + kDropPostings;
  return text.c_str();
}

constexpr const char* kRankSql =
    "SELECT rowid, section_rank(search_sections, ?2) FROM search_sections WHERE search_sections MATCH ?1";

// A hit's row, by its rowid alone: no match to run.
constexpr const char* kHitSql =
    "SELECT doc_id, section_id, section_title, token_estimate, doc_title, heading, keywords, body, sum"
    " FROM search_sections WHERE rowid = ?1";

// The index's snippet of a hit, for a hit the caller could not place.
constexpr const char* kSnippetSql =
    "SELECT snippet(search_sections, 3, char(0xFDD0), char(0xFDD1), '…', 16)"  // snippet.h
    " FROM search_sections WHERE search_sections MATCH ?1 AND rowid = ?2";

struct Failure {
  std::string message;
  bool damaged = false;  // the tables are unreadable: drop them and build again
  bool stale = false;    // the tables are behind the library: update them
};

Failure failureOf(sqlite3* db) {
  int code = sqlite3_errcode(db) & 0xff;
  return {sqlite3_errmsg(db), code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_ERROR};
}

template <typename T>
using Result = std::expected<T, Failure>;

struct IndexedDoc {
  std::string digest;
  int64_t first = 0;
  int64_t count = 0;
  std::string part;  // read only where it is needed (partOf)
  std::string scope;
  std::string blobs;
  std::string manifest;
  std::string status;
};

// Fields joined with their lengths, so that no two rows share a text. The
// joined text is built in one buffer per thread: a search checks the row of
// every document with hits. A section's body can be large; a buffer grown
// for one is not kept.
int64_t fieldsSum(std::initializer_list<std::string_view> fields) {
  constexpr size_t kKeptBuffer = 64 * 1024;
  thread_local std::string key;
  key.clear();
  for (std::string_view f : fields) {
    const uint64_t size = f.size();
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(f);
  }
  const auto sum = static_cast<int64_t>(std::hash<std::string>{}(key));
  if (key.capacity() > kKeptBuffer) std::string().swap(key);
  return sum;
}

// A number's decimal text, as std::to_string writes it, in a buffer of the
// caller's: a search sums the row of every document with hits.
struct NumberText {
  explicit NumberText(int64_t v) : size(static_cast<size_t>(std::to_chars(digits, std::end(digits), v).ptr - digits)) {}
  operator std::string_view() const { return {digits, size}; }
  char digits[20];
  size_t size;
};

// The part and the blobs are left out: the digest names the part (a part
// read is checked against it), and the blobs carry a sum of their own.
int64_t docSum(std::string_view docId, const IndexedDoc& d) {
  return fieldsSum({docId, d.digest, NumberText(d.first), NumberText(d.count), d.scope, d.manifest, d.status});
}

int64_t blobsSum(std::string_view docId, std::string_view blobs) { return fieldsSum({docId, blobs}); }

// What search_docs_by_row holds of a document beside its first row.
std::string ownerRecord(std::string_view docId, const IndexedDoc& d) {
  return encodeOwnerRecord({d.first, d.count, d.status, docId, d.manifest});
}

std::string partDigest(std::string_view part) { return std::string(kRowFormat) + ':' + files::sha256Hex(part); }

constexpr int64_t kSettleNanos = 1000000000;

std::vector<std::string> primaryBlobDigests(const LocalDocManifest& m) {
  std::vector<std::string> out;
  if (m.files.empty()) return out;
  const DocFileEntry& entry = m.files.front();
  if (entry.chunks.empty()) out.push_back(entry.digest);
  for (const DocBlobChunkRef& chunk : entry.chunks) out.push_back(chunk.digest);
  return out;
}

// The paths and identities of the blobs the document's rows are read from,
// taken before they are read; "" when one of them is missing or changed less
// than a second ago (file times are coarse) and not written by us just now
// (own_writes.h), so that the rows are checked again on the next call.
std::string blobIdentities(const Store& store, const LocalDocManifest& m, std::optional<OwnWrites>& own) {
  const int64_t checked = nowNanos();
  std::string out;
  for (const std::string& digest : primaryBlobDigests(m)) {
    std::string path = blobFilePath(store, digest);
    std::optional<FileIdentity> id = regularFileIdentity(path);
    if (!id) return std::string();
    if (id->newest() > checked - kSettleNanos) {
      if (!own) own.emplace(store);
      if (!own->vouchFor(path, *id)) return std::string();
    }
    const uint64_t size = path.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += path;
    appendIdentity(out, *id);
  }
  return out;
}

// Examines the store's files by paths relative to its folders, opened once:
// a search that finds every document checks thousands of files, and most of
// a stat's cost is walking the path. The checks go to FileChecks, which
// makes them on a thread of its own while the ranking goes on.
class FileProbe {
 public:
  explicit FileProbe(const Store& store)
      : root_(store.BlobsDir() + '/'), rootFd_(openDir(store.BlobsDir())), manifestsFd_(openDir(store.ManifestsDir())) {}
  ~FileProbe() {
    for (int fd : {rootFd_, manifestsFd_})
      if (fd >= 0) ::close(fd);
  }
  FileProbe(const FileProbe&) = delete;
  FileProbe& operator=(const FileProbe&) = delete;

  // Asks `checks` whether the regular file at path (links followed) is still
  // `was`; at once when it lies outside the blobs folder.
  bool expectFile(FileChecks& checks, std::string_view path, const FileIdentity& was) const {
    if (rootFd_ < 0 || !path.starts_with(root_)) return regularFileIdentity(std::string(path)) == was;
    return checks.expect(rootFd_, path.substr(root_.size()), was);
  }
  // The same for the manifest file `name`.
  bool expectManifest(FileChecks& checks, std::string_view name, const FileIdentity& was) const {
    if (manifestsFd_ < 0 || name.empty() || name.find('/') != std::string_view::npos) return false;
    return checks.expect(manifestsFd_, name, was);
  }

 private:
  static int openDir(const std::string& path) { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

  std::string root_;
  int rootFd_, manifestsFd_;
};

// Whether every blob the rows were read from is still the file it was,
// asking `same` of each; false when the record cannot be read.
template <typename Same>
bool eachBlobSame(std::string_view recorded, const Same& same) {
  if (recorded.empty()) return false;
  while (!recorded.empty()) {
    uint64_t size = 0;
    if (recorded.size() < sizeof size) return false;
    std::memcpy(&size, recorded.data(), sizeof size);
    recorded.remove_prefix(sizeof size);
    if (recorded.size() < size + kIdentityBytes) return false;
    const std::string_view path = recorded.substr(0, size);
    recorded.remove_prefix(size);
    const FileIdentity was = readIdentity(recorded);
    recorded.remove_prefix(kIdentityBytes);
    if (!same(path, was)) return false;
  }
  return true;
}

bool blobsUnchanged(std::string_view recorded) {
  return eachBlobSame(recorded,
                      [](std::string_view path, const FileIdentity& was) {
                        return regularFileIdentity(std::string(path)) == was;
                      });
}

// The manifest file a document was read from, as the rows record it: its
// name in the manifests directory and its identity when it was scanned; ""
// when it had not settled then (LibrarySnapshot::manifests).
std::string manifestRecord(const std::optional<ScanEntry>& file) {
  if (!file) return std::string();
  std::string out;
  const uint64_t size = file->name.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += file->name;
  appendIdentity(out, file->id);
  return out;
}

// Whether the manifest file is still the one the rows were built from: an
// edit in place changes no directory, only the file.
bool manifestUnchanged(const FileProbe& probe, FileChecks& checks, std::string_view recorded) {
  uint64_t size = 0;
  if (recorded.size() < sizeof size) return false;
  std::memcpy(&size, recorded.data(), sizeof size);
  recorded.remove_prefix(sizeof size);
  if (recorded.size() != size + kIdentityBytes) return false;
  return probe.expectManifest(checks, recorded.substr(0, size), readIdentity(recorded.substr(size)));
}

using IndexedDocs = std::map<std::string, IndexedDoc>;

// What a document's rows are built from, and what they are keyed by. The
// key covers the manifest's content, not the digest it claims: a manifest
// edited by hand keeps its digest.
struct RowSource {
  std::string key;  // partDigest(part)
  std::string part;
  std::string scope;
  std::string status;    // the scope's lifecycle status
  std::string manifest;  // manifestRecord
};

using RowSources = std::map<std::string, RowSource>;

RowSources rowSourcesOf(const Manifests& manifests, const ManifestOrigins& origins) {
  RowSources out;
  for (const auto& [id, m] : manifests) {
    RowSource& source = out[id];
    source.part = encodeManifestBinary(indexedPart(m));
    source.scope = encodeManifestBinary(scopePart(m));
    source.status = m.lifecycle_status;
    source.key = partDigest(source.part);
    auto origin = origins.find(id);
    if (origin != origins.end()) source.manifest = manifestRecord(origin->second);
  }
  return out;
}

// Whether the rows hold what the document's files hold.
bool rowsCurrent(const IndexedDoc& doc, const RowSource& source) {
  return doc.digest == source.key && doc.scope == source.scope && blobsUnchanged(doc.blobs);
}

// ... and know the manifest file they were built from, as it is now.
bool current(const IndexedDoc& doc, const RowSource& source) {
  return rowsCurrent(doc, source) && !source.manifest.empty() && doc.manifest == source.manifest;
}

// What the state table holds for the library state `library`. It names the
// layout too: tables of another layout are replaced one by one when they
// are opened (derived_db.h), and a state kept beside new, empty tables must
// not claim they hold the library.
std::string stateOf(const std::string& library) {
  static const std::string layout = files::sha256Hex(schema()).substr(0, 16);
  return std::string(kRowFormat) + ':' + layout + ':' + library;
}

// Of search_docs, named d in every statement that selects them.
constexpr const char* kDocColumns = "d.doc_id, d.digest, d.first_row, d.row_count, d.scope, d.manifest, d.status, d.sum";
constexpr int kAfterDocColumns = 8;
// Of search_doc_parts, named p, after kDocColumns.
constexpr const char* kPartsJoin = " JOIN search_doc_parts p ON p.doc_id = d.doc_id";

// What a search whose filter reads the status alone needs of a document,
// as search_docs_by_row holds it.
constexpr const char* kOwnerColumns = "d.first_row, d.owner";

// Reads a document's row from a statement selecting kOwnerColumns into id
// and doc, whose other fields are left as they were; false when its
// checksum fails. Reading into the same strings row after row reuses their
// memory.
bool readOwnerRow(Statement& select, std::string& id, IndexedDoc& doc) {
  return decodeOwnerRecord(select.columnView(1), doc.first, doc.count, doc.status, id, doc.manifest) &&
         doc.first == select.columnInt(0);
}

// The same from a statement selecting kDocColumns, without the part and the
// blobs.
bool readDocRow(Statement& select, std::string& id, IndexedDoc& doc) {
  id.assign(select.columnView(0));
  doc.digest.assign(select.columnView(1));
  doc.first = select.columnInt(2);
  doc.count = select.columnInt(3);
  doc.scope.assign(select.columnView(4));
  doc.manifest.assign(select.columnView(5));
  doc.status.assign(select.columnView(6));
  return select.columnInt(7) == docSum(id, doc);
}

// A document's row from a statement selecting kDocColumns, without its part
// and blobs; nothing when its checksum fails.
std::optional<IndexedDocs::value_type> docRow(Statement& select) {
  std::string id;
  IndexedDoc doc;
  if (!readDocRow(select, id, doc)) return std::nullopt;
  return IndexedDocs::value_type(std::move(id), std::move(doc));
}

// The blobs of a document whose row is read, from the columns
// p.blobs, p.sum that follow kDocColumns; false when their sum fails or
// they are missing.
bool readBlobs(Statement& select, IndexedDocs::value_type& doc) {
  doc.second.blobs = std::string(select.columnView(kAfterDocColumns));
  return select.columnInt(kAfterDocColumns + 1) == blobsSum(doc.first, doc.second.blobs);
}

// Every document's row with its blobs; with checkParts, each part is also
// checked against its digest (a call that loads the manifests anyway can
// afford it, and one that can write repairs what it finds). A document
// without its parts' row is damage.
Result<IndexedDocs> loadIndexed(sqlite3* db, bool checkParts = false) {
  Statement select(db, (std::string("SELECT ") + kDocColumns + ", p.blobs, p.sum" + (checkParts ? ", p.part" : "") +
                        " FROM search_docs d LEFT" + kPartsJoin)
                           .c_str());
  if (!select.ok()) return std::unexpected(failureOf(db));
  IndexedDocs out;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    std::optional<IndexedDocs::value_type> row = docRow(select);
    if (!row || !readBlobs(select, *row) ||
        (checkParts && partDigest(select.columnView(kAfterDocColumns + 2)) != row->second.digest))
      return std::unexpected(Failure{"a damaged row", true});
    out.insert(std::move(*row));
  }
  if (rc != SQLITE_DONE) return std::unexpected(failureOf(db));
  return out;
}

bool upToDate(const IndexedDocs& indexed, const RowSources& sources) {
  if (indexed.size() != sources.size()) return false;
  auto it = indexed.begin();
  for (const auto& [id, source] : sources) {
    if (it->first != id || !current(it->second, source)) return false;
    ++it;
  }
  return true;
}

Result<std::string> loadState(sqlite3* db) {
  Statement select(db, "SELECT library FROM search_state WHERE id = 1");
  if (!select.ok()) return std::unexpected(failureOf(db));
  int rc = select.step();
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) return std::unexpected(failureOf(db));
  return select.column(0);
}

// Records the library state the tables hold, or forgets it for "".
bool saveState(sqlite3* db, const std::string& library) {
  if (library.empty()) return sqlite3_exec(db, "DELETE FROM search_state", nullptr, nullptr, nullptr) == SQLITE_OK;
  Statement upsert(db, "INSERT OR REPLACE INTO search_state(id, library) VALUES(1, ?1)");
  return upsert.ok() && upsert.bind(1, stateOf(library)) && upsert.step() == SQLITE_DONE;
}

std::string keywordsOf(const LocalDocManifest& m) {
  std::string out = m.doc_id + " " + m.summary;
  for (const auto* list : {&m.tags, &m.guide.concepts})
    for (const std::string& item : *list) out += " " + item;
  return out;
}

int64_t sectionSum(std::string_view docTitle, std::string_view headings, std::string_view keywords,
                   std::string_view body, std::string_view docId, std::string_view sectionId,
                   std::string_view sectionTitle, int64_t tokens) {
  return fieldsSum({docTitle, headings, keywords, body, docId, sectionId, sectionTitle, NumberText(tokens)});
}

bool forgetPhraseRows(sqlite3* db) {
  return sqlite3_exec(db, "DELETE FROM search_phrase_rows", nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t phraseRowsSum(std::string_view phrase, const PhraseRows::Entry& e) {
  return fieldsSum({phrase, NumberText(e.total), NumberText(e.rows)});
}

// The counts remembered for the phrases; an entry left unknown for a row
// that fails its checksum or cannot be read.
PhraseRows loadPhraseRows(sqlite3* db, const std::vector<std::string>& phrases) {
  PhraseRows known;
  known.phrases.resize(phrases.size());
  Statement select(db, "SELECT total, rows, sum FROM search_phrase_rows WHERE phrase = ?1");
  if (!select.ok()) return known;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (select.bind(1, phrases[i]) && select.step() == SQLITE_ROW) {
      PhraseRows::Entry e{select.columnInt(1), select.columnInt(0), false};
      if (phraseRowsSum(phrases[i], e) == select.columnInt(2)) known.phrases[i] = e;
    }
    if (!select.reset()) break;
  }
  return known;
}

// Best effort: remembers the counts this query made, in the transaction
// that read the rows they count. A read transaction that another writer
// has overtaken cannot write, and so cannot store counts of rows that have
// since changed; the file is left alone for an index built in memory.
void savePhraseRows(sqlite3* db, const std::vector<std::string>& phrases, const PhraseRows& known) {
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file || phrases.size() != known.phrases.size()) return;
  std::optional<Statement> upsert;
  for (size_t i = 0; i < phrases.size(); ++i) {
    const PhraseRows::Entry& e = known.phrases[i];
    if (!e.counted) continue;
    if (!upsert) upsert.emplace(db, "INSERT OR REPLACE INTO search_phrase_rows(phrase, total, rows, sum)"
                                    " VALUES(?1, ?2, ?3, ?4)");
    if (!upsert->ok() || !upsert->bind(1, phrases[i]) || !upsert->bindInt(2, e.total) ||
        !upsert->bindInt(3, e.rows) || !upsert->bindInt(4, phraseRowsSum(phrases[i], e)) ||
        upsert->step() != SQLITE_DONE || !upsert->reset())
      return;
  }
}

class Writer {
 public:
  explicit Writer(sqlite3* db)
      : db_(db),
        deleteRows_(db, "DELETE FROM search_sections WHERE rowid BETWEEN ?1 AND ?2"),
        deleteDoc_(db, "DELETE FROM search_docs WHERE doc_id = ?1"),
        deleteParts_(db, "DELETE FROM search_doc_parts WHERE doc_id = ?1"),
        insertRow_(db,
                   "INSERT INTO search_sections(rowid, doc_title, heading, keywords, body, doc_id, section_id,"
                   " section_title, token_estimate, sum) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        insertDoc_(db,
                   "INSERT INTO search_docs(doc_id, digest, first_row, row_count, scope, manifest, status, sum,"
                   " owner) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
        insertParts_(db, "INSERT OR REPLACE INTO search_doc_parts(doc_id, part, blobs, sum) VALUES(?1, ?2, ?3, ?4)"),
        updateDoc_(db, "UPDATE search_docs SET manifest = ?2, sum = ?3, owner = ?4 WHERE doc_id = ?1"),
        rowTexts_(db,
                  "SELECT rowid, doc_title, heading, keywords, body FROM search_sections"
                  " WHERE rowid BETWEEN ?1 AND ?2"),
        postings_(db) {}

  bool ok() const {
    return deleteRows_.ok() && deleteDoc_.ok() && deleteParts_.ok() && insertRow_.ok() && insertDoc_.ok() &&
           insertParts_.ok() && updateDoc_.ok() &&
           rowTexts_.ok() && postings_.ok();
  }

  // Writes the words' lists of the rows added and removed; before the
  // transaction commits.
  Result<void> finish() {
    if (!noted(postings_.flush())) return std::unexpected(failure());
    return {};
  }

  // Why the last call failed.
  Failure failure() const { return postingsFailure_ ? *postingsFailure_ : failureOf(db_); }

  // Records where the document's manifest now is, for rows that stay.
  bool saveManifest(const std::string& docId, const IndexedDoc& doc) {
    return updateDoc_.bind(1, docId) && updateDoc_.bindBlob(2, doc.manifest) &&
           updateDoc_.bindInt(3, docSum(docId, doc)) && updateDoc_.bindBlob(4, ownerRecord(docId, doc)) &&
           updateDoc_.step() == SQLITE_DONE && updateDoc_.reset();
  }

  bool remove(const std::string& docId, const IndexedDoc& doc) {
    if (!forgetPhraseRowsOnce()) return false;
    if (doc.count > 0) {
      // The rows' words are found in their text as it was added.
      if (!rowTexts_.bindInt(1, doc.first) || !rowTexts_.bindInt(2, doc.first + doc.count - 1)) return false;
      int rc;
      while ((rc = rowTexts_.step()) == SQLITE_ROW) {
        const RankedText text{rowTexts_.columnView(1), rowTexts_.columnView(2), rowTexts_.columnView(3),
                              rowTexts_.columnView(4)};
        if (!noted(postings_.remove(rowTexts_.columnInt(0), text))) return false;
      }
      if (rc != SQLITE_DONE || !rowTexts_.reset()) return false;
      if (!deleteRows_.bindInt(1, doc.first) || !deleteRows_.bindInt(2, doc.first + doc.count - 1) ||
          deleteRows_.step() != SQLITE_DONE || !deleteRows_.reset())
        return false;
    }
    return deleteDoc_.bind(1, docId) && deleteDoc_.step() == SQLITE_DONE && deleteDoc_.reset() &&
           deleteParts_.bind(1, docId) && deleteParts_.step() == SQLITE_DONE && deleteParts_.reset();
  }

  // Rows from nextRow on. A document whose text cannot be read is left out
  // (and tried again next time): read would refuse it as well.
  bool add(const Store& store, const LocalDocManifest& m, const RowSource& source, int64_t& nextRow) {
    if (!forgetPhraseRowsOnce()) return false;
    // Before the blobs are read: a change after this shows next time.
    IndexedDoc doc{source.key,      nextRow,      0, source.part, source.scope, blobIdentities(store, m, own_),
                   source.manifest, source.status};
    auto text = loadPrimaryTextForManifest(store, m);
    if (!text) return true;
    std::vector<SearchSection> sections = splitSections(std::move(text->body));
    const std::string keywords = keywordsOf(m);
    for (const SearchSection& s : sections) {
      const int64_t sum = sectionSum(m.title, s.headings, keywords, s.text, m.doc_id, s.section_id, s.title,
                                     s.token_estimate);
      if (!noted(postings_.add(nextRow, RankedText{m.title, s.headings, keywords, s.text}))) return false;
      bool bound = insertRow_.bindInt(1, nextRow++) && insertRow_.bind(2, m.title) && insertRow_.bind(3, s.headings) &&
                   insertRow_.bind(4, keywords) && insertRow_.bind(5, s.text) && insertRow_.bind(6, m.doc_id) &&
                   insertRow_.bind(7, s.section_id) && insertRow_.bind(8, s.title) &&
                   insertRow_.bindInt(9, s.token_estimate) && insertRow_.bindInt(10, sum);
      if (!bound || insertRow_.step() != SQLITE_DONE || !insertRow_.reset()) return false;
    }
    doc.count = static_cast<int64_t>(sections.size());
    return insertDoc_.bind(1, m.doc_id) && insertDoc_.bind(2, doc.digest) && insertDoc_.bindInt(3, doc.first) &&
           insertDoc_.bindInt(4, doc.count) && insertDoc_.bindBlob(5, doc.scope) &&
           insertDoc_.bindBlob(6, doc.manifest) && insertDoc_.bind(7, doc.status) &&
           insertDoc_.bindInt(8, docSum(m.doc_id, doc)) && insertDoc_.bindBlob(9, ownerRecord(m.doc_id, doc)) &&
           insertDoc_.step() == SQLITE_DONE && insertDoc_.reset() &&
           insertParts_.bind(1, m.doc_id) && insertParts_.bindBlob(2, doc.part) && insertParts_.bindBlob(3, doc.blobs) &&
           insertParts_.bindInt(4, blobsSum(m.doc_id, doc.blobs)) && insertParts_.step() == SQLITE_DONE &&
           insertParts_.reset();
  }

 private:
  bool noted(const PostingsResult<void>& done) {
    if (!done) postingsFailure_ = Failure{done.error().message, done.error().damaged};
    return done.has_value();
  }

  // Remembered counts are of the rows as they were: forgotten before this
  // pass changes the first of them.
  bool forgetPhraseRowsOnce() {
    if (!forgotten_) forgotten_ = forgetPhraseRows(db_);
    return forgotten_;
  }

  sqlite3* db_;
  bool forgotten_ = false;
  Statement deleteRows_, deleteDoc_, deleteParts_, insertRow_, insertDoc_, insertParts_, updateDoc_, rowTexts_;
  PostingsWriter postings_;
  std::optional<Failure> postingsFailure_;
  std::optional<OwnWrites> own_;  // read when a blob has not settled
};

// Rows written in one pass land in many segments of FTS5's index, and a
// match merges every segment's list of each term on each call: a search
// that finds every section paid about four times the instructions to step
// through its matches. After a pass that wrote as many documents as it
// kept, the segments are merged into one (the answers do not change: the
// statistics the ranking reads are those of the rows). A file only: an
// index built in memory serves one call.
bool mergeSegments(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file) return true;
  return sqlite3_exec(db, "INSERT INTO search_sections(search_sections) VALUES('optimize')", nullptr, nullptr,
                      nullptr) == SQLITE_OK;
}

Result<int64_t> nextRowId(sqlite3* db) {
  Statement last(db, "SELECT rowid FROM search_sections ORDER BY rowid DESC LIMIT 1");
  if (!last.ok()) return std::unexpected(failureOf(db));
  int rc = last.step();
  if (rc == SQLITE_DONE) return 1;
  if (rc != SQLITE_ROW) return std::unexpected(failureOf(db));
  return last.columnInt(0) + 1;
}

// Brings the tables to the manifests' state. Runs inside the caller's write
// transaction.
Result<IndexedDocs> update(sqlite3* db, const Store& store, const Manifests& manifests, const RowSources& sources) {
  Result<IndexedDocs> indexed = loadIndexed(db, true);
  if (!indexed) return indexed;
  // Sections without any document's row (the documents' table was replaced
  // by one of another layout) would still count in the ranking's statistics.
  if (indexed->empty() && (sqlite3_exec(db, "DELETE FROM search_sections", nullptr, nullptr, nullptr) != SQLITE_OK ||
                           !forgetPhraseRows(db) || !clearPostings(db)))
    return std::unexpected(failureOf(db));
  // Sections written without the words' lists cannot be kept.
  if (PostingsResult<bool> started = postingsStarted(db); !started || !*started)
    return std::unexpected(Failure{"the words' lists are missing", true});
  Writer writer(db);
  if (!writer.ok()) return std::unexpected(failureOf(db));
  for (auto it = indexed->begin(); it != indexed->end();) {
    auto source = sources.find(it->first);
    if (source != sources.end() && rowsCurrent(it->second, source->second)) {
      // A manifest written anew with the same content keeps its rows.
      if (it->second.manifest != source->second.manifest) {
        it->second.manifest = source->second.manifest;
        if (!writer.saveManifest(it->first, it->second)) return std::unexpected(failureOf(db));
      }
      ++it;
      continue;
    }
    if (!writer.remove(it->first, it->second)) return std::unexpected(writer.failure());
    it = indexed->erase(it);
  }
  Result<int64_t> next = nextRowId(db);
  if (!next) return std::unexpected(next.error());
  const size_t kept = indexed->size();
  size_t added = 0;
  for (const auto& [id, m] : manifests) {
    if (indexed->contains(id)) continue;
    if (!writer.add(store, m, sources.at(id), *next)) return std::unexpected(writer.failure());
    ++added;
  }
  if (Result<void> written = writer.finish(); !written) return std::unexpected(written.error());
  if (added > 0 && added >= kept && !mergeSegments(db)) return std::unexpected(failureOf(db));
  return loadIndexed(db);
}

// Hands a document's manifest (whole, or its indexedPart) to `use`; false
// when it cannot be had. Parts are decoded for the moment of the call only:
// keeping ten thousand of them costs more than decoding one twice.
using Use = std::function<void(const LocalDocManifest&)>;
using Lookup = std::function<bool(const std::string& docId, const Use&)>;
// Whether a document's sections may be hits; nothing when its manifest
// cannot be had.
using Judge = std::function<std::optional<bool>(const std::string& id, const IndexedDoc&)>;
// Whether a document's rows still hold what its files hold, when the caller
// has not checked every document. Its manifest is asked once per document
// with hits, before the scope is judged by it; a check may pass for now and
// be settled once the rows are read. Its text is asked only for the
// documents of the hits up to the end of the page: the blobs of ten
// thousand documents cost a search that finds them all more than its
// ranking, and a blob changed in place is caught where its text would be
// shown (a hit over it, or a read of it).
struct Fresh {
  std::function<bool(const IndexedDoc&)> manifest, text;
  std::function<bool()> settled;  // whether every manifest check asked for passed
};

struct Ranked {
  int64_t row;
  double score;  // higher is better
  std::string docId;  // ties: documents by id, then sections in document order
};

// The document a row belongs to, when its sections may be hits. Each
// document with hits is asked once whether they may be (scope, and when the
// caller has not checked every document, its files).
class Owners {
 public:
  virtual ~Owners() = default;
  // The id of the document holding the row, or nothing when it is not
  // wanted. Valid until the next call.
  virtual const std::string* find(int64_t row) = 0;
  // Why the answer cannot stand, once the rows are read.
  virtual std::optional<Failure> failure() const = 0;
  // Once the rows are read: releases what the lookups hold open.
  virtual void done() {}
  // Why the hits up to the end of the page cannot stand, if they cannot.
  virtual std::optional<Failure> confirm(const std::vector<Ranked>&) { return std::nullopt; }
};

Failure missingDocument() { return {"a document of the index cannot be read", true}; }

// The owners among documents already loaded, by their row ranges.
class RowOwners final : public Owners {
 public:
  RowOwners(const IndexedDocs& docs, const Judge& judge) : judge_(judge) {
    for (const auto& entry : docs) {
      const IndexedDoc& doc = entry.second;
      if (doc.count > 0) ranges_.push_back({doc.first, doc.first + doc.count, &entry});
    }
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  }
  const std::string* find(int64_t row) override {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), row,
                               [](int64_t r, const Range& range) { return r < range.begin; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    if (row >= it->end) return nullptr;
    if (it->verdict == Verdict::kUnknown) {
      std::optional<bool> allowed = judge_(it->doc->first, it->doc->second);
      missing_ = missing_ || !allowed;
      it->verdict = allowed && *allowed ? Verdict::kAllowed : Verdict::kRefused;
    }
    return it->verdict == Verdict::kAllowed ? &it->doc->first : nullptr;
  }
  std::optional<Failure> failure() const override {
    return missing_ ? std::optional<Failure>(missingDocument()) : std::nullopt;
  }

 private:
  enum class Verdict { kUnknown, kAllowed, kRefused };
  struct Range {
    int64_t begin, end;
    const IndexedDocs::value_type* doc;
    Verdict verdict = Verdict::kUnknown;
  };
  const Judge& judge_;
  std::vector<Range> ranges_;
  bool missing_ = false;
};

// The owners read from the documents' table as the rows come, for a search
// from the index alone: only documents with hits are read, each once (rows
// come in rowid order, a document's rows are one range), and none is kept,
// so a search that finds every section holds no row per document.
class SeekOwners final : public Owners {
 public:
  // statusOnly: the judge reads no more of a document than its status.
  SeekOwners(sqlite3* db, const Judge& judge, const Fresh& fresh, bool statusOnly)
      : db_(db),
        row_(statusOnly ? readOwnerRow : readDocRow),
        owner_(db, (std::string("SELECT ") + (statusOnly ? kOwnerColumns : kDocColumns) +
                    " FROM search_docs d WHERE first_row <= ?1 AND row_count > 0 ORDER BY first_row DESC LIMIT 1")
                       .c_str()),
        // Documents with rows have ranges of their own: no two share a first row.
        next_(db, (std::string("SELECT ") + (statusOnly ? kOwnerColumns : kDocColumns) +
                   " FROM search_docs d WHERE first_row > ?1 AND row_count > 0 ORDER BY first_row")
                      .c_str()),
        byId_(db, (std::string("SELECT ") + kDocColumns + ", p.blobs, p.sum FROM search_docs d" + kPartsJoin +
                   " WHERE d.doc_id = ?1")
                      .c_str()),
        judge_(judge),
        fresh_(fresh) {
    if (!owner_.ok()) failure_ = failureOf(db);
  }
  const std::string* find(int64_t row) override {
    if (failure_) return nullptr;
    if (row < begin_ || row >= end_) seek(row);
    return !failure_ && allowed_ ? &id_ : nullptr;
  }
  std::optional<Failure> failure() const override { return failure_; }
  std::optional<Failure> confirm(const std::vector<Ranked>& ranked) override {
    std::vector<std::string_view> ids;
    for (const Ranked& r : ranked) ids.push_back(r.docId);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::string_view id : ids) {
      if (!byId_.ok() || !byId_.bind(1, id)) return failureOf(db_);
      const int found = byId_.step();
      std::optional<IndexedDocs::value_type> doc = found == SQLITE_ROW ? docRow(byId_) : std::nullopt;
      if (found != SQLITE_ROW && found != SQLITE_DONE) return failureOf(db_);
      if (!doc || !readBlobs(byId_, *doc)) return Failure{"a damaged row", true};
      const bool same = fresh_.text(doc->second);
      if (!byId_.reset()) return failureOf(db_);
      if (!same) return Failure{"out of date", false, true};
    }
    return std::nullopt;
  }
  void done() override {
    (void)next_.reset();
    following_ = false;
    if (fresh_.settled && !fresh_.settled() && !failure_) failure_ = Failure{"out of date", false, true};
  }

 private:
  void seek(int64_t row) {
    allowed_ = false;
    if (row == end_ && end_ > begin_ && follow(row)) return;
    following_ = false;
    const int found = owner_.bindInt(1, row) ? owner_.step() : SQLITE_ERROR;
    const bool read = found == SQLITE_ROW && row_(owner_, rowId_, rowDoc_);
    if (found != SQLITE_ROW && found != SQLITE_DONE) {
      failure_ = failureOf(db_);
    } else if (found == SQLITE_ROW && !read) {
      failure_ = Failure{"a damaged row", true};
    } else if (!read || row >= rowDoc_.first + rowDoc_.count) {
      // A document's rows and its row are written together: a row no
      // document owns means the tables were damaged.
      failure_ = Failure{"a row without its document", true};
    } else {
      begin_ = rowDoc_.first;
      end_ = rowDoc_.first + rowDoc_.count;
      judge();
    }
    if (!owner_.reset() && !failure_) failure_ = failureOf(db_);
  }
  // When a match holds the sections of document after document, the row
  // after the last document's rows is most often the first of the next
  // document in row order: next_ steps to it instead of searching anew.
  // It settles the owner only when the search would find the same document
  // (the last, in the order of first rows, that starts at or before the
  // row: the document after it starts beyond the row); any other case is
  // left to the search.
  bool follow(int64_t row) {
    if (!next_.ok()) return false;
    if (!following_) {
      // The documents after the one found last (begin_ is its first row).
      if (!next_.reset() || !next_.bindInt(1, begin_)) return false;
      nextFound_ = next_.step();
      following_ = true;
    }
    if (nextFound_ != SQLITE_ROW) return false;
    if (!row_(next_, rowId_, rowDoc_)) {
      failure_ = Failure{"a damaged row", true};
      return true;
    }
    const int64_t first = rowDoc_.first, count = rowDoc_.count;
    if (first > row || row >= first + count) return false;
    nextFound_ = next_.step();
    if (nextFound_ != SQLITE_DONE && (nextFound_ != SQLITE_ROW || next_.columnInt(firstColumn()) <= row)) return false;
    begin_ = first;
    end_ = first + count;
    judge();
    return true;
  }
  // The document read last: its manifest before the scope is judged by it.
  void judge() {
    if (!fresh_.manifest(rowDoc_)) {
      failure_ = Failure{"out of date", false, true};
      return;
    }
    std::optional<bool> allowed = judge_(rowId_, rowDoc_);
    if (!allowed) {
      failure_ = missingDocument();
      return;
    }
    if (!*allowed) return;
    id_.swap(rowId_);
    allowed_ = true;
  }

  // Where the selected columns hold the first row, then the row count.
  int firstColumn() const { return row_ == readOwnerRow ? 0 : 2; }

  sqlite3* db_;
  bool (*row_)(Statement&, std::string&, IndexedDoc&);
  Statement owner_;
  Statement next_;          // the documents after the one found last, in row order
  Statement byId_;
  bool following_ = false;  // next_ is bound after the document found last
  int nextFound_ = SQLITE_DONE;
  const Judge& judge_;
  const Fresh& fresh_;
  int64_t begin_ = 0, end_ = 0;  // the rows of the document found last
  std::string id_;
  // The row read last, read into the same strings each time.
  std::string rowId_;
  IndexedDoc rowDoc_;
  bool allowed_ = false;
  std::optional<Failure> failure_;
};

// Orders hits: higher score first; ties by document id, then section order.
bool better(const Ranked& a, const Ranked& b) {
  if (a.score != b.score) return a.score > b.score;
  if (int order = a.docId.compare(b.docId); order != 0) return order < 0;
  return a.row < b.row;
}

// The best `keep` hits of those offered, and how many were offered: only
// the hits up to the end of the page need to be kept and ordered, and a
// search that finds every section should not hold them all.
class TopHits {
 public:
  // better(), without building a hit that is not kept.
  static bool beats(int64_t row, double score, const std::string& docId, const Ranked& b) {
    if (score != b.score) return score > b.score;
    if (int order = docId.compare(b.docId); order != 0) return order < 0;
    return row < b.row;
  }
  explicit TopHits(size_t keep) : keep_(keep) {}
  void offer(int64_t row, double score, const std::string& docId) {
    ++offered_;
    if (keep_ == 0) return;
    if (heap_.size() < keep_) {
      heap_.push_back({row, score, docId});
      std::push_heap(heap_.begin(), heap_.end(), better);  // the worst kept on top
    } else if (beats(row, score, docId, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      Ranked& r = heap_.back();
      r.row = row;
      r.score = score;
      r.docId = docId;
      std::push_heap(heap_.begin(), heap_.end(), better);
    }
  }
  int64_t offered() const { return offered_; }
  // The kept hits, best first.
  std::vector<Ranked> best() && {
    std::sort_heap(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
  }

 private:
  size_t keep_;
  int64_t offered_ = 0;
  std::vector<Ranked> heap_;
};

Result<HitPage> query(sqlite3* db, Owners& owners, const std::string& match, const Lookup& lookup, int64_t offset,
                      int64_t count, const PlaceHit& place) {
  offset = std::max<int64_t>(offset, 0);
  const int64_t end = count <= 0 ? 0 : offset > std::numeric_limits<int64_t>::max() - count ? offset : offset + count;
  TopHits top(static_cast<size_t>(end));
  const std::vector<std::string> phrases = matchPhrases(match);
  const ScoredRow offer = [&](int64_t row, double score) {
    if (const std::string* owner = owners.find(row)) top.offer(row, score, *owner);
  };
  // The words' lists rank a match of words and prefixes; FTS5 the rest.
  std::optional<PostingsResult<void>> listed = rankFromPostings(db, phrases, offer);
  PhraseRows known;
  if (listed) {
    owners.done();
    if (!*listed) return std::unexpected(Failure{listed->error().message, listed->error().damaged});
  } else {
    known = loadPhraseRows(db, phrases);
    // A statement of its own: the scores are read as doubles.
    sqlite3_stmt* rank = nullptr;
    if (sqlite3_prepare_v2(db, kRankSql, -1, &rank, nullptr) != SQLITE_OK ||
        sqlite3_bind_text(rank, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_pointer(rank, 2, &known, kPhraseRowsType, nullptr) != SQLITE_OK) {
      sqlite3_finalize(rank);
      return std::unexpected(failureOf(db));
    }
    int rc;
    while ((rc = sqlite3_step(rank)) == SQLITE_ROW) {
      int64_t row = sqlite3_column_int64(rank, 0);
      if (const std::string* owner = owners.find(row)) top.offer(row, sqlite3_column_double(rank, 1), *owner);
    }
    sqlite3_finalize(rank);
    std::optional<Failure> failed = rc != SQLITE_DONE ? std::optional<Failure>(failureOf(db)) : std::nullopt;
    owners.done();
    if (failed) return std::unexpected(std::move(*failed));
  }
  if (std::optional<Failure> failure = owners.failure()) return std::unexpected(std::move(*failure));
  const int64_t total = top.offered();
  const std::vector<Ranked> ranked = std::move(top).best();
  if (std::optional<Failure> failure = owners.confirm(ranked)) return std::unexpected(std::move(*failure));
  const auto wanted = static_cast<int64_t>(ranked.size());

  HitPage page;
  page.total = total;
  Statement hit(db, kHitSql);
  if (!hit.ok()) return std::unexpected(failureOf(db));
  std::optional<Statement> snippet;  // prepared for the first hit not placed
  for (int64_t i = offset; i < wanted; ++i) {
    const Ranked& r = ranked[static_cast<size_t>(i)];
    if (!hit.bindInt(1, r.row) || hit.step() != SQLITE_ROW) return std::unexpected(failureOf(db));
    const int64_t sum = sectionSum(hit.columnView(4), hit.columnView(5), hit.columnView(6), hit.columnView(7),
                                   hit.columnView(0), hit.columnView(1), hit.columnView(2), hit.columnInt(3));
    if (sum != hit.columnInt(8)) return std::unexpected(Failure{"a damaged row", true});
    SectionHit h;
    bool found = lookup(r.docId, [&](const LocalDocManifest& m) {
      h.doc_title = m.title;
      h.doc_token_estimate = m.token_estimate;
      if (!m.files.empty()) h.primary = m.files.front();
    });
    if (!found) return std::unexpected(missingDocument());
    h.doc_id = hit.column(0);
    h.section_id = hit.column(1);
    h.section_title = hit.column(2);
    h.token_estimate = hit.columnInt(3);
    h.score = std::round(r.score * 10000.0) / 10000.0;
    if (!hit.reset()) return std::unexpected(failureOf(db));
    if (!place || !place(h)) {
      if (!snippet) snippet.emplace(db, kSnippetSql);
      if (!snippet->ok() || !snippet->bind(1, match) || !snippet->bindInt(2, r.row) || snippet->step() != SQLITE_ROW)
        return std::unexpected(failureOf(db));
      h.snippet = boundSnippet(snippet->columnView(0));
      if (!snippet->reset()) return std::unexpected(failureOf(db));
    }
    page.hits.push_back(std::move(h));
  }
  if (!listed) savePhraseRows(db, phrases, known);
  return page;
}

// Ends the transaction begun: committed when the pass succeeded.
Result<HitPage> finish(sqlite3* db, Result<HitPage> page) {
  if (page && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return page;
  Failure failure = page ? failureOf(db) : page.error();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return std::unexpected(failure);
}

// Best effort: records that the tables hold the library state `library`,
// if they still hold exactly these manifests once the write lock is held.
void rememberState(sqlite3* db, const RowSources& sources, const std::string& library) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  Result<IndexedDocs> docs = loadIndexed(db);
  bool ok = docs && upToDate(*docs, sources) && saveState(db, library);
  sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
}

// One consistent pass: a read transaction while the tables are current,
// otherwise the write lock for the update and the query after it.
Result<HitPage> searchIn(sqlite3* db, const Store& store, const Manifests& manifests, const RowSources& sources,
                         const std::string& library, const std::string& match, const Allowed& allowed,
                         int64_t offset, int64_t count, const PlaceHit& place) {
  const Lookup lookup = [&](const std::string& docId, const Use& use) {
    auto it = manifests.find(docId);
    if (it == manifests.end()) return false;
    use(it->second);
    return true;
  };
  const Judge judge = [&](const std::string& id, const IndexedDoc&) -> std::optional<bool> {
    auto it = manifests.find(id);
    if (it == manifests.end()) return std::nullopt;
    return allowed(it->second);
  };
  bool remember = false;
  auto run = [&](const char* begin, bool write) -> Result<HitPage> {
    if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(failureOf(db));
    Result<IndexedDocs> docs = write ? update(db, store, manifests, sources) : loadIndexed(db, true);
    if (!docs) return finish(db, std::unexpected(docs.error()));
    const bool exact = upToDate(*docs, sources);
    if (!write && !exact) return finish(db, std::unexpected(Failure{"out of date", false, true}));
    if (write) {
      // Tables that changed, or miss a document whose text cannot be read,
      // hold no state a later call may trust unless this one names it.
      if (!saveState(db, exact ? library : std::string())) return finish(db, std::unexpected(failureOf(db)));
    } else if (!library.empty()) {
      Result<std::string> state = loadState(db);
      if (!state) return finish(db, std::unexpected(state.error()));
      remember = *state != stateOf(library);
    }
    // upToDate checked every document's blobs.
    RowOwners owners(*docs, judge);
    return finish(db, query(db, owners, match, lookup, offset, count, place));
  };
  Result<HitPage> page = run("BEGIN", false);
  if (page && remember) rememberState(db, sources, library);
  if (page || !page.error().stale) return page;
  return run("BEGIN IMMEDIATE", true);
}

}  // namespace

LocalDocManifest scopePart(const LocalDocManifest& m) {
  LocalDocManifest part;
  part.kind = m.kind;
  part.catalog = m.catalog;
  part.groups = m.groups;
  part.tags = m.tags;
  part.targeting = m.targeting;
  part.guide.concepts = m.guide.concepts;
  part.lifecycle_status = m.lifecycle_status;
  part.source = m.source;
  return part;
}

LocalDocManifest indexedPart(const LocalDocManifest& m) {
  // What scope needs, and what a hit shows.
  LocalDocManifest part = scopePart(m);
  part.doc_id = m.doc_id;
  part.title = m.title;
  part.summary = m.summary;
  part.guide.when_to_use = m.guide.when_to_use;
  part.token_estimate = m.token_estimate;
  if (!m.files.empty()) part.files.push_back(m.files.front());
  return part;
}

std::expected<HitPage, std::string> searchSections(const Store& store, const Manifests& manifests,
                                                   const ManifestOrigins& origins, const std::string& library,
                                                   const std::string& match, const Allowed& allowed, int64_t offset,
                                                   int64_t count, const PlaceHit& place) {
  if (match.empty()) return HitPage{};
  const RowSources sources = rowSourcesOf(manifests, origins);
  registerCjkTokenizerOnEveryConnection();
  if (derivedIndexEnabled()) {
    derived::Db db(store, derived::Access::kWrite, schema());
    // Tables of an older version cut text differently: build them again.
    if (db.get() && tableLacksCjkTokenizer(db.get(), "search_sections"))
      (void)(db.exec(dropSchema()) && db.exec(schema()));
    if (db.get() && registerSectionRank(db.get())) {
      Result<HitPage> page =
          searchIn(db.get(), store, manifests, sources, library, match, allowed, offset, count, place);
      if (page) return std::move(*page);
      // Tables that cannot be read are rebuilt from the documents.
      if (page.error().damaged && db.exec(dropSchema()) && db.exec(schema())) {
        page = searchIn(db.get(), store, manifests, sources, library, match, allowed, offset, count, place);
        if (page) return std::move(*page);
      }
    }
  }
  sqlite3* memory = nullptr;
  if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      !registerSectionRank(memory) || sqlite3_exec(memory, schema(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string message = memory ? sqlite3_errmsg(memory) : "out of memory";
    sqlite3_close(memory);
    return std::unexpected(message);
  }
  Result<HitPage> page =
      searchIn(memory, store, manifests, sources, std::string(), match, allowed, offset, count, place);
  sqlite3_close(memory);
  if (!page) return std::unexpected(page.error().message);
  return std::move(*page);
}

void updateIndex(const Store& store, const Manifests& manifests, const ManifestOrigins& origins,
                 const std::string& library) {
  if (!derivedIndexEnabled()) return;
  registerCjkTokenizerOnEveryConnection();
  derived::Db db(store, derived::Access::kWrite, schema());
  // Tables of an older version, or damaged ones, are left to the next search.
  if (!db.get() || tableLacksCjkTokenizer(db.get(), "search_sections") || !db.exec("BEGIN IMMEDIATE")) return;
  const RowSources sources = rowSourcesOf(manifests, origins);
  Result<IndexedDocs> docs = update(db.get(), store, manifests, sources);
  const bool ok = docs && saveState(db.get(), upToDate(*docs, sources) ? library : std::string());
  (void)db.exec(ok ? "COMMIT" : "ROLLBACK");
}

std::optional<HitPage> searchInSync(const Store& store, const std::string& library, const std::string& match,
                                    const Allowed& allowed, bool statusOnly, int64_t offset, int64_t count,
                                    const PlaceHit& place) {
  if (library.empty() || !derivedIndexEnabled()) return std::nullopt;
  if (match.empty()) return HitPage{};
  registerCjkTokenizerOnEveryConnection();
  derived::Db db(store, derived::Access::kRead, schema());
  if (!db.get() || !registerSectionRank(db.get())) return std::nullopt;
  if (!db.exec("BEGIN")) return std::nullopt;
  // The state and the tables are read in one transaction: a writer changes
  // them together.
  Result<std::string> state = loadState(db.get());
  if (!state || *state != stateOf(library)) {
    (void)db.exec("ROLLBACK");
    return std::nullopt;
  }
  // A document's part is read for its hits on the page alone, and checked
  // against the digest that names it, the row against its checksum.
  Statement partOf(db.get(), (std::string("SELECT ") + kDocColumns + ", p.part FROM search_docs d" + kPartsJoin +
                              " WHERE d.doc_id = ?1")
                                 .c_str());
  const Lookup lookup = [&](const std::string& docId, const Use& use) {
    if (!partOf.bind(1, docId) || partOf.step() != SQLITE_ROW) {
      (void)partOf.reset();
      return false;
    }
    std::optional<IndexedDocs::value_type> doc = docRow(partOf);
    std::string_view bytes = partOf.columnView(kAfterDocColumns);
    std::optional<LocalDocManifest> part;
    if (doc && partDigest(bytes) == doc->second.digest) part = decodeManifestBinary(bytes);
    if (part) use(*part);
    return partOf.reset() && part.has_value();
  };
  // Documents with the same scope are allowed alike: each scope is decoded
  // and judged once. A filter that reads the status alone is given the
  // status alone, and most documents share theirs.
  std::unordered_map<std::string, bool> verdicts;
  const Judge judge = [&](const std::string&, const IndexedDoc& doc) -> std::optional<bool> {
    if (statusOnly) {
      auto known = verdicts.find(doc.status);
      if (known != verdicts.end()) return known->second;
      LocalDocManifest status;
      status.lifecycle_status = doc.status;
      return verdicts.emplace(doc.status, allowed(status)).first->second;
    }
    auto known = verdicts.find(doc.scope);
    if (known != verdicts.end()) return known->second;
    std::optional<LocalDocManifest> scope = decodeManifestBinary(doc.scope);
    if (!scope) return std::nullopt;
    return verdicts.emplace(doc.scope, allowed(*scope)).first->second;
  };
  // The state names the manifests directory, not each file in it: a hit's
  // manifest is checked as its blobs are.
  const FileProbe probe(store);
  FileChecks checks;
  FileChecks pageChecks(false);  // a few, answered at once
  const Fresh fresh{[&](const IndexedDoc& doc) { return manifestUnchanged(probe, checks, doc.manifest); },
                    [&](const IndexedDoc& doc) {
                      return eachBlobSame(doc.blobs, [&](std::string_view path, const FileIdentity& was) {
                        return probe.expectFile(pageChecks, path, was);
                      });
                    },
                    [&] { return checks.allPassed(); }};
  SeekOwners owners(db.get(), judge, fresh, statusOnly);
  Result<HitPage> page = finish(db.get(), query(db.get(), owners, match, lookup, offset, count, place));
  if (!page) return std::nullopt;
  return std::move(*page);
}

}  // namespace doclib::search
