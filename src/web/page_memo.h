// Pages remembered while the library they were drawn from stays as it was.
// The library's folders are watched (base/dir_watch.h): any change to them,
// by this process or any other, moves the generation, and a page is only
// answered from memory under the generation it was drawn at. When the
// folders cannot be watched, nothing is remembered.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/dir_watch.h"
#include "web/message.h"

namespace web {

class PageMemo {
 public:
  explicit PageMemo(std::vector<files::DirWatch::Folder> folders);

  // The generation to draw a page under, read before anything is read from
  // the library; nothing when no page may be kept.
  std::optional<uint64_t> generation();
  // The page drawn for key under this generation, if it was kept.
  std::optional<Response> find(uint64_t generation, const std::string& key);
  // Keeps the page drawn under generation, unless the library has moved on.
  void keep(uint64_t generation, const std::string& key, const Response& page);
  // A write of this process: whatever was drawn before it is stale.
  void changed();

 private:
  bool enabled_;
  files::DirWatch watch_;
  std::mutex mu_;
  uint64_t current_ = 0;
  std::unordered_map<std::string, Response> pages_;
  size_t bytes_ = 0;
};

}  // namespace web
