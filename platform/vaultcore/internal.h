// What the sources of duderuro._vaultcore share (not public).
#pragma once

#include <Python.h>
#include <sqlite3.h>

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
// statements.cpp
bool AddStatementFunctions(PyObject* module);
// read.cpp
bool AddReadFunctions(PyObject* module);
// save.cpp
bool AddSaveFunctions(PyObject* module);

}  // namespace vaultcore
