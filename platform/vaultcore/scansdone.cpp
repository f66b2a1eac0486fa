// The scans-done text of one file at one time.
#include <string_view>

#include "exactargs.h"
#include "fileids.h"
#include "internal.h"
#include "statements.h"

namespace vaultcore {
namespace {

using kit::Ref;

constexpr std::string_view kVersionsOfFile = "SELECT file_id, mtime, scans_done FROM versions WHERE file_id = ?1";

// Whether a row's time (any type) equals the asked float, as the runtime compares them.
int SameTime(sqlite3_stmt* stmt, int col, PyObject* asked) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, col) == PyFloat_AS_DOUBLE(asked);
    case SQLITE_INTEGER: {
      Ref value = Ref::steal(PyLong_FromLongLong(sqlite3_column_int64(stmt, col)));
      return value ? PyObject_RichCompareBool(value.get(), asked, Py_EQ) : -1;
    }
    case SQLITE_TEXT:
      // A str is never a float; text that is not UTF-8 raises as the sqlite3 module does.
      return CheckRowText(stmt, col) ? 0 : -1;
    default:
      return 0;
  }
}

// ReadScansDone(stmts, file_ids, loc_mtime_dict, location_class): for a
// dict of exactly one location of exactly location_class and exactly a
// float, the dict location -> scans-done text of its version at that time
// (empty when it has none); None, having done nothing, for other arguments.
PyObject* ReadScansDone(PyObject* capsule, kit::Typed<&PyDict_Type, false> file_ids, PyObject* loc_mtime_dict,
                        PyObject* location_class) {
  Statements* stmts = StatementsOf(capsule);
  if (!stmts) return nullptr;
  if (!PyDict_CheckExact(loc_mtime_dict) || PyDict_GET_SIZE(loc_mtime_dict) != 1) Py_RETURN_NONE;
  Py_ssize_t pos = 0;
  PyObject* loc = nullptr;
  PyObject* asked = nullptr;
  PyDict_Next(loc_mtime_dict, &pos, &loc, &asked);
  Ref held_loc = Ref::borrow(loc);
  Ref held_time = Ref::borrow(asked);
  std::string_view url_text;
  PyObject* url = ExactUrl(loc, location_class, url_text);
  if (!url || !PyFloat_CheckExact(asked)) Py_RETURN_NONE;
  sqlite3_int64 file_id = 0;
  HeldRead held;
  const Found found = KnownFileId(stmts, file_ids, url, url_text, file_id, held);
  if (found == Found::kFailed) return nullptr;
  Ref result = Ref::steal(PyDict_New());
  if (!result || found == Found::kNo) return result.release();
  sqlite3* db = stmts->db();
  sqlite3_stmt* stmt = stmts->Get(kVersionsOfFile);
  if (!stmt) return nullptr;
  StatementUse use(stmt);
  if (sqlite3_bind_int64(stmt, 1, file_id) != SQLITE_OK) return RaiseSqliteError(db);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return RaiseSqliteError(db);
    if (sqlite3_column_type(stmt, 0) == SQLITE_TEXT && !CheckRowText(stmt, 0)) return nullptr;
    const int same = SameTime(stmt, 1, asked);
    if (same < 0) return nullptr;
    if (sqlite3_column_type(stmt, 2) != SQLITE_TEXT) continue;
    Ref scans_done = RowText(stmt, 2);
    if (!scans_done || (same && PyDict_SetItem(result.get(), loc, scans_done.get()) < 0)) return nullptr;
  }
  return result.release();
}

PyMethodDef kFunctions[] = {
    kit::Def<"ReadScansDone", ReadScansDone, "stmts", "file_ids", "loc_mtime_dict", "location_class">::Function(
        "{loc: scans-done text} of the one location of loc_mtime_dict when it is exactly of location_class and its "
        "time exactly a float, the text of its version at that time (file_ids: the vault's url -> id, kept up to "
        "date); None, having done nothing, for other arguments."),
    kit::kEnd,
};

}  // namespace

bool AddScansDoneFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace vaultcore
