// The column sizes of an FTS5 table's rows, read from the table's own record
// of them (its docsize table). FTS5's xColumnSize looks the record up with a
// search of its own for every row; the rows of a match come in rowid order,
// so one cursor moving forward reads the same records for a fraction of the
// cost, which is most of what ranking a match of every section costs.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace doclib::search {

class ColumnSizes {
 public:
  // For `table`, which has `columns` columns in all.
  ColumnSizes(sqlite3* db, std::string_view table, int columns);
  ~ColumnSizes();
  ColumnSizes(const ColumnSizes&) = delete;
  ColumnSizes& operator=(const ColumnSizes&) = delete;

  // The sizes of the row's first `n` columns, as xColumnSize gives them;
  // false when the record could not be read here exactly as FTS5 reads it
  // (none, one of another form, an error), which leaves the row to
  // xColumnSize.
  bool read(sqlite3_int64 row, int n, int* sizes);

 private:
  void seek(sqlite3_int64 row);
  void step();
  bool decode(int n, int* sizes) const;

  const int columns_;
  sqlite3_stmt* select_ = nullptr;
  bool valid_ = false;
  sqlite3_int64 at_ = 0;
};

}  // namespace doclib::search
