// What the sources of duderuro._vaultcore share (not public).
#pragma once

#include <Python.h>
#include <sqlite3.h>

#include <string_view>

#include "kit/kit.hpp"

namespace vaultcore {

inline constexpr kit::FixedString kModuleName = "duderuro._vaultcore";

// connection.cpp: the SQLite handle of a sqlite3.Connection.
bool BindConnectionClass();
// The open handle of conn (a sqlite3.Connection); null with an error set for
// another object or a closed connection.
sqlite3* HandleOf(PyObject* conn);
// Raises sqlite3.OperationalError with the handle's message.
PyObject* RaiseSqliteError(sqlite3* db);
// The str of a TEXT column, as the sqlite3 module's rows give it: text that
// is not UTF-8 raises sqlite3.OperationalError naming the column and text.
kit::Ref RowText(sqlite3_stmt* stmt, int col);
// The same of the column's text taken already (sqlite3_column_text, not null).
kit::Ref RowText(sqlite3_stmt* stmt, int col, std::string_view text);
// Whether the text of a column is UTF-8 (raising as RowText otherwise).
bool CheckRowText(sqlite3_stmt* stmt, int col);
// statements.cpp
bool AddStatementFunctions(PyObject* module);
// read.cpp
bool AddReadFunctions(PyObject* module);
// save.cpp
bool AddSaveFunctions(PyObject* module);
// scopenames.cpp
bool AddScopeNameFunctions(PyObject* module);
// scansdone.cpp
bool AddScansDoneFunctions(PyObject* module);

// The statement that finds a file's id by its URL.
inline constexpr std::string_view kSelectFileId = "SELECT id FROM files WHERE url = ?";

}  // namespace vaultcore
