#include "doclib/search/hit_block.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/utf8.h"
#include "doclib/disclosure/cursor.h"
#include "doclib/disclosure/slice.h"
#include "doclib/frontmatter/outline.h"
#include "doclib/search/sections.h"
#include "doclib/search/snippet.h"
#include "doclib/store/catalogue.h"

namespace doclib::search {

namespace {

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

// A list marker ("-", "*", "+" or "1." / "1)" and a blank) or a heading mark
// after at most three spaces of indent: the line opens a block of its own.
bool opensBlock(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  line.remove_prefix(i);
  if (line.starts_with("#")) return true;
  auto blankAt = [&](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
  if (!line.empty() && (line[0] == '-' || line[0] == '*' || line[0] == '+') && blankAt(1)) return true;
  size_t digits = 0;
  while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')') && blankAt(digits + 1);
}

// Nested list items start deeper: an indented marker opens a block too.
bool opensNestedItem(std::string_view line) {
  size_t i = line.find_first_not_of(' ');
  return i != std::string_view::npos && i >= 2 && opensBlock(line.substr(i));
}

bool isCjk(char32_t c) { return c >= 0x2E80 && c <= 0x9FFF; }

// The crude stem of a lower-cased word: what the index's stemmer keeps of
// the usual English endings is close enough to find the block.
std::string stem(std::string word) {
  for (std::string_view suffix : {"ing", "ed", "es", "s"}) {
    if (word.size() >= suffix.size() + 3 && word.ends_with(suffix)) {
      word.resize(word.size() - suffix.size());
      break;
    }
  }
  return word;
}

struct Word {
  std::string lower;  // the word lower-cased
  std::string stem;
  size_t at = 0;      // byte offset in the plain text
};

std::vector<Word> wordsOf(std::string_view text) {
  std::vector<Word> out;
  size_t i = 0;
  while (i < text.size()) {
    utf8::Decoded d = utf8::decode(text, i);
    if (!(utf8::isLetter(d.code) || utf8::isNumber(d.code))) {
      i += d.length;
      continue;
    }
    size_t start = i;
    while (i < text.size()) {
      utf8::Decoded e = utf8::decode(text, i);
      if (!(utf8::isLetter(e.code) || utf8::isNumber(e.code))) break;
      i += e.length;
    }
    Word w;
    w.lower = utf8::toLower(text.substr(start, i - start));
    w.stem = stem(w.lower);
    w.at = start;
    out.push_back(std::move(w));
  }
  return out;
}

bool hasCjk(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    if (isCjk(d.code)) return true;
    i += d.length;
  }
  return false;
}

// Where the term first occurs in the plain text, or npos.
size_t findTerm(const SearchTerm& term, std::string_view plain, const std::vector<Word>& words) {
  if (term.tokens.empty()) return std::string_view::npos;
  std::vector<std::string> want;
  for (const std::string& t : term.tokens) want.push_back(utf8::toLower(t));
  if (want.size() == 1 && hasCjk(want[0])) {
    size_t at = utf8::toLower(plain).find(want[0]);
    // Lower-casing keeps CJK text as it is, so the offset holds for the
    // plain text too as long as nothing before it changed length; close
    // enough for a snippet.
    return at == std::string::npos ? std::string_view::npos : std::min(at, plain.size());
  }
  for (size_t i = 0; i + want.size() <= words.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < want.size() && all; ++k) {
      const Word& w = words[i + k];
      const bool last = k + 1 == want.size();
      all = last && term.prefix ? w.lower.starts_with(want[k]) : w.lower == want[k] || w.stem == stem(want[k]);
    }
    if (all) return words[i].at;
  }
  return std::string_view::npos;
}

bool isBoundary(const std::vector<TextBlock>& blocks, size_t at) {
  for (const TextBlock& b : blocks)
    if (b.begin < at && at < b.end) return false;
  return true;
}

}  // namespace

std::vector<TextBlock> splitBlocks(std::string_view markdown) {
  std::vector<TextBlock> out;
  FenceTracker fences;
  bool open = false;      // a block is being extended
  bool inCode = false;    // the open block is a fenced code block
  size_t pos = 0;
  while (pos < markdown.size()) {
    size_t nl = markdown.find('\n', pos);
    size_t next = nl == std::string_view::npos ? markdown.size() : nl + 1;
    std::string_view line = markdown.substr(pos, (nl == std::string_view::npos ? markdown.size() : nl) - pos);
    const bool wasInFence = fences.inFence;
    const bool fenceLine = fences.consume(line);
    if (inCode) {
      out.back().end = next;
      if (fenceLine && !fences.inFence) inCode = false, open = false;
    } else if (fenceLine && !wasInFence) {
      out.push_back({pos, next});
      inCode = fences.inFence;
      open = inCode;
    } else if (isBlankLine(line)) {
      open = false;
    } else if (!open || opensBlock(line) || opensNestedItem(line)) {
      out.push_back({pos, next});
      open = !line.starts_with("#");
    } else {
      out.back().end = next;
    }
    pos = next;
  }
  return out;
}

