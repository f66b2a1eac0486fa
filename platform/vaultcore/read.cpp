// The record read of the analysis database: the record tuples of one file
// and time, for some scans and scopes.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal.h"
#include "statements.h"

namespace vaultcore {
namespace {

using kit::Ref;

// Bits of the records' nulls column.
constexpr int kScopeIsNone = 1;
constexpr int kScanIsNone = 2;
constexpr int kScannedScopeIsNone = 4;

constexpr std::string_view kSelect =
    "SELECT r.scope, r.scan, sf.url, r.scanned_scope, r.nulls, r.scopes_seen, r.class_ibytes, r.import_ibytes, "
    "r.data, r.rowid FROM records r LEFT JOIN files sf ON sf.id = r.scanned_file_id "
    "WHERE r.file_id = ?1 AND r.mtime = ?2";
const std::string kAllScopes = std::string(kSelect);
const std::string kOneScope = std::string(kSelect) + " AND r.scope = ?3 AND (r.nulls & 1) = ?4";

enum Column { kScope, kScan, kUrl, kScannedScope, kNulls, kSeen, kClasses, kImports, kData, kRowId };

// A scan name asked for: its UTF-8 text, or none.
struct Scan {
  bool none;
  std::string text;
};

// The UTF-8 text of a str item (held by its caller); false with an error set,
// TypeError naming `what` for an item that is no str.
bool Utf8Of(PyObject* item, const char* what, std::string_view& out) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
  if (!utf8) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "%s must be str or None", what);
    return false;
  }
  out = std::string_view(utf8, static_cast<size_t>(size));
  return true;
}

// Lists of more scope names than this are read with one statement over the
// file's rows, the names picked out here, instead of one statement per name.
constexpr Py_ssize_t kMostScopesReadOneByOne = 8;

// The scope names of a long list, picked out of the rows of the whole file.
class ScopeFilter {
 public:
  // False with an error set for an item that is neither str nor None.
  bool Fill(PyObject* list) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      PyObject* item = PyList_GET_ITEM(list, i);
      if (item == Py_None) {
        none_ = true;
        continue;
      }
      std::string_view text;
      if (!Utf8Of(item, "scope names", text)) return false;
      // The texts are the items' own: held here, whatever the read's callbacks do to the list.
      held_.push_back(Ref::borrow(item));
      texts_.insert(text);
    }
    return true;
  }

  bool Wanted(bool none, std::string_view text) const { return none ? none_ : texts_.contains(text); }

 private:
  bool none_ = false;
  std::vector<Ref> held_;
  std::unordered_set<std::string_view> texts_;
};

// The text list's items as scans; false with an error set for an item that
// is neither str nor None.
bool ScansOf(PyObject* list, std::vector<Scan>& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (item == Py_None) {
      out.push_back({true, {}});
      continue;
    }
    std::string_view text;
    if (!Utf8Of(item, "scan names", text)) return false;
    out.push_back({false, std::string(text)});
  }
  return true;
}

std::string_view TextOf(sqlite3_stmt* stmt, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, col))) : std::string_view();
}

bool IsType(sqlite3_stmt* stmt, int col, int type, bool null_ok = false) {
  const int t = sqlite3_column_type(stmt, col);
  return t == type || (null_ok && t == SQLITE_NULL);
}

// The text of a TEXT column decoded strictly; null (no error) when it is not UTF-8.
Ref Text(sqlite3_stmt* stmt, int col) {
  std::string_view text = TextOf(stmt, col);
  Ref value = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (!value && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) PyErr_Clear();
  return value;
}

Ref Blob(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return Ref::borrow(Py_None);
  const void* data = sqlite3_column_blob(stmt, col);
  return Ref::steal(PyBytes_FromStringAndSize(static_cast<const char*>(data), sqlite3_column_bytes(stmt, col)));
}

class Reader {
 public:
  Reader(PyObject* loc, PyObject* own, PyObject* create_loc, PyObject* decode_seen, std::vector<Scan> scans,
         const ScopeFilter* scopes = nullptr)
      : loc_(loc),
        own_(own),
        create_loc_(create_loc),
        decode_seen_(decode_seen),
        scans_(std::move(scans)),
        scopes_(scopes) {}

