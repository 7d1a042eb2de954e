/*
 * Writes and reads the owner record as two row numbers, three length-prefixed texts, then a hash
 * of every byte before it. encodeOwnerRecord builds the bytes with appendNumber and appendText and
 * hashes them last. decodeOwnerRecord checks that hash before parsing anything, then walks the
 * held bytes with Reader, which refuses any read past the end.
 */
#include "doclib/search/owner_record.h"

#include <cstring>
#include <functional>

namespace doclib::search {

namespace {

// Numbers and lengths are written in this machine's byte order, as the
// index's other records are: the file never leaves the machine.
void appendNumber(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// A text is its length as an 8-byte number and then its bytes, so "published" takes 8 + 9 = 17
// bytes.
void appendText(std::string& out, std::string_view text) {
  appendNumber(out, text.size());
  out.append(text);
}

uint64_t hashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool number(uint64_t& v) {
    if (rest_.size() < sizeof v) return false;
    std::memcpy(&v, rest_.data(), sizeof v);
    rest_.remove_prefix(sizeof v);
    return true;
  }
  bool text(std::string& out) {
    uint64_t size = 0;
    // A length larger than what is left fails before substr, so a damaged length cannot read
    // beyond the record.
    if (!number(size) || size > rest_.size()) return false;
    out.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::string encodeOwnerRecord(const OwnerFields& fields) {
  std::string out;
  // Five numbers: the two row numbers and three text lengths; the final uint64_t is the hash.
  out.reserve(5 * sizeof(uint64_t) + fields.status.size() + fields.id.size() + fields.manifest.size() +
              sizeof(uint64_t));
  appendNumber(out, static_cast<uint64_t>(fields.first));
  appendNumber(out, static_cast<uint64_t>(fields.count));
  appendText(out, fields.status);
  appendText(out, fields.id);
  appendText(out, fields.manifest);
  appendNumber(out, hashOf(out));
  return out;
}

bool decodeOwnerRecord(std::string_view bytes, int64_t& first, int64_t& count, std::string& status, std::string& id,
                       std::string& manifest) {
  if (bytes.size() < sizeof(uint64_t)) return false;
  // The last eight bytes are the hash; held is exactly what encodeOwnerRecord hashed.
  const std::string_view held = bytes.substr(0, bytes.size() - sizeof(uint64_t));
  uint64_t sum = 0;
  std::memcpy(&sum, bytes.data() + held.size(), sizeof sum);
  if (sum != hashOf(held)) return false;
  Reader read(held);
  uint64_t rowFirst = 0, rowCount = 0;
  // done() refuses a record that has bytes left after the manifest text.
  if (!read.number(rowFirst) || !read.number(rowCount) || !read.text(status) || !read.text(id) ||
      !read.text(manifest) || !read.done())
    return false;
  first = static_cast<int64_t>(rowFirst);
  count = static_cast<int64_t>(rowCount);
  return true;
}

}  // namespace doclib::search
