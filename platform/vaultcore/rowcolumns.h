// The columns of a stepped row, taken in one go under the connection's
// mutex: each column call would take and leave it again.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace vaultcore {

template <int kCount>
class RowColumns {
 public:
  // The columns 0 .. kCount - 1 of the statement's current row.
  explicit RowColumns(sqlite3_stmt* stmt) {
    sqlite3_mutex* mutex = sqlite3_db_mutex(sqlite3_db_handle(stmt));
    sqlite3_mutex_enter(mutex);
    for (int col = 0; col < kCount; ++col) {
      sqlite3_value* value = sqlite3_column_value(stmt, col);
      const int type = types_[col] = sqlite3_value_type(value);
      const void* data = nullptr;
      if (type == SQLITE_TEXT) {
        data = sqlite3_value_text(value);
      } else if (type == SQLITE_BLOB) {
        data = sqlite3_value_blob(value);
      } else if (type == SQLITE_INTEGER) {
        ints_[col] = sqlite3_value_int64(value);
      }
      if (data) bytes_[col] = std::string_view(static_cast<const char*>(data), Size(sqlite3_value_bytes(value)));
    }
    sqlite3_mutex_leave(mutex);
  }

  int Type(int col) const { return types_[col]; }
  // The stored bytes of a TEXT or BLOB column (empty for other types, and
  // for text SQLite could not give), valid until the statement steps again
  // or is reset.
  std::string_view Bytes(int col) const { return bytes_[col]; }
  // The value of an INTEGER column; 0 for other types.
  sqlite3_int64 Int(int col) const { return ints_[col]; }

 private:
  static size_t Size(int bytes) { return static_cast<size_t>(bytes); }

  std::array<int, kCount> types_{};
  std::array<std::string_view, kCount> bytes_{};
  std::array<sqlite3_int64, kCount> ints_{};
};

}  // namespace vaultcore
