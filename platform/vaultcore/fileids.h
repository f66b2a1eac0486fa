// The database's id of a file, found by its URL.
#pragma once

#include <Python.h>
#include <sqlite3.h>

#include <optional>

#include "statements.h"

namespace vaultcore {

enum class Found { kYes, kNo, kFailed };

// Keeps the statement of an id read from the database active until the
// caller's read ends: the read transaction that statement began serves the
// caller's next statements too, instead of each beginning its own.
using HeldRead = std::optional<StatementUse>;

// The id of the file of `url` (a str): from `known` (the vault's dict url ->
// id), else read from the database and kept in `known` when no transaction
// is open (ids made by an open write may still be rolled back). A read from
// the database leaves its statement in `held`.
Found KnownFileId(Statements* stmts, PyObject* known, PyObject* url, std::string_view utf8, sqlite3_int64& id,
                  HeldRead& held);

// The id as the int the vault's dicts and callables take.
inline PyObject* FileIdObject(sqlite3_int64 id) { return PyLong_FromLongLong(id); }

}  // namespace vaultcore
