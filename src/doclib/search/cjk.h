// Words of the scripts written without spaces between them (Chinese,
// Japanese, and Korean with its attached particles). A run of such
// characters is one token to unicode61, so a word inside it could not be
// found. The index's tokenizer instead cuts each run into overlapping pairs
// of characters (a lone character stays one token), and a query word of two
// or more such characters becomes the phrase of its pairs: it matches
// wherever the run holds it. Text of other scripts is cut by unicode61 as
// before.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace doclib::search {

// Registered name of the tokenizer. Its arguments are those of unicode61,
// which it wraps: "porter cjk_bigram remove_diacritics 2".
inline constexpr std::string_view kCjkTokenizer = "cjk_bigram";

// Whether the character is a letter or number of a script cut into pairs.
bool isCjk(char32_t c);

// Registers the tokenizer on the connection's FTS5 module; false when FTS5
// is missing.
bool registerCjkTokenizer(sqlite3* db);

// Makes every connection the process opens from now on register the
// tokenizer, before it runs anything: a table that uses it cannot even be
// created otherwise. Safe to call repeatedly.
void registerCjkTokenizerOnEveryConnection();

// Whether the table exists but was created without the tokenizer: by an
// older version, which cut these scripts the old way.
bool tableLacksCjkTokenizer(sqlite3* db, std::string_view table);

}  // namespace doclib::search