  // Reads the rows of a stepped statement; false with an error set.
  bool ReadAll(sqlite3* db, sqlite3_stmt* stmt) {
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) {
        RaiseSqliteError(db);
        return false;
      }
      if (!Row(stmt)) return false;
    }
  }

  // The records in the order they were first saved, and the count of rows
  // left out for holding values of other types.
  PyObject* Result() {
    std::sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows_.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < rows_.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), rows_[i].second.release());
    }
    return Py_BuildValue("(Nn)", list.release(), odd_rows_);
  }

 private:
  bool Wanted(sqlite3_stmt* stmt, int nulls) const {
    if (scopes_ && !scopes_->Wanted(nulls & kScopeIsNone, TextOf(stmt, kScope))) return false;
    const bool none = nulls & kScanIsNone;
    std::string_view scan = none ? std::string_view() : TextOf(stmt, kScan);
    for (const Scan& s : scans_) {
      if (s.none ? none : (!none && s.text == scan)) return true;
    }
    return false;
  }

  bool Row(sqlite3_stmt* stmt) {
    const bool typed = IsType(stmt, kScope, SQLITE_TEXT) && IsType(stmt, kScan, SQLITE_TEXT) &&
                       IsType(stmt, kUrl, SQLITE_TEXT, true) && IsType(stmt, kScannedScope, SQLITE_TEXT) &&
                       IsType(stmt, kNulls, SQLITE_INTEGER) && IsType(stmt, kSeen, SQLITE_BLOB, true) &&
                       IsType(stmt, kClasses, SQLITE_BLOB, true) && IsType(stmt, kImports, SQLITE_BLOB, true) &&
                       IsType(stmt, kData, SQLITE_BLOB, true);
    const int nulls = sqlite3_column_int(stmt, kNulls);
    if (typed && !Wanted(stmt, nulls)) return true;
    if (!typed) return Odd();
    Ref scope = nulls & kScopeIsNone ? Ref::borrow(Py_None) : Text(stmt, kScope);
    Ref scan = !scope ? Ref() : nulls & kScanIsNone ? Ref::borrow(Py_None) : ScanText(stmt);
    Ref scanned_scope = !scan                                          ? Ref()
                        : nulls & kScannedScopeIsNone                  ? Ref::borrow(Py_None)
                        : SameText(scope, stmt, kScope, kScannedScope) ? scope
                                                                       : Text(stmt, kScannedScope);
    if (!scanned_scope) return PyErr_Occurred() ? false : Odd();
    Ref scanned_loc;
    if (sqlite3_column_type(stmt, kUrl) == SQLITE_NULL) {
      scanned_loc = Ref::borrow(Py_None);
    } else {
      const int own = IsOwnUrl(TextOf(stmt, kUrl));
      if (own < 0) return false;
      if (own) {
        scanned_loc = Ref::borrow(own_);
      } else {
        Ref url = Text(stmt, kUrl);
        if (!url) return PyErr_Occurred() ? false : Odd();
        scanned_loc = LocationOf(url.get());
      }
    }
    if (!scanned_loc) return false;
    Ref seen = Blob(stmt, kSeen);
    if (!seen) return false;
    if (seen.get() != Py_None) {
      seen = Ref::steal(PyObject_CallOneArg(decode_seen_, seen.get()));
      if (!seen) return false;
      // The decoder said why the row is left out.
      if (seen.get() == Py_None) return true;
    }
    Ref classes = Blob(stmt, kClasses);
    Ref imports = classes ? Blob(stmt, kImports) : Ref();
    Ref data = imports ? Blob(stmt, kData) : Ref();
    Ref last = data ? Ref::steal(PyLong_FromLong(-1)) : Ref();
    if (!last) return false;
    Ref record = Ref::steal(PyTuple_Pack(10, loc_, scope.get(), scan.get(), scanned_loc.get(), scanned_scope.get(),
                                         seen.get(), classes.get(), imports.get(), data.get(), last.get()));
    if (!record) return false;
    rows_.emplace_back(sqlite3_column_int64(stmt, kRowId), std::move(record));
    return true;
  }

  bool Odd() {
    ++odd_rows_;
    return true;
  }

  // Whether the text of a scope column equals that of another whose value is
  // `decoded` (not None): the two decode alike.
  static bool SameText(const Ref& decoded, sqlite3_stmt* stmt, int col, int other) {
    return decoded && decoded.get() != Py_None && TextOf(stmt, other) == TextOf(stmt, col);
  }

  // The scan name of a row: the text of the row before when its bytes are the same.
  Ref ScanText(sqlite3_stmt* stmt) {
    std::string_view text = TextOf(stmt, kScan);
    if (last_scan_ && text == last_scan_text_) return last_scan_;
    Ref scan = Text(stmt, kScan);
    if (scan) {
      last_scan_ = scan;
      last_scan_text_.assign(text);
    }
    return scan;
  }

  // 1 when `url` is the UTF-8 text of the read's own location (when given), 0
  // when not, -1 with an error set.
  int IsOwnUrl(std::string_view url) {
    if (own_ == Py_None) return 0;
    if (!own_url_) {
      own_url_ = kit::Attr<"fUrl">(own_);
      if (!own_url_) return -1;
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_Check(own_url_.get()) ? PyUnicode_AsUTF8AndSize(own_url_.get(), &size) : nullptr;
      if (!utf8) {
        // A URL that SQLite cannot hold matches no row.
        PyErr_Clear();
        own_ = Py_None;
        return 0;
      }
      own_utf8_.assign(utf8, static_cast<size_t>(size));
    }
    return url == own_utf8_;
  }

  // The one location of a URL, asked once per read.
  Ref LocationOf(PyObject* url) {
    if (!locations_) {
      locations_ = Ref::steal(PyDict_New());
      if (!locations_) return {};
    }
    PyObject* known = PyDict_GetItemWithError(locations_.get(), url);
    if (known) return Ref::borrow(known);
    if (PyErr_Occurred()) return {};
    Ref loc = Ref::steal(PyObject_CallOneArg(create_loc_, url));
    if (!loc || PyDict_SetItem(locations_.get(), url, loc.get()) < 0) return {};
    return loc;
  }

  PyObject* loc_;
  PyObject* own_;
  Ref own_url_;
  std::string own_utf8_;
  Ref last_scan_;
  std::string last_scan_text_;
  PyObject* create_loc_;
  PyObject* decode_seen_;
  std::vector<Scan> scans_;
  const ScopeFilter* scopes_;
  Ref locations_;
  std::vector<std::pair<sqlite3_int64, Ref>> rows_;
  Py_ssize_t odd_rows_ = 0;
};

