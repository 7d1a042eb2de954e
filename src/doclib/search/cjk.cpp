#include "doclib/search/cjk.h"

#include <new>
#include <string>

#include "base/utf8.h"
#include "doclib/store/derived_db.h"

namespace doclib::search {

namespace {

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// Stands between two runs with nothing but punctuation or spaces between
// them, so that the pairs of one run and the next never make a phrase that
// neither holds ("XY, YZ" must not match "XYZ"). No query word yields it.
constexpr char kRunBreak[] = "\x01";

bool inCjkBlock(char32_t c) {
  struct Block {
    char32_t first, last;
  };
  static constexpr Block kBlocks[] = {
      {0x1100, 0x11FF},    // Hangul Jamo
      {0x3005, 0x3007},    // ideographic iteration and closing marks, number zero
      {0x3021, 0x3029},    // Hangzhou numerals
      {0x3031, 0x3035},    // kana repeat marks
      {0x3038, 0x303C},    //
      {0x3040, 0x30FF},    // Hiragana, Katakana
      {0x3100, 0x31BF},    // Bopomofo, Hangul compatibility Jamo
      {0x31F0, 0x31FF},    // Katakana phonetic extensions
      {0x3400, 0x4DBF},    // CJK extension A
      {0x4E00, 0x9FFF},    // CJK unified ideographs
      {0xA960, 0xA97F},    // Hangul Jamo extended A
      {0xAC00, 0xD7FF},    // Hangul syllables, Jamo extended B
      {0xF900, 0xFAFF},    // CJK compatibility ideographs
      {0xFF66, 0xFFDC},    // half-width Katakana and Hangul
      {0x1B000, 0x1B16F},  // Kana supplement and extensions
      {0x20000, 0x323AF},  // CJK extensions B to H
  };
  for (const Block& b : kBlocks)
    if (c >= b.first && c <= b.last) return true;
  return false;
}

// The lowest lead byte of a character in the blocks above: text without any
// byte from it on goes to unicode61 whole.
constexpr unsigned char kFirstLeadByte = 0xE1;

bool mayHoldCjk(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= kFirstLeadByte) return true;
  return false;
}

struct Tokenizer {
  fts5_tokenizer parent{};
  Fts5Tokenizer* parentInstance = nullptr;
};

// Hands unicode61's tokens of a stretch of the text on, with offsets in the
// whole text.
struct Forward {
  void* ctx;
  TokenCallback emit;
  int base;
  bool emitted = false;
};

int forwardToken(void* p, int flags, const char* token, int size, int start, int end) {
  auto* f = static_cast<Forward*>(p);
  f->emitted = true;
  return f->emit(f->ctx, flags, token, size, start + f->base, end + f->base);
}

class Splitter {
 public:
  Splitter(Tokenizer& t, void* ctx, int flags, std::string_view text, TokenCallback emit)
      : t_(t), ctx_(ctx), flags_(flags), text_(text), emit_(emit) {}

  int run() {
    size_t stretch = 0;  // start of the text not yet handed on
    for (size_t i = 0; i < text_.size();) {
      if (!cjkAt(i)) {
        i += utf8::decode(text_, i).length;
        continue;
      }
      size_t end = i;
      while (end < text_.size() && cjkAt(end)) end += utf8::decode(text_, end).length;
      if (int rc = other(stretch, i); rc != SQLITE_OK) return rc;
      if (int rc = pairs(i, end); rc != SQLITE_OK) return rc;
      stretch = i = end;
    }
    return other(stretch, text_.size());
  }

 private:
  bool cjkAt(size_t i) const {
    utf8::Decoded d = utf8::decode(text_, i);
    return d.valid && isCjk(d.code);
  }

  int other(size_t from, size_t to) {
    if (from >= to) return SQLITE_OK;
    Forward f{ctx_, emit_, static_cast<int>(from)};
    int rc = t_.parent.xTokenize(t_.parentInstance, &f, flags_, text_.data() + from, static_cast<int>(to - from),
                                 forwardToken);
    if (f.emitted) afterRun_ = false;
    return rc;
  }

