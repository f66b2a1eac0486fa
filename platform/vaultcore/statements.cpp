// A connection's prepared statements in a capsule.
#include "statements.h"

#include "internal.h"
#include "rowsource.h"

namespace vaultcore {
namespace {

// Keeps prepared SQLite statements in a Python capsule, so that a query asked for again is not
// compiled again. NewStatements builds the object and gives it to the capsule, whose destructor
// deletes it. Callers unwrap it with StatementsOf, which checks the connection, and then ask Get,
// which tries a short address list, then the hash map, and prepares only on a miss. The cache
// keeps ownership of what Get returns, so callers must not finalize it.
constexpr const char* kCapsuleName = "duderuro._vaultcore.Statements";

void FreeCapsule(PyObject* capsule) { delete static_cast<Statements*>(PyCapsule_GetPointer(capsule, kCapsuleName)); }

PyObject* NewStatements(PyObject* conn) {
  sqlite3* db = HandleOf(conn);
  if (!db) return nullptr;
  // The record saves read their rows through it.
  if (int rc = SQLITE_OK; !AddRowSourceTable(db, rc)) {
    PyErr_Format(PyExc_RuntimeError, "the row source table cannot be added: %s", sqlite3_errstr(rc));
    return nullptr;
  }
  auto* stmts = new Statements(conn, db);
  PyObject* capsule = PyCapsule_New(stmts, kCapsuleName, FreeCapsule);
  // A failed PyCapsule_New runs no destructor, so the object still belongs to this function.
  if (!capsule) delete stmts;
  return capsule;
}

PyObject* IsReadOnly(PyObject* capsule) {
  Statements* stmts = StatementsOf(capsule);
  return stmts ? PyBool_FromLong(sqlite3_db_readonly(stmts->db(), "main") == 1) : nullptr;
}

PyObject* PreparedTexts(PyObject* capsule) {
  // Skips StatementsOf's connection check: the list is built from the cache alone, so it can be
  // read even after the connection is closed.
  auto* stmts = static_cast<Statements*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  return stmts ? stmts->Texts() : nullptr;
}

PyMethodDef kFunctions[] = {
    kit::Def<"PreparedTexts", PreparedTexts, "stmts">::Function(
        "The SQL texts of the statements prepared so far, in no particular order."),
    kit::Def<"Statements", NewStatements, "conn">::Function(
        "The prepared statements of an open sqlite3.Connection, kept while the result lives."),
    kit::Def<"IsReadOnly", IsReadOnly, "stmts">::Function(
        "Whether the statements' connection can only read its main database (SQLite opened the file "
        "read-only)."),
    kit::kEnd,
};

}  // namespace

Statements::~Statements() {
  // Finalizing lets a connection closed meanwhile finish closing.
  by_address_.clear();
  cache_.clear();
  // Released last, so that the connection outlives the statements prepared on it.
  Py_XDECREF(conn_);
}

sqlite3_stmt* Statements::Get(std::string_view sql) {
  // The same address may hold another text by now: the bytes decide.
  for (const ByAddress& known : by_address_) {
    if (known.data == sql.data() && known.text == sql) return known.stmt;
  }
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(stmt);
      RaiseSqliteError(db_);
      return nullptr;
    }
    found = cache_.emplace(std::string(sql), std::unique_ptr<sqlite3_stmt, Finalize>(stmt)).first;
  }
  // The stored view points at the map's own key, which stays put when the map rehashes. Once 32
  // entries are held, further texts are found through the map.
  if (by_address_.size() < kMostByAddress) by_address_.push_back({sql.data(), found->first, found->second.get()});
  return found->second.get();
}

PyObject* Statements::Texts() const {
  PyObject* list = PyList_New(0);
  for (const auto& [text, stmt] : cache_) {
    kit::Ref item = kit::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!list || !item || PyList_Append(list, item.get()) < 0) {
      Py_XDECREF(list);
      return nullptr;
    }
  }
  return list;
}

Statements* StatementsOf(PyObject* capsule) {
  auto* stmts = static_cast<Statements*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (!stmts) return nullptr;
  sqlite3* db = HandleOf(stmts->conn());
  if (!db) return nullptr;
  // A statement works only on the handle it was prepared with, so a connection whose handle has
  // changed is refused.
  if (db != stmts->db()) {
    PyErr_SetString(PyExc_RuntimeError, "the statements belong to a connection that was closed");
    return nullptr;
  }
  return stmts;
}

bool AddStatementFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace vaultcore
