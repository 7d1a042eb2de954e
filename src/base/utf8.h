// UTF-8 decoding and the Unicode facts the tool needs (white space, letters,
// numbers, case mapping).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

struct Decoded {
  char32_t code = 0;   // U+FFFD when not valid
  size_t length = 1;   // bytes taken; 1 for an invalid byte
  bool valid = false;
};

// Decodes the sequence at s[i]. Overlong forms, surrogates and values past
// U+10FFFF are invalid; an invalid sequence takes one byte.
Decoded decode(std::string_view s, size_t i);

// Appends the UTF-8 form of code.
void append(std::string& out, char32_t code);

// True when s holds only valid UTF-8.
bool isValid(std::string_view s);

// True when the byte at s[i] starts a character (is not a continuation byte).
inline bool isCharStart(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Unicode White_Space property.
bool isSpace(char32_t c);
// General category Letter (L*) and Number (N*).
bool isLetter(char32_t c);
bool isNumber(char32_t c);

// Full lower-casing of a text; invalid bytes are kept as they are.
std::string toLower(std::string_view s);
// Simple case folding of one code point.
char32_t foldCase(char32_t c);
// True when a and b are equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// Removes leading and trailing White_Space characters.
std::string_view trim(std::string_view s);

// Splits a comma list: trimmed pieces, no empty ones, no repeats (exact
// comparison), first-seen order.
std::vector<std::string> splitCSV(std::string_view text);

// ASCII lower-casing.
std::string asciiLower(std::string_view s);

}  // namespace utf8