  // The run's overlapping pairs. Each token's offsets cover its first
  // character (the last one both), so that they never overlap and the
  // highlighter copies every byte once.
  int pairs(size_t from, size_t to) {
    if (afterRun_) {
      int at = static_cast<int>(from);
      if (int rc = emit_(ctx_, 0, kRunBreak, 1, at, at); rc != SQLITE_OK) return rc;
    }
    afterRun_ = true;
    size_t second = from + utf8::decode(text_, from).length;
    if (second >= to) return emit(from, to, from, to);
    for (size_t first = from; second < to;) {
      size_t third = second + utf8::decode(text_, second).length;
      if (int rc = emit(first, third, first, third >= to ? to : second); rc != SQLITE_OK) return rc;
      first = second;
      second = third;
    }
    return SQLITE_OK;
  }

  int emit(size_t from, size_t to, size_t start, size_t end) {
    return emit_(ctx_, 0, text_.data() + from, static_cast<int>(to - from), static_cast<int>(start),
                 static_cast<int>(end));
  }

  Tokenizer& t_;
  void* ctx_;
  int flags_;
  std::string_view text_;
  TokenCallback emit_;
  bool afterRun_ = false;  // a run was the last thing emitted
};

int createTokenizer(void* api, const char** args, int count, Fts5Tokenizer** out) {
  auto* fts5 = static_cast<fts5_api*>(api);
  auto* t = new (std::nothrow) Tokenizer;
  if (!t) return SQLITE_NOMEM;
  void* parentContext = nullptr;
  int rc = fts5->xFindTokenizer(fts5, "unicode61", &parentContext, &t->parent);
  if (rc == SQLITE_OK) rc = t->parent.xCreate(parentContext, args, count, &t->parentInstance);
  if (rc != SQLITE_OK) {
    delete t;
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(t);
  return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer* p) {
  auto* t = reinterpret_cast<Tokenizer*>(p);
  t->parent.xDelete(t->parentInstance);
  delete t;
}

int tokenize(Fts5Tokenizer* p, void* ctx, int flags, const char* text, int size, TokenCallback emit) {
  auto* t = reinterpret_cast<Tokenizer*>(p);
  const std::string_view whole(text, static_cast<size_t>(size > 0 ? size : 0));
  if (!mayHoldCjk(whole)) return t->parent.xTokenize(t->parentInstance, ctx, flags, text, size, emit);
  return Splitter(*t, ctx, flags, whole, emit).run();
}

// Never fails the open: a connection without the tokenizer only cannot use
// the search tables, and search then says so.
int registerOnOpen(sqlite3* db, char**, const sqlite3_api_routines*) {
  (void)registerCjkTokenizer(db);
  return SQLITE_OK;
}

}  // namespace

bool isCjk(char32_t c) { return inCjkBlock(c) && (utf8::isLetter(c) || utf8::isNumber(c)); }

bool registerCjkTokenizer(sqlite3* db) {
  fts5_api* api = derived::fts5Of(db);
  if (!api) return false;
  fts5_tokenizer methods{createTokenizer, deleteTokenizer, tokenize};
  const std::string name(kCjkTokenizer);
  return api->xCreateTokenizer(api, name.c_str(), api, &methods, nullptr) == SQLITE_OK;
}

void registerCjkTokenizerOnEveryConnection() {
  static const int registered = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&registerOnOpen));
  (void)registered;
}

bool tableLacksCjkTokenizer(sqlite3* db, std::string_view table) {
  derived::Statement select(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!select.ok() || !select.bind(1, table) || select.step() != SQLITE_ROW) return false;
  return select.column(0).find(kCjkTokenizer) == std::string::npos;
}

}  // namespace doclib::search
