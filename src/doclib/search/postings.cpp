#include "doclib/search/postings.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "base/memory.h"
#include "doclib/search/rank.h"
#include "doclib/store/derived_db.h"

namespace doclib::search {

namespace {

using derived::Statement;
using namespace ranking;

// The weights of section_rank's columns, as whole numbers: the lists keep
// each row's weighted counts.
constexpr uint32_t kWeights[kRankedColumns] = {2, 3, 1, 1};
static_assert(kWeights[0] == kColumnWeights[0] && kWeights[1] == kColumnWeights[1] &&
              kWeights[2] == kColumnWeights[2] && kWeights[3] == kColumnWeights[3]);

// FTS5 cuts longer tokens to this many bytes, in documents and in queries.
constexpr size_t kMaxTokenBytes = 32768;
// Rows per block at most: a block rewritten for a removal stays small.
constexpr size_t kBlockRows = 1024;
// Postings gathered before they are written, so that building the lists of
// a large library holds a bounded part of them.
constexpr size_t kFlushPostings = size_t{1} << 20;

// A prefix of up to this many characters has a list of its own, as if it
// were a word: for each row, the counts of the words it begins, summed. A
// prefix of one letter begins a good part of the words, and reading their
// lists one by one costs many times reading its own. FTS5 keeps prefixes
// of the same lengths (the table's prefix option).
constexpr size_t kListedPrefixChars = 3;
// What a prefix's list is stored under: the prefix after a byte no token
// holds, so that no word's list and no range of words takes it in.
constexpr char kPrefixMark = '\x01';

std::string prefixKey(std::string_view prefix) {
  std::string key(1, kPrefixMark);
  key += prefix;
  return key;
}

// The byte after the UTF-8 character that starts at `at`.
size_t charEnd(std::string_view text, size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  return at;
}

size_t charCount(std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); at = charEnd(text, at)) ++n;
  return n;
}

PostingsFailure failureOf(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xff;
  return {sqlite3_errmsg(db), code == SQLITE_CORRUPT || code == SQLITE_NOTADB};
}

PostingsFailure damaged(std::string what) { return {std::move(what), true}; }

uint64_t mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

