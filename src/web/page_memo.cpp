#include "web/page_memo.h"

namespace web {

namespace {

// Enough for every page of a browsing session; the memory stays bounded
// however many different addresses are asked for.
constexpr size_t kMaxBytes = 16u << 20;

size_t sizeOf(const Response& r) {
  size_t n = r.body.size();
  for (const auto& [k, v] : r.headers) n += k.size() + v.size();
  return n;
}

}  // namespace

PageMemo::PageMemo(std::vector<files::DirWatch::Folder> folders)
    : enabled_(!folders.empty()), watch_(std::move(folders)) {}

std::optional<uint64_t> PageMemo::generation() {
  if (!enabled_) return std::nullopt;
  std::optional<uint64_t> now = watch_.generation();
  std::lock_guard lock(mu_);
  // Generations only grow; a request that read an older one than another's
  // finds and keeps nothing.
  if (!now || *now > current_) {
    pages_.clear();
    bytes_ = 0;
    if (now) current_ = *now;
  }
  return now;
}

std::optional<Response> PageMemo::find(uint64_t generation, const std::string& key) {
  std::lock_guard lock(mu_);
  if (generation != current_) return std::nullopt;
  auto it = pages_.find(key);
  if (it == pages_.end()) return std::nullopt;
  return it->second;
}

void PageMemo::keep(uint64_t generation, const std::string& key, const Response& page) {
  std::lock_guard lock(mu_);
  if (generation != current_ || pages_.contains(key)) return;
  size_t size = sizeOf(page) + key.size();
  if (size > kMaxBytes) return;
  if (bytes_ + size > kMaxBytes) {
    pages_.clear();
    bytes_ = 0;
  }
  pages_.emplace(key, page);
  bytes_ += size;
}

void PageMemo::changed() { watch_.bump(); }

}  // namespace web
