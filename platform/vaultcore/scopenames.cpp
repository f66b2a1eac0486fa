// The scope names of one file, time and scan: the rows of the records'
// primary-key index in its order (no sort for distinct values), repeated
// names dropped here.
#include <string>
#include <string_view>

#include "exactargs.h"
#include "fileids.h"
#include "internal.h"
#include "rowcolumns.h"
#include "statements.h"

namespace vaultcore {
namespace {

using kit::Ref;

// The scope text and its is-None bit of the rows of a scan (the scan's
// rows), or of no scan (the rows whose scan is None).
constexpr std::string_view kNamesOfScan =
    "SELECT scope, nulls & 1 FROM records WHERE file_id = ?1 AND mtime = ?2 AND scan = ?3 AND nulls & 2 = 0";
constexpr std::string_view kNamesOfNoScan =
    "SELECT scope, nulls & 1 FROM records WHERE file_id = ?1 AND mtime = ?2 AND nulls & 2 <> 0";

// The set of names; a scope that is not text is left out, one that is
// text but not UTF-8 raises as the sqlite3 module does.
PyObject* Names(Statements* stmts, sqlite3_int64 file_id, double mtime, bool no_scan, std::string_view scan) {
  sqlite3* db = stmts->db();
  sqlite3_stmt* stmt = stmts->Get(no_scan ? kNamesOfNoScan : kNamesOfScan);
  if (!stmt) return nullptr;
  StatementUse use(stmt);
  if (sqlite3_bind_int64(stmt, 1, file_id) != SQLITE_OK || sqlite3_bind_double(stmt, 2, mtime) != SQLITE_OK ||
      (!no_scan && sqlite3_bind_text(stmt, 3, scan.data(), static_cast<int>(scan.size()), SQLITE_STATIC) != SQLITE_OK))
    return RaiseSqliteError(db);
  Ref names = Ref::steal(PySet_New(nullptr));
  if (!names) return nullptr;
  // The rows come in scope order: a name repeated by the next rows is added once.
  std::string last;
  bool last_none = false;
  bool have_last = false;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return RaiseSqliteError(db);
    const RowColumns<2> row(stmt);
    if (row.Type(0) != SQLITE_TEXT) continue;
    const std::string_view view = row.Bytes(0);
    if (!view.data()) return PyErr_NoMemory();
    const bool none = row.Int(1) != 0;
    if (have_last && none == last_none && view == last) continue;
    // Decoded also for a None name: text that is not UTF-8 raises either way.
    Ref scope = RowText(stmt, 0, view);
    if (!scope || PySet_Add(names.get(), none ? Py_None : scope.get()) < 0) return nullptr;
    last.assign(view);
    last_none = none;
    have_last = true;
  }
  return names.release();
}

// ScopeNames(stmts, file_id, scan_name, mtime): the query of checked values.
PyObject* ScopeNames(PyObject* capsule, long long file_id, PyObject* scan_name, double mtime) {
  Statements* stmts = StatementsOf(capsule);
  if (!stmts) return nullptr;
  std::string_view scan;
  if (scan_name != Py_None) {
    if (!PyUnicode_Check(scan_name)) {
      PyErr_SetString(PyExc_TypeError, "scan_name must be a str or None");
      return nullptr;
    }
    const std::optional<std::string_view> utf8 = kit::Utf8View(scan_name);
    if (!utf8) return nullptr;
    scan = *utf8;
  }
  return Names(stmts, file_id, mtime, scan_name == Py_None, scan);
}

// ReadScopeNames(stmts, file_ids, loc, scan_name, mtime, location_class):
// the whole read for arguments of exactly the usual types, else None.
PyObject* ReadScopeNames(PyObject* capsule, kit::Typed<&PyDict_Type, false> file_ids, PyObject* loc,
                         PyObject* scan_name, PyObject* mtime_obj, PyObject* location_class) {
  Statements* stmts = StatementsOf(capsule);
  if (!stmts) return nullptr;
  std::string_view url_text;
  PyObject* url = ExactUrl(loc, location_class, url_text);
  std::string_view scan;
  double mtime = 0;
  if (!url || (scan_name != Py_None && !ExactUtf8(scan_name, scan)) || !ExactTime(mtime_obj, mtime)) Py_RETURN_NONE;
  sqlite3_int64 file_id = 0;
  HeldRead held;
  const Found found = KnownFileId(stmts, file_ids, url, url_text, file_id, held);
  if (found == Found::kFailed) return nullptr;
  if (found == Found::kNo) return PySet_New(nullptr);
  return Names(stmts, file_id, mtime, scan_name == Py_None, scan);
}

PyMethodDef kFunctions[] = {
    kit::Def<"ScopeNames", ScopeNames, "stmts", "file_id", "scan_name", "mtime">::Function(
        "The set of scope names (str or None) with records of scan_name (str or None) for file_id at mtime."),
    kit::Def<"ReadScopeNames", ReadScopeNames, "stmts", "file_ids", "loc", "scan_name", "mtime", "location_class">::
        Function("ScopeNames of loc when loc is exactly of location_class, scan_name exactly a str or None and mtime "
                 "exactly a float (file_ids: the vault's url -> id, kept up to date); None, having done nothing, "
                 "for other arguments."),
    kit::kEnd,
};

}  // namespace

bool AddScopeNameFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace vaultcore
