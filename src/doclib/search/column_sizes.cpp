#include "doclib/search/column_sizes.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace doclib::search {

namespace {

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// SQLite's varint at bytes[offset]: big-endian groups of seven bits, the
// ninth byte whole. Its length, or 0 when the record ends inside it.
size_t varint(const unsigned char* bytes, size_t length, size_t offset, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (offset + i >= length) return 0;
    const unsigned char b = bytes[offset + i];
    if (i == 8) {
      value = (value << 8) | b;
      return 9;
    }
    value = (value << 7) | (b & 0x7f);
    if (!(b & 0x80)) return i + 1;
  }
  return 0;
}

}  // namespace

ColumnSizes::ColumnSizes(sqlite3* db, std::string_view table, int columns) : columns_(columns) {
  const std::string sql =
      "SELECT id, sz FROM " + quoted(std::string(table) + "_docsize") + " WHERE id >= ?1 ORDER BY id";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(select_);
    select_ = nullptr;
  }
}

ColumnSizes::~ColumnSizes() { sqlite3_finalize(select_); }

bool ColumnSizes::read(sqlite3_int64 row, int n, int* sizes) {
  if (!select_ || n < 0 || n > columns_) return false;
  // Stepping over a few records is cheaper than a new search.
  constexpr sqlite3_int64 kStepsBeforeSeek = 8;
  if (!valid_ || at_ > row || row - at_ > kStepsBeforeSeek) {
    seek(row);
  } else {
    while (valid_ && at_ < row) step();
  }
  return valid_ && at_ == row && decode(n, sizes);
}

void ColumnSizes::seek(sqlite3_int64 row) {
  sqlite3_reset(select_);
  valid_ = sqlite3_bind_int64(select_, 1, row) == SQLITE_OK;
  if (valid_) step();
}

void ColumnSizes::step() {
  valid_ = sqlite3_step(select_) == SQLITE_ROW;
  if (valid_) at_ = sqlite3_column_int64(select_, 0);
}

// The record as FTS5 reads it: one varint per column of the table, filling
// the record exactly. Sizes beyond an int are left to FTS5, which cuts them.
bool ColumnSizes::decode(int n, int* sizes) const {
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select_, 1));
  const auto length = static_cast<size_t>(sqlite3_column_bytes(select_, 1));
  size_t offset = 0;
  for (int i = 0; i < columns_; ++i) {
    uint64_t value = 0;
    const size_t used = varint(bytes, length, offset, value);
    if (used == 0 || value > static_cast<uint64_t>(std::numeric_limits<int>::max())) return false;
    offset += used;
    if (i < n) sizes[i] = static_cast<int>(value);
  }
  return offset == length;
}

}  // namespace doclib::search