int64_t blockSum(std::string_view term, int64_t first, int64_t last, int64_t count, std::string_view data) {
  uint64_t h = std::hash<std::string_view>{}(data);
  h = mix(h, std::hash<std::string_view>{}(term));
  for (int64_t v : {first, last, count}) h = mix(h, static_cast<uint64_t>(v));
  return static_cast<int64_t>(h);
}

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// False at the end of the data or on a number of more than 64 bits.
inline bool getVarint(const unsigned char*& p, const unsigned char* end, uint64_t& v) {
  if (p < end && *p < 0x80) {
    v = *p++;
    return true;
  }
  v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const unsigned char byte = *p++;
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

// One row of a word's list.
struct Posting {
  int64_t row;
  uint32_t inSection, inDocument;          // weighted counts
  uint32_t sectionLength, documentLength;  // tokens of headings and body, of title and keywords
};

// Appends a posting to a block whose last row is `previous` (its own row
// for the first).
void encode(std::string& out, const Posting& p, int64_t previous) {
  putVarint(out, static_cast<uint64_t>(p.row - previous));
  putVarint(out, p.inSection);
  putVarint(out, p.inDocument);
  putVarint(out, p.sectionLength);
  putVarint(out, p.documentLength);
}

// The bytes of postings a block holds at most: what fits in its row on
// the table's page beside the key, so that reading a block reads no page
// of its own (SQLite keeps at most about a quarter of a page in the row).
size_t blockBytesFor(sqlite3* db) {
  Statement pragma(db, "PRAGMA page_size");
  const int64_t page = pragma.ok() && pragma.step() == SQLITE_ROW ? pragma.columnInt(0) : 4096;
  const int64_t local = (page - 12) * 64 / 255 - 23;
  return static_cast<size_t>(std::max<int64_t>(local - 96, 256));
}

// Hands each posting of a block to `use`, after checking that the block
// holds what its row says.
template <typename Use>
bool decode(std::string_view data, int64_t first, int64_t last, int64_t count, const Use& use) {
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  const auto end = p + data.size();
  int64_t row = first;
  for (int64_t i = 0; i < count; ++i) {
    uint64_t delta, inSection, inDocument, sectionLength, documentLength;
    if (!getVarint(p, end, delta) || !getVarint(p, end, inSection) || !getVarint(p, end, inDocument) ||
        !getVarint(p, end, sectionLength) || !getVarint(p, end, documentLength))
      return false;
    if (delta > static_cast<uint64_t>(last - row) || (i > 0 && delta == 0)) return false;
    row += static_cast<int64_t>(delta);
    if (inSection > UINT32_MAX || inDocument > UINT32_MAX || sectionLength > UINT32_MAX || documentLength > UINT32_MAX)
      return false;
    use(Posting{row, static_cast<uint32_t>(inSection), static_cast<uint32_t>(inDocument),
                static_cast<uint32_t>(sectionLength), static_cast<uint32_t>(documentLength)});
  }
  return p == end && row == last;
}

// A block as read: valid while the statement stays on its row.
struct Block {
  int64_t first, last, count;
  std::string_view data;
};

// Columns of a statement selecting kBlockColumns, checked against the sum.
constexpr const char* kBlockColumns = "first_row, last_row, count, sum, data, term";

std::optional<Block> blockOf(Statement& select) {
  Block b{select.columnInt(0), select.columnInt(1), select.columnInt(2), select.columnView(4)};
  if (b.count <= 0 || b.last < b.first || blockSum(select.columnView(5), b.first, b.last, b.count, b.data) !=
                                               select.columnInt(3))
    return std::nullopt;
  return b;
}

struct Totals {
  int64_t rows = 0;
  int64_t columns[kRankedColumns] = {};
  int64_t low = 0, high = 0;  // no row lies outside [low, high]

  int64_t sum() const {
    uint64_t h = 0x5ea5c4;
    for (int64_t v : {rows, columns[0], columns[1], columns[2], columns[3], low, high})
      h = mix(h, static_cast<uint64_t>(v));
    return static_cast<int64_t>(h);
  }
};

// The totals row; nothing when there is none.
PostingsResult<std::optional<Totals>> readTotals(sqlite3* db) {
  Statement select(db, "SELECT rows, title, headings, keywords, body, low, high, sum FROM search_totals WHERE id = 1");
  if (!select.ok()) return std::unexpected(failureOf(db));
  const int rc = select.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(failureOf(db));
  Totals t;
  t.rows = select.columnInt(0);
  for (int c = 0; c < kRankedColumns; ++c) t.columns[c] = select.columnInt(1 + c);
  t.low = select.columnInt(5);
  t.high = select.columnInt(6);
  if (select.columnInt(7) != t.sum() || t.rows < 0 || t.high < t.low) return std::unexpected(damaged("damaged totals"));
  return t;
}

bool writeTotals(sqlite3* db, const Totals& t) {
  Statement upsert(db,
                   "INSERT OR REPLACE INTO search_totals(id, rows, title, headings, keywords, body, low, high, sum)"
                   " VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  return upsert.ok() && upsert.bindInt(1, t.rows) && upsert.bindInt(2, t.columns[0]) &&
         upsert.bindInt(3, t.columns[1]) && upsert.bindInt(4, t.columns[2]) && upsert.bindInt(5, t.columns[3]) &&
         upsert.bindInt(6, t.low) && upsert.bindInt(7, t.high) && upsert.bindInt(8, t.sum()) &&
         upsert.step() == SQLITE_DONE;
}

// A block the statement is on, checked against its sum and the totals'
// bounds.
std::optional<Block> blockWithin(Statement& select, const Totals& totals) {
  std::optional<Block> block = blockOf(select);
  if (block && (block->first < totals.low || block->last > totals.high)) return std::nullopt;
  return block;
}

// What scores a row beside a phrase's inverse frequency: the average
// lengths of the two groups of columns over all rows.
struct Norms {
  explicit Norms(const Totals& t)
      : section(averageLength(t.columns[kHeadings] + t.columns[kBody], t.rows)),
        document(averageLength(t.columns[kDocTitle] + t.columns[kKeywords], t.rows)) {}
  double part(double idf, const Posting& p) const {
    return phraseScore(idf, p.inSection, p.sectionLength, section, p.inDocument, p.documentLength, document);
  }
  double section, document;
};

// Tokenizes text as the sections' table does.
class Tokenizer {
 public:
  explicit Tokenizer(sqlite3* db) {
    fts5_api* api = derived::fts5Of(db);
    void* context = nullptr;
    if (!api || api->xFindTokenizer(api, kSectionTokenizer, &context, &methods_) != SQLITE_OK) return;
    const char* args[std::size(kSectionTokenizerArgs)];
    std::copy(std::begin(kSectionTokenizerArgs), std::end(kSectionTokenizerArgs), args);
    if (methods_.xCreate(context, args, static_cast<int>(std::size(args)), &instance_) != SQLITE_OK)
      instance_ = nullptr;
  }
  ~Tokenizer() {
    if (instance_) methods_.xDelete(instance_);
  }
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  bool ok() const { return instance_ != nullptr; }

  // Calls emit(flags, token) for each token, cut as FTS5 cuts them.
  template <typename Emit>
  bool run(std::string_view text, int flags, Emit& emit) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    auto callback = [](void* context, int tokenFlags, const char* token, int size, int, int) -> int {
      const size_t bytes = std::min(static_cast<size_t>(std::max(size, 0)), kMaxTokenBytes);
      (*static_cast<Emit*>(context))(tokenFlags, std::string_view(token, bytes));
      return SQLITE_OK;
    };
    return methods_.xTokenize(instance_, &emit, flags, text.data(), static_cast<int>(text.size()), callback) ==
           SQLITE_OK;
  }

 private:
  fts5_tokenizer methods_{};
  Fts5Tokenizer* instance_ = nullptr;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using ByWord = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// A row's words with their weighted counts, and its columns' sizes.
struct RowWords {
  struct Counts {
    uint32_t inSection = 0, inDocument = 0;
  };
  ByWord<Counts> words;
  int64_t sizes[kRankedColumns] = {};

  uint32_t sectionLength() const { return static_cast<uint32_t>(sizes[kHeadings] + sizes[kBody]); }
  uint32_t documentLength() const { return static_cast<uint32_t>(sizes[kDocTitle] + sizes[kKeywords]); }
};

// Counts each word toward the lists of the prefixes it begins with, up to
// kListedPrefixChars characters (the word itself among them when it is no
// longer).
void addPrefixes(RowWords& out) {
  thread_local ByWord<RowWords::Counts> prefixes;
  prefixes.clear();
  for (const auto& [word, counts] : out.words) {
    size_t end = 0;
    for (size_t chars = 0; chars < kListedPrefixChars && end < word.size(); ++chars) {
      end = charEnd(word, end);
      RowWords::Counts& sum = prefixes[prefixKey(std::string_view(word).substr(0, end))];
      sum.inSection += counts.inSection;
      sum.inDocument += counts.inDocument;
    }
  }
  for (const auto& entry : prefixes) out.words.insert(entry);
}

bool analyse(Tokenizer& tokenizer, const RankedText& text, RowWords& out) {
  out.words.clear();
  const std::string_view columns[kRankedColumns] = {text.title, text.headings, text.keywords, text.body};
  for (int c = 0; c < kRankedColumns; ++c) {
    int64_t& size = out.sizes[c];
    size = 0;
    const bool inSection = inSectionColumn(c);
    auto emit = [&](int flags, std::string_view token) {
      // FTS5 counts a token at the position of the one before it once.
      if ((flags & FTS5_TOKEN_COLOCATED) == 0 || size == 0) ++size;
      auto it = out.words.find(token);
      if (it == out.words.end()) it = out.words.emplace(std::string(token), RowWords::Counts{}).first;
      (inSection ? it->second.inSection : it->second.inDocument) += kWeights[c];
    };
    if (!tokenizer.run(columns[c], FTS5_TOKENIZE_DOCUMENT, emit)) return false;
  }
  addPrefixes(out);
  return true;
}

}  // namespace

PostingsResult<bool> postingsStarted(sqlite3* db) {
  PostingsResult<std::optional<Totals>> totals = readTotals(db);
  if (!totals) return std::unexpected(totals.error());
  return totals->has_value();
}

bool clearPostings(sqlite3* db) {
  return sqlite3_exec(db, "DELETE FROM search_postings; DELETE FROM search_totals", nullptr, nullptr, nullptr) ==
             SQLITE_OK &&
         writeTotals(db, Totals{});
}

struct PostingsWriter::State {
  explicit State(sqlite3* db)
      : db(db),
        tokenizer(db),
        lastBlock(db, (std::string("SELECT ") + kBlockColumns +
                       " FROM search_postings WHERE term = ?1 ORDER BY first_row DESC LIMIT 1")
                          .c_str()),
        blocksBefore(db, (std::string("SELECT ") + kBlockColumns +
                          " FROM search_postings WHERE term = ?1 AND first_row <= ?2 ORDER BY first_row DESC")
                             .c_str()),
        insertRow(db,
                  "INSERT INTO search_postings(term, first_row, last_row, count, sum, data)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
        deleteBlock(db, "DELETE FROM search_postings WHERE term = ?1 AND first_row = ?2"),
        blockBytes(blockBytesFor(db)) {}

  bool ok() const {
    return tokenizer.ok() && lastBlock.ok() && blocksBefore.ok() && insertRow.ok() && deleteBlock.ok();
  }

  PostingsResult<void> removeRows(const std::string& term, std::vector<int64_t>& rows);
  PostingsResult<void> appendRows(const std::string& term, std::vector<Posting>& rows);
  bool insert(std::string_view term, const std::vector<Posting>& rows);
  bool insertBlock(std::string_view term, int64_t first, int64_t last, int64_t count, std::string_view data);
  bool erase(std::string_view term, int64_t first);

  sqlite3* db;
  Tokenizer tokenizer;
  Statement lastBlock, blocksBefore, insertRow, deleteBlock;
  size_t blockBytes;
  RowWords scratch;
  ByWord<std::vector<Posting>> added;
  ByWord<std::vector<int64_t>> removed;
  size_t pending = 0;
  int64_t rowsDelta = 0;
  int64_t columnsDelta[kRankedColumns] = {};
  int64_t lowestAdded = 0, highestAdded = 0;  // 0 when none
};

bool PostingsWriter::State::insertBlock(std::string_view term, int64_t first, int64_t last, int64_t count,
                                        std::string_view data) {
  return insertRow.bindBlob(1, term) && insertRow.bindInt(2, first) && insertRow.bindInt(3, last) &&
         insertRow.bindInt(4, count) && insertRow.bindInt(5, blockSum(term, first, last, count, data)) &&
         insertRow.bindBlob(6, data) && insertRow.step() == SQLITE_DONE && insertRow.reset();
}

// Writes the rows as blocks of at most kBlockRows rows and blockBytes bytes.
bool PostingsWriter::State::insert(std::string_view term, const std::vector<Posting>& rows) {
  std::string data, next;
  size_t begin = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    next.clear();
    encode(next, rows[i], i == begin ? rows[i].row : rows[i - 1].row);
    if (i > begin && (i - begin >= kBlockRows || data.size() + next.size() > blockBytes)) {
      if (!insertBlock(term, rows[begin].row, rows[i - 1].row, static_cast<int64_t>(i - begin), data)) return false;
      data.clear();
      begin = i;
      next.clear();
      encode(next, rows[i], rows[i].row);
    }
    data += next;
  }
  return rows.empty() ||
         insertBlock(term, rows[begin].row, rows.back().row, static_cast<int64_t>(rows.size() - begin), data);
}

bool PostingsWriter::State::erase(std::string_view term, int64_t first) {
  return deleteBlock.bindBlob(1, term) && deleteBlock.bindInt(2, first) && deleteBlock.step() == SQLITE_DONE &&
         deleteBlock.reset();
}

// Rewrites each block holding one of the rows without it.
PostingsResult<void> PostingsWriter::State::removeRows(const std::string& term, std::vector<int64_t>& rows) {
  std::sort(rows.begin(), rows.end());
  struct Rewrite {
    int64_t first;
    std::vector<Posting> kept;
  };
  std::vector<Rewrite> rewrites;
  if (!blocksBefore.bindBlob(1, term) || !blocksBefore.bindInt(2, rows.back())) return std::unexpected(failureOf(db));
  int rc;
  while ((rc = blocksBefore.step()) == SQLITE_ROW) {
    const std::optional<Block> block = blockOf(blocksBefore);
    if (!block) return std::unexpected(damaged("a damaged block"));
    if (block->last < rows.front()) break;
    Rewrite rewrite{block->first, {}};
    rewrite.kept.reserve(static_cast<size_t>(block->count));
    bool touched = false;
    auto keep = [&](const Posting& p) {
      if (std::binary_search(rows.begin(), rows.end(), p.row)) {
        touched = true;
      } else {
        rewrite.kept.push_back(p);
      }
    };
    if (!decode(block->data, block->first, block->last, block->count, keep))
      return std::unexpected(damaged("a damaged block"));
    if (touched) rewrites.push_back(std::move(rewrite));
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(failureOf(db));
  if (!blocksBefore.reset()) return std::unexpected(failureOf(db));
  for (const Rewrite& r : rewrites) {
    if (!erase(term, r.first)) return std::unexpected(failureOf(db));
    if (!insert(term, r.kept))
      return std::unexpected(failureOf(db));
  }
  return {};
}

// Appends rows after the word's last block, filling it up first.
PostingsResult<void> PostingsWriter::State::appendRows(const std::string& term, std::vector<Posting>& rows) {
  if (!lastBlock.bindBlob(1, term)) return std::unexpected(failureOf(db));
  const int rc = lastBlock.step();
  if (rc == SQLITE_ROW) {
    const std::optional<Block> block = blockOf(lastBlock);
    if (!block) return std::unexpected(damaged("a damaged block"));
    if (block->last >= rows.front().row) return std::unexpected(damaged("rows out of order"));
    if (static_cast<size_t>(block->count) < kBlockRows && block->data.size() + 16 < blockBytes) {
      std::vector<Posting> merged;
      merged.reserve(static_cast<size_t>(block->count) + rows.size());
      auto keep = [&](const Posting& p) { merged.push_back(p); };
      if (!decode(block->data, block->first, block->last, block->count, keep))
        return std::unexpected(damaged("a damaged block"));
      merged.insert(merged.end(), rows.begin(), rows.end());
      const int64_t first = block->first;
      if (!lastBlock.reset() || !erase(term, first)) return std::unexpected(failureOf(db));
      rows = std::move(merged);
    }
  } else if (rc != SQLITE_DONE) {
    return std::unexpected(failureOf(db));
  }
  if (!lastBlock.reset()) return std::unexpected(failureOf(db));
  if (!insert(term, rows)) return std::unexpected(failureOf(db));
  return {};
}

PostingsWriter::PostingsWriter(sqlite3* db) : state_(std::make_unique<State>(db)) {}
PostingsWriter::~PostingsWriter() = default;

bool PostingsWriter::ok() const { return state_->ok(); }

PostingsResult<void> PostingsWriter::add(int64_t row, const RankedText& text) {
  State& s = *state_;
  if (!analyse(s.tokenizer, text, s.scratch)) return std::unexpected(PostingsFailure{"text that cannot be cut"});
  const Posting base{row, 0, 0, s.scratch.sectionLength(), s.scratch.documentLength()};
  for (const auto& [word, counts] : s.scratch.words) {
    auto it = s.added.find(word);
    if (it == s.added.end()) it = s.added.emplace(word, std::vector<Posting>{}).first;
    Posting p = base;
    p.inSection = counts.inSection;
    p.inDocument = counts.inDocument;
    it->second.push_back(p);
  }
  s.pending += s.scratch.words.size();
  ++s.rowsDelta;
  for (int c = 0; c < kRankedColumns; ++c) s.columnsDelta[c] += s.scratch.sizes[c];
  if (s.lowestAdded == 0) s.lowestAdded = row;
  s.highestAdded = row;
  if (s.pending >= kFlushPostings) return flush();
  return {};
}

PostingsResult<void> PostingsWriter::remove(int64_t row, const RankedText& text) {
  State& s = *state_;
  if (!analyse(s.tokenizer, text, s.scratch)) return std::unexpected(PostingsFailure{"text that cannot be cut"});
  for (const auto& entry : s.scratch.words) {
    auto it = s.removed.find(entry.first);
    if (it == s.removed.end()) it = s.removed.emplace(entry.first, std::vector<int64_t>{}).first;
    it->second.push_back(row);
  }
  --s.rowsDelta;
  for (int c = 0; c < kRankedColumns; ++c) s.columnsDelta[c] -= s.scratch.sizes[c];
  return {};
}

PostingsResult<void> PostingsWriter::flush() {
  State& s = *state_;
  PostingsResult<std::optional<Totals>> read = readTotals(s.db);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(damaged("the postings were never started"));
  Totals totals = **read;
  // Written in word order: neighbouring keys of the table.
  auto inOrder = [](auto& map) {
    std::vector<typename std::remove_reference_t<decltype(map)>::value_type*> out;
    out.reserve(map.size());
    for (auto& entry : map) out.push_back(&entry);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return out;
  };
  for (auto* entry : inOrder(s.removed))
    if (PostingsResult<void> done = s.removeRows(entry->first, entry->second); !done) return done;
  for (auto* entry : inOrder(s.added))
    if (PostingsResult<void> done = s.appendRows(entry->first, entry->second); !done) return done;
  const bool wasEmpty = totals.rows == 0;
  totals.rows += s.rowsDelta;
  for (int c = 0; c < kRankedColumns; ++c) totals.columns[c] += s.columnsDelta[c];
  if (totals.rows < 0) return std::unexpected(damaged("totals out of step with the rows"));
  if (s.lowestAdded != 0) {
    if (wasEmpty) totals.low = s.lowestAdded;
    totals.high = std::max(totals.high, s.highestAdded);
    if (totals.low == 0) totals.low = s.lowestAdded;
  }
  if (totals.rows == 0) totals.low = totals.high = 0;
  if (!writeTotals(s.db, totals)) return std::unexpected(failureOf(s.db));
  s.added.clear();
  s.removed.clear();
  s.pending = 0;
  s.rowsDelta = 0;
  std::fill(std::begin(s.columnsDelta), std::end(s.columnsDelta), 0);
  s.lowestAdded = s.highestAdded = 0;
  return {};
}

namespace {

// A phrase of a match expression as the lists look it up: one token, or
// the start of tokens.
struct Lookup {
  std::string token;
  bool prefix = false;
};

// Nothing when the phrase is not one token after tokenizing as FTS5 would.
std::optional<Lookup> lookupOf(Tokenizer& tokenizer, std::string_view phrase) {
  Lookup out;
  if (phrase.ends_with(" *")) {
    out.prefix = true;
    phrase.remove_suffix(2);
  }
  if (phrase.size() < 2 || phrase.front() != '"' || phrase.back() != '"') return std::nullopt;
  phrase = phrase.substr(1, phrase.size() - 2);
  if (phrase.find('"') != std::string_view::npos) return std::nullopt;
  int tokens = 0;
  bool colocated = false;
  auto emit = [&](int flags, std::string_view token) {
    if (flags & FTS5_TOKEN_COLOCATED) colocated = true;
    if (++tokens == 1) out.token = std::string(token);
  };
  const int flags = FTS5_TOKENIZE_QUERY | (out.prefix ? FTS5_TOKENIZE_PREFIX : 0);
  if (!tokenizer.run(phrase, flags, emit) || tokens != 1 || colocated || out.token.empty()) return std::nullopt;
  // A short prefix has a list of its own, read as a word's.
  if (out.prefix && charCount(out.token) <= kListedPrefixChars) {
    out.token = prefixKey(out.token);
    out.prefix = false;
  }
  return out;
}

// The first text after every text that starts with `prefix`; "" when there
// is none.
std::string after(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// How many rows each single word has (0 for a prefix): the inverse
// frequencies, read from the blocks' counts alone (search_postings_counts).
// The blocks' sums, which cover their counts, are checked as they are read.
PostingsResult<std::vector<int64_t>> countRows(sqlite3* db, const std::vector<Lookup>& lookups) {
  Statement counts(db, "SELECT count FROM search_postings WHERE term = ?1");
  if (!counts.ok()) return std::unexpected(failureOf(db));
  std::vector<int64_t> holding(lookups.size(), 0);
  for (size_t i = 0; i < lookups.size(); ++i) {
    if (lookups[i].prefix) continue;
    if (!counts.bindBlob(1, lookups[i].token)) return std::unexpected(failureOf(db));
    int rc;
    while ((rc = counts.step()) == SQLITE_ROW) holding[i] += counts.columnInt(0);
    if (rc != SQLITE_DONE || !counts.reset()) return std::unexpected(failureOf(db));
  }
  return holding;
}

// One word's rows in row order, a block at a time.
class WordRows {
 public:
  WordRows(sqlite3* db, const Totals& totals, const std::string& token, int64_t holding)
      : db_(db),
        totals_(totals),
        holding_(holding),
        select_(db, (std::string("SELECT ") + kBlockColumns +
                     " FROM search_postings WHERE term = ?1 ORDER BY first_row")
                        .c_str()) {
    ok_ = select_.ok() && select_.bindBlob(1, token);
  }
  // Moves to the first row, or the next; false at the end or on a failure.
  bool next() {
    if (++at_ < rows_.size()) return true;
    rows_.clear();
    at_ = 0;
    if (!ok_ || failure_) return false;
    const int rc = select_.step();
    if (rc == SQLITE_DONE) {
      if (seen_ != holding_) failure_ = damaged("a damaged block");
      return false;
    }
    if (rc != SQLITE_ROW) {
      failure_ = failureOf(db_);
      return false;
    }
    const std::optional<Block> block = blockWithin(select_, totals_);
    if (!block || block->first <= lastRow_ ||
        !decode(block->data, block->first, block->last, block->count, [&](const Posting& p) { rows_.push_back(p); })) {
      failure_ = damaged("a damaged block");
      return false;
    }
    seen_ += block->count;
    lastRow_ = block->last;
    return true;
  }
  const Posting& row() const { return rows_[at_]; }
  std::optional<PostingsFailure> failure() const {
    if (!ok_) return failureOf(db_);
    return failure_;
  }

 private:
  sqlite3* db_;
  const Totals& totals_;
  int64_t holding_, seen_ = 0, lastRow_ = 0;
  Statement select_;
  bool ok_ = false;
  std::vector<Posting> rows_;
  size_t at_ = 0;
  std::optional<PostingsFailure> failure_;
};

// Scores a match of single words by stepping through their lists side by
// side: each row's parts are summed in phrase order, as section_rank sums
// them, and the rows go to `each` as they are scored, so that the caller
// looks up their owners while the lists are still being read.
PostingsResult<void> mergeWords(sqlite3* db, const Totals& totals, const std::vector<Lookup>& lookups,
                                const std::vector<int64_t>& holding, const ScoredRow& each) {
  const Norms norms(totals);
  std::vector<double> idf;
  double idfSum = 0;
  for (int64_t n : holding) {
    idf.push_back(inverseFrequency(n, totals.rows));
    idfSum += idf.back();
  }
  // Each list's current row side by side (kNone past its end): a match of
  // 32 prefixes finds the next row among 32 numbers, once per row.
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  std::vector<std::unique_ptr<WordRows>> words;
  std::vector<int64_t> at;
  for (size_t i = 0; i < lookups.size(); ++i) {
    words.push_back(std::make_unique<WordRows>(db, totals, lookups[i].token, holding[i]));
    at.push_back(words.back()->next() ? words.back()->row().row : kNone);
  }
  for (;;) {
    const int64_t row = *std::min_element(at.begin(), at.end());
    if (row == kNone) break;
    double score = 0, covered = 0;
    for (size_t i = 0; i < at.size(); ++i) {
      if (at[i] != row) continue;
      WordRows& word = *words[i];
      score += norms.part(idf[i], word.row());
      covered += idf[i];
      at[i] = word.next() ? word.row().row : kNone;
    }
    each(row, score * coverageFactor(covered, idfSum));
  }
  for (const auto& word : words)
    if (std::optional<PostingsFailure> failure = word->failure()) return std::unexpected(std::move(*failure));
  return {};
}

// Rows spread over more ids than this are left to FTS5 when the match
// holds a prefix: its ranking holds a few numbers for each id between the
// lowest row and the highest.
int64_t widestSpan(int64_t rows) { return 16 * rows + 65536; }

}  // namespace

std::optional<PostingsResult<void>> rankFromPostings(sqlite3* db, const std::vector<std::string>& phrases,
                                                     const ScoredRow& each) {
  PostingsResult<std::optional<Totals>> read = readTotals(db);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::nullopt;
  const Totals& totals = **read;
  Tokenizer tokenizer(db);
  if (!tokenizer.ok()) return std::nullopt;
  std::vector<Lookup> lookups;
  for (const std::string& phrase : phrases) {
    std::optional<Lookup> lookup = lookupOf(tokenizer, phrase);
    if (!lookup) return std::nullopt;
    lookups.push_back(std::move(*lookup));
  }
  if (totals.rows == 0 || phrases.empty()) return PostingsResult<void>{};
  const bool prefixes = std::any_of(lookups.begin(), lookups.end(), [](const Lookup& l) { return l.prefix; });
  const int64_t span = totals.high - totals.low + 1;

  const Norms norms(totals);
  PostingsResult<std::vector<int64_t>> counted = countRows(db, lookups);
  if (!counted) return std::unexpected(counted.error());
  const std::vector<int64_t>& holding = *counted;
  if (!prefixes) return mergeWords(db, totals, lookups, holding, each);

  // Hands each posting of the blocks the statement selects to `use`.
  auto walk = [&](Statement& select, const auto& use) -> PostingsResult<void> {
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
      const std::optional<Block> block = blockWithin(select, totals);
      if (!block || !decode(block->data, block->first, block->last, block->count, use))
        return std::unexpected(damaged("a damaged block"));
    }
    if (rc != SQLITE_DONE || !select.reset()) return std::unexpected(failureOf(db));
    return {};
  };
  // The rows of a single word, checked against the count its idf was
  // taken from.
  auto eachRow = [&](size_t i, const auto& use) -> PostingsResult<void> {
    WordRows word(db, totals, lookups[i].token, holding[i]);
    while (word.next()) use(word.row());
    if (std::optional<PostingsFailure> failure = word.failure()) return std::unexpected(std::move(*failure));
    return {};
  };

  Statement range(db, (std::string("SELECT ") + kBlockColumns +
                       " FROM search_postings WHERE term >= ?1 AND term < ?2 ORDER BY term, first_row")
                          .c_str());
  Statement rest(db, (std::string("SELECT ") + kBlockColumns +
                      " FROM search_postings WHERE term >= ?1 ORDER BY term, first_row")
                         .c_str());
  Statement rangeCount(db, "SELECT count FROM search_postings WHERE term >= ?1 AND term < ?2");
  Statement restCount(db, "SELECT count FROM search_postings WHERE term >= ?1");
  if (!range.ok() || !rest.ok() || !rangeCount.ok() || !restCount.ok()) return std::unexpected(failureOf(db));
  // The statement for the words a prefix begins, bound.
  auto bound = [&](const Lookup& lookup, Statement& range, Statement& rest) -> Statement* {
    const std::string end = after(lookup.token);
    Statement& select = end.empty() ? rest : range;
    if (!select.bindBlob(1, lookup.token) || (!end.empty() && !select.bindBlob(2, end))) return nullptr;
    return &select;
  };
  // Whether the lists to be read hold few rows (a row counted once for each
  // of its words), a prefix's counted from the counts index: only until
  // they are known to be many, since a prefix of one letter begins a good
  // part of the words.
  const int64_t few = span / 8;
  int64_t listed = std::accumulate(holding.begin(), holding.end(), int64_t{0});
  for (size_t i = 0; i < lookups.size() && listed < few; ++i) {
    if (!lookups[i].prefix) continue;
    Statement* count = bound(lookups[i], rangeCount, restCount);
    if (!count) return std::unexpected(failureOf(db));
    int rc;
    while (listed < few && (rc = count->step()) == SQLITE_ROW) listed += count->columnInt(0);
    if ((listed < few && rc != SQLITE_DONE) || !count->reset()) return std::unexpected(failureOf(db));
  }

  // Few: each phrase's rows are gathered, sorted by row and summed, without
  // a number for every row id.
  if (listed < few) {
    std::vector<std::pair<uint32_t, Posting>> parts;  // phrase, row
    parts.reserve(static_cast<size_t>(listed));
    for (size_t i = 0; i < lookups.size(); ++i) {
      auto gather = [&](const Posting& p) { parts.emplace_back(static_cast<uint32_t>(i), p); };
      PostingsResult<void> done;
      if (!lookups[i].prefix) {
        done = eachRow(i, gather);
      } else if (Statement* select = bound(lookups[i], range, rest)) {
        done = walk(*select, gather);
      } else {
        done = std::unexpected(failureOf(db));
      }
      if (!done) return done;
    }
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
      return a.second.row != b.second.row ? a.second.row < b.second.row : a.first < b.first;
    });
    // One part per row and phrase: a prefix's words summed.
    size_t kept = 0;
    for (size_t at = 0; at < parts.size(); ++at) {
      if (kept > 0 && parts[kept - 1].first == parts[at].first && parts[kept - 1].second.row == parts[at].second.row) {
        parts[kept - 1].second.inSection += parts[at].second.inSection;
        parts[kept - 1].second.inDocument += parts[at].second.inDocument;
      } else {
        parts[kept++] = parts[at];
      }
    }
    parts.resize(kept);
    std::vector<int64_t> rowsOf(lookups.size(), 0);
    for (const auto& part : parts) ++rowsOf[part.first];
    std::vector<double> idf;
    double idfSum = 0;
    for (int64_t n : rowsOf) {
      idf.push_back(inverseFrequency(n, totals.rows));
      idfSum += idf.back();
    }
    for (size_t at = 0; at < parts.size();) {
      const int64_t row = parts[at].second.row;
      double score = 0, covered = 0;
      for (; at < parts.size() && parts[at].second.row == row; ++at) {
        score += norms.part(idf[parts[at].first], parts[at].second);
        covered += idf[parts[at].first];
      }
      each(row, score * coverageFactor(covered, idfSum));
    }
    return PostingsResult<void>{};
  }

  if (totals.low <= 0 || span > widestSpan(totals.rows)) return std::nullopt;
  const auto size = static_cast<size_t>(span);

  // With prefixes, per row id: the score so far, the inverse frequencies of the
  // phrases it holds, and whether it holds any.
  struct Sum {
    double score, covered;
    bool matched;
  };
  // A search that finds every section holds a few numbers for each of tens
  // of thousands of rows: their pages are entered at once rather than
  // faulted in one by one.
  std::vector<Sum> sums;
  memory::reserveEntered(sums, size);
  sums.resize(size);
  auto add = [&](const Posting& p, double idf) {
    Sum& sum = sums[static_cast<size_t>(p.row - totals.low)];
    sum.score += norms.part(idf, p);
    sum.covered += idf;
    sum.matched = true;
  };
  // For a prefix: each row's counts summed over the words it begins.
  std::vector<Posting> local;
  std::vector<uint32_t> touched;

  double idfSum = 0;
  for (size_t i = 0; i < lookups.size(); ++i) {
    const Lookup& lookup = lookups[i];
    double idf = 0;
    if (!lookup.prefix) {
      idf = inverseFrequency(holding[i], totals.rows);
      if (PostingsResult<void> done = eachRow(i, [&](const Posting& p) { add(p, idf); }); !done) return done;
    } else {
      if (local.empty()) {
        memory::reserveEntered(local, size);
        local.resize(size, Posting{0, 0, 0, 0, 0});
      }
      touched.clear();
      Statement* select = bound(lookup, range, rest);
      if (!select) return std::unexpected(failureOf(db));
      auto gather = [&](const Posting& p) {
        const auto at = static_cast<size_t>(p.row - totals.low);
        Posting& sum = local[at];
        if (sum.row == 0) {
          sum = p;
          touched.push_back(static_cast<uint32_t>(at));
        } else {
          sum.inSection += p.inSection;
          sum.inDocument += p.inDocument;
        }
      };
      if (PostingsResult<void> done = walk(*select, gather); !done) return done;
      idf = inverseFrequency(static_cast<sqlite3_int64>(touched.size()), totals.rows);
      for (uint32_t at : touched) {
        Posting& sum = local[at];
        add(sum, idf);
        sum = Posting{0, 0, 0, 0, 0};
      }
    }
    idfSum += idf;
  }
  for (size_t at = 0; at < size; ++at)
    if (const Sum& sum = sums[at]; sum.matched)
      each(totals.low + static_cast<int64_t>(at), sum.score * coverageFactor(sum.covered, idfSum));
  return PostingsResult<void>{};
}

}  // namespace doclib::search
