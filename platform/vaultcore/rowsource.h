// Rows held in C++ read by a statement as a table: `FROM record_rows(?)`
// with a RowSource bound to the parameter by BindRowSource. One statement
// then takes any number of rows with one bind.
#pragma once

#include <sqlite3.h>

namespace vaultcore {

// `count` rows; column(rows, row, col, ctx) gives the value of a column
// (0 .. kRowSourceColumns - 1) with a sqlite3_result_* call.
struct RowSource {
  const void* rows = nullptr;
  sqlite3_int64 count = 0;
  void (*column)(const void* rows, sqlite3_int64 row, int col, sqlite3_context* ctx) = nullptr;
};

// The columns of record_rows: a records row's own values after the file id
// and the time, in the table's order.
inline constexpr int kRowSourceColumns = 9;

// Makes record_rows known to the connection; false with SQLite's code in rc.
bool AddRowSourceTable(sqlite3* db, int& rc);

// Binds the source (which outlives the statement's run) to parameter i.
int BindRowSource(sqlite3_stmt* stmt, int i, const RowSource* source);

}  // namespace vaultcore
