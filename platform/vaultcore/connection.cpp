// The SQLite handle behind a sqlite3.Connection, and what is asked of it.
#include "internal.h"

namespace vaultcore {
namespace {

using kit::Ref;

// The head of the runtime's connection object: the handle follows the object
// header (CPython 3.12, the only runtime this module is built for).
struct ConnectionHead {
  PyObject_HEAD sqlite3* db;
};

PyObject* gConnectionType = nullptr;
PyObject* gOperationalError = nullptr;

}  // namespace

// Must succeed before HandleOf or RaiseSqliteError is used, as both rely on the globals set here.
// Each lookup runs only if the one before it succeeded, so the first Python error stays set.
bool BindConnectionClass() {
  Ref sqlite = Ref::steal(PyImport_ImportModule("sqlite3"));
  Ref cls = sqlite ? Ref::steal(PyObject_GetAttrString(sqlite.get(), "Connection")) : Ref();
  Ref error = cls ? Ref::steal(PyObject_GetAttrString(sqlite.get(), "OperationalError")) : Ref();
  if (!error) return false;
  if (!PyType_Check(cls.get())) {
    PyErr_SetString(PyExc_ImportError, "sqlite3.Connection is not a class");
    return false;
  }
  kit::Assign(gConnectionType, cls.release());
  kit::Assign(gOperationalError, error.release());
  return true;
}

sqlite3* HandleOf(PyObject* conn) {
  // Subclasses pass too. The check has to come before the cast below, which reads a fixed offset
  // of whatever object it is given.
  if (!PyObject_TypeCheck(conn, reinterpret_cast<PyTypeObject*>(gConnectionType))) {
    PyErr_Format(PyExc_TypeError, "conn must be a sqlite3.Connection, not %.200s", Py_TYPE(conn)->tp_name);
    return nullptr;
  }
  sqlite3* db = reinterpret_cast<ConnectionHead*>(conn)->db;
  if (!db) PyErr_SetString(PyExc_RuntimeError, "the connection is closed");
  return db;
}

PyObject* RaiseSqliteError(sqlite3* db) {
  // The message belongs to the latest failed call on db, so raise before making another call on
  // it.
  PyErr_SetString(gOperationalError, sqlite3_errmsg(db));
  return nullptr;
}

kit::Ref RowText(sqlite3_stmt* stmt, int col) {
  // The text is fetched before its size: fetching may convert the value, and the size must be that
  // of the UTF-8 form. A NULL column also gives a null pointer, so callers pass columns that hold
  // text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  const int size = sqlite3_column_bytes(stmt, col);
  if (!text) return Ref::steal(PyErr_NoMemory());
  return RowText(stmt, col, std::string_view(text, static_cast<size_t>(size)));
}

kit::Ref RowText(sqlite3_stmt* stmt, int col, std::string_view text_view) {
  const char* text = text_view.data();
  Ref value = Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(text_view.size()), "strict"));
  // Only a decoding error is replaced; others, such as MemoryError, reach the caller unchanged.
  if (!value && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    PyErr_Clear();
    const char* name = sqlite3_column_name(stmt, col);
    if (!name) return Ref::steal(PyErr_NoMemory());
    // The %s reads text up to a zero byte, not to the view's size, so the view must be the whole
    // column text, which SQLite terminates.
    PyErr_Format(gOperationalError, "Could not decode to UTF-8 column '%s' with text '%s'", name, text);
  }
  return value;
}

bool CheckRowText(sqlite3_stmt* stmt, int col) { return static_cast<bool>(RowText(stmt, col)); }

}  // namespace vaultcore