bool Bind(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return true;
  RaiseSqliteError(db);
  return false;
}

// ReadRecords(stmts, loc, file_id, mtime, scans, scopes, create_loc, decode_seen, own)
PyObject* ReadRecords(PyObject* capsule, PyObject* loc, long long file_id, double mtime,
                      kit::Typed<&PyList_Type, false> scan_list, PyObject* scope_list, PyObject* create_loc,
                      PyObject* decode_seen, PyObject* own) {
  Statements* stmts = StatementsOf(capsule);
  if (!stmts) return nullptr;
  if (scope_list != Py_None && !PyList_Check(scope_list)) {
    PyErr_SetString(PyExc_TypeError, "scopes must be a list or None");
    return nullptr;
  }
  std::vector<Scan> scans;
  if (!ScansOf(scan_list, scans)) return nullptr;
  sqlite3* db = stmts->db();
  const auto read_file = [&](Reader& reader) -> PyObject* {
    sqlite3_stmt* stmt = stmts->Get(kAllScopes);
    if (!stmt) return nullptr;
    StatementUse use(stmt);
    if (!Bind(db, sqlite3_bind_int64(stmt, 1, file_id)) || !Bind(db, sqlite3_bind_double(stmt, 2, mtime)) ||
        !reader.ReadAll(db, stmt))
      return nullptr;
    return reader.Result();
  };
  Ref keep = Ref::borrow(scope_list);
  if (scope_list != Py_None && PyList_GET_SIZE(scope_list) > kMostScopesReadOneByOne) {
    ScopeFilter filter;
    if (!filter.Fill(scope_list)) return nullptr;
    Reader reader(loc, own, create_loc, decode_seen, std::move(scans), &filter);
    return read_file(reader);
  }
  Reader reader(loc, own, create_loc, decode_seen, std::move(scans));
  if (scope_list == Py_None) return read_file(reader);
  sqlite3_stmt* stmt = stmts->Get(kOneScope);
  if (!stmt) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scope_list); ++i) {
    // Held while its text is bound: the read's callbacks may change the list.
    Ref held = Ref::borrow(PyList_GET_ITEM(scope_list, i));
    PyObject* scope = held.get();
    std::string_view text("");
    if (scope != Py_None && !Utf8Of(scope, "scope names", text)) return nullptr;
    StatementUse use(stmt);
    if (!Bind(db, sqlite3_bind_int64(stmt, 1, file_id)) || !Bind(db, sqlite3_bind_double(stmt, 2, mtime)) ||
        !Bind(db, sqlite3_bind_text(stmt, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC)) ||
        !Bind(db, sqlite3_bind_int(stmt, 4, scope == Py_None ? kScopeIsNone : 0)) || !reader.ReadAll(db, stmt))
      return nullptr;
  }
  return reader.Result();
}

PyMethodDef kFunctions[] = {
    kit::Def<"ReadRecords", ReadRecords, "stmts", "loc", "file_id", "mtime", "scans", "scopes", "create_loc",
             "decode_seen", "own">::
        Function("([record tuple], odd row count): the records of file_id at mtime for the scans (str or None) and the "
                 "scopes (a list of str or None; None: every scope), in the order they were first saved. "
                 "create_loc(url) gives a URL's location; decode_seen(bytes) the scopes-seen dict, or None to leave "
                 "the row out; own, when not None, is the one location of its own URL (create_loc is not asked for "
                 "it). Rows "
                 "holding values of other types are left out and counted."),
    kit::kEnd,
};

}  // namespace

bool AddReadFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace vaultcore
