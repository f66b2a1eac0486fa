// File ids by URL, kept by the vault once read.
#include "fileids.h"

#include "internal.h"

namespace vaultcore {
Found KnownFileId(Statements* stmts, PyObject* known, PyObject* url, std::string_view utf8, sqlite3_int64& id,
                  HeldRead& held) {
  PyObject* cached = PyDict_GetItemWithError(known, url);
  if (cached) {
    id = PyLong_AsLongLong(cached);
    return id == -1 && PyErr_Occurred() ? Found::kFailed : Found::kYes;
  }
  if (PyErr_Occurred()) return Found::kFailed;
  sqlite3_stmt* stmt = stmts->Get(kSelectFileId);
  if (!stmt) return Found::kFailed;
  sqlite3* db = stmts->db();
  // Held by an outer read that Python code called back into: that read has its id already.
  if (sqlite3_stmt_busy(stmt)) sqlite3_reset(stmt);
  held.emplace(stmt);
  if (sqlite3_bind_text(stmt, 1, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC) != SQLITE_OK) {
    RaiseSqliteError(db);
    return Found::kFailed;
  }
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return Found::kNo;
  if (rc != SQLITE_ROW) {
    RaiseSqliteError(db);
    return Found::kFailed;
  }
  id = sqlite3_column_int64(stmt, 0);
  if (sqlite3_get_autocommit(db)) {
    kit::Ref value = kit::Ref::steal(FileIdObject(id));
    if (!value || PyDict_SetItem(known, url, value.get()) < 0) return Found::kFailed;
  }
  return Found::kYes;
}

}  // namespace vaultcore