int64_t wholeBlockBudget(std::string_view target, const std::vector<TextBlock>& blocks, size_t i) {
  const size_t begin = blocks[i].begin;
  // The rest of the target within the smallest budget: the default reads
  // the same, and its links stay shorter.
  if (target.size() - begin <= static_cast<size_t>(kMinBudget)) return kDefaultBudget;
  const auto size = [&](size_t j) { return static_cast<int64_t>(blocks[j].end - begin); };
  if (size(i) >= kMinBudget) return size(i);
  // The read's own cut at a line feed may already fall between blocks.
  const Utf8Slice least = sliceUtf8CleanBoundary(target, static_cast<int64_t>(begin), kMinBudget);
  if (static_cast<size_t>(least.end) == target.size() || isBoundary(blocks, static_cast<size_t>(least.end)))
    return kMinBudget;
  // Otherwise up to the end of the block it would stop in, if that costs
  // little more than the minimum.
  for (size_t j = i + 1; j < blocks.size(); ++j) {
    if (size(j) < kMinBudget) continue;
    return size(j) <= 4 * kMinBudget ? size(j) : kMinBudget;
  }
  return kMinBudget;
}

std::optional<BlockLocation> locateBlock(std::string_view target, size_t ownBegin, size_t ownEnd,
                                         const std::vector<SearchTerm>& terms) {
  ownEnd = std::min(ownEnd, target.size());
  ownBegin = std::min(ownBegin, ownEnd);
  std::vector<TextBlock> blocks = splitBlocks(target.substr(ownBegin, ownEnd - ownBegin));
  for (TextBlock& b : blocks) b.begin += ownBegin, b.end += ownBegin;
  // The rest of the target (subsections) counts for whole-block budgets.
  std::vector<TextBlock> after = splitBlocks(target.substr(ownEnd));
  const size_t own = blocks.size();
  for (TextBlock b : after) blocks.push_back({b.begin + ownEnd, b.end + ownEnd});

  size_t best = own;
  size_t bestTerms = 0, bestMatch = 0;
  std::string bestPlain;
  for (size_t i = 0; i < own; ++i) {
    std::string plain = plainText(target.substr(blocks[i].begin, blocks[i].end - blocks[i].begin));
    const std::vector<Word> words = wordsOf(plain);
    size_t distinct = 0, first = std::string::npos;
    for (const SearchTerm& t : terms) {
      size_t at = findTerm(t, plain, words);
      if (at == std::string_view::npos) continue;
      ++distinct;
      first = std::min(first, at);
    }
    if (distinct > bestTerms) {
      best = i, bestTerms = distinct, bestMatch = first, bestPlain = std::move(plain);
    }
  }
  if (best == own) return std::nullopt;
  BlockLocation loc;
  loc.cursor = static_cast<int64_t>(blocks[best].begin);
  loc.bytes = static_cast<int64_t>(blocks[best].end - blocks[best].begin);
  loc.max_bytes = wholeBlockBudget(target, blocks, best);
  loc.match_begin = bestMatch;
  loc.plain = std::move(bestPlain);
  return loc;
}

HitPlacer::HitPlacer(const Store& store, std::vector<SearchTerm> terms) : store_(store), terms_(std::move(terms)) {}

bool HitPlacer::place(SectionHit& h) {
  auto [it, added] = outlines_.try_emplace({h.doc_id, h.primary.digest});
  if (added && !h.primary.digest.empty()) {
    // The search has checked the library (seeding included) and this
    // document's manifest already: only the text is loaded, verified.
    LocalDocManifest m;
    m.doc_id = h.doc_id;
    m.files.push_back(h.primary);
    auto text = loadPrimaryTextForManifest(store_, m);
    if (text) it->second = ParseMarkdownOutline(text->raw, h.doc_id);
  }
  if (!it->second) return false;
  const MarkdownOutline& outline = *it->second;
  std::string_view body = outline.body;
  std::string_view target;
  size_t ownBegin = 0, ownEnd = 0;
  if (h.section_id.empty()) {
    target = body;
    ownEnd = outline.sections.empty() ? body.size() : static_cast<size_t>(outline.sections[0].start_byte);
  } else {
    auto s = std::find_if(outline.sections.begin(), outline.sections.end(),
                          [&](const DocOutlineSection& x) { return x.section_id == h.section_id; });
    if (s == outline.sections.end()) return false;
    const auto start = static_cast<size_t>(s->start_byte);
    target = body.substr(start, static_cast<size_t>(s->end_byte) - start);
    size_t nl = target.find('\n');
    ownBegin = nl == std::string_view::npos ? target.size() : nl + 1;
    auto next = s + 1;
    ownEnd = next == outline.sections.end() ? target.size()
                                            : std::min(target.size(), static_cast<size_t>(next->start_byte) - start);
  }
  std::optional<BlockLocation> loc = locateBlock(target, ownBegin, ownEnd, terms_);
  if (!loc) return false;
  h.block_cursor = loc->cursor;
  h.block_bytes = loc->bytes;
  h.block_max_bytes = loc->max_bytes;
  h.snippet = sentenceSnippet(loc->plain, loc->match_begin);
  return true;
}

}  // namespace doclib::search
