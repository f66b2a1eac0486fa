// The record read of the analysis database: the record tuples of one file
// and time, for some scans and scopes.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "exactargs.h"
#include "fileids.h"
#include "internal.h"
#include "rowcolumns.h"
#include "seen_core.h"
#include "statements.h"

namespace vaultcore {
namespace {

using kit::Ref;

// Bits of the records' nulls column.
constexpr int kScopeIsNone = 1;
constexpr int kScanIsNone = 2;
constexpr int kScannedScopeIsNone = 4;

// The scanned file's URL is looked up by its id only for rows of another
// file, and kept: files rows are never changed or deleted.
constexpr std::string_view kSelect =
    "SELECT r.scope, r.scan, r.scanned_file_id, r.scanned_scope, r.nulls, r.scopes_seen, r.class_ibytes, "
    "r.import_ibytes, r.data, r.rowid FROM records r WHERE r.file_id = ?1 AND r.mtime = ?2";
const std::string kAllScopes = std::string(kSelect);
constexpr std::string_view kUrlOfId = "SELECT url FROM files WHERE id = ?";
// A value kept in parts: its length, then its parts in order.
constexpr std::string_view kLongValueSize = "SELECT size FROM long_values WHERE id = ?";
constexpr std::string_view kLongValueParts = "SELECT bytes FROM parts WHERE id = ? ORDER BY n";
const std::string kOneScope = std::string(kSelect) + " AND r.scope = ?3 AND (r.nulls & 1) = ?4";

enum Column { kScope, kScan, kScannedId, kScannedScope, kNulls, kSeen, kClasses, kImports, kData, kRowId };

// The UTF-8 text of a str item (held by its caller); false with an error set,
// TypeError naming `what` for an item that is no str.
bool Utf8Of(PyObject* item, const char* what, std::string_view& out) {
  if (!PyUnicode_Check(item)) {
    PyErr_Format(PyExc_TypeError, "%s must be str or None", what);
    return false;
  }
  const std::optional<std::string_view> utf8 = kit::Utf8View(item);
  if (!utf8) return false;
  out = *utf8;
  return true;
}

// Lists of more scope names than this are read with one statement over the
// file's rows, the names picked out here, instead of one statement per name.
constexpr Py_ssize_t kMostScopesReadOneByOne = 8;

// The scope names of a long list, picked out of the rows of the whole file.
class ScopeFilter {
 public:
  explicit ScopeFilter(const std::vector<NameItem>& names) {
    for (const NameItem& name : names) {
      if (name.none) {
        none_ = true;
      } else {
        texts_.insert(name.utf8);
      }
    }
  }

  bool Wanted(bool none, std::string_view text) const { return none ? none_ : texts_.contains(text); }

 private:
  bool none_ = false;
  std::unordered_set<std::string_view> texts_;
};

// The items of a checked list of names (str or None), held; false with an
// error set for an item of another type.
bool NamesOf(PyObject* list, const char* what, std::vector<NameItem>& out) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    std::string_view text;
    if (item != Py_None && !Utf8Of(item, what, text)) return false;
    out.push_back({Ref::borrow(item), item == Py_None, text});
  }
  return true;
}

std::string_view TextOf(sqlite3_stmt* stmt, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, col))) : std::string_view();
}

// The text of a TEXT column decoded strictly; null (no error) when it is not UTF-8.
Ref Text(std::string_view text) {
  Ref value = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (!value && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) PyErr_Clear();
  return value;
}

Ref Text(sqlite3_stmt* stmt, int col) { return Text(TextOf(stmt, col)); }

// A scope or scan text interned as the keys made of the row intern it (their
// texts are compared by identity): interned here once, they find it so.
Ref Interned(Ref text) {
  if (!text || !PyUnicode_CheckExact(text.get())) return text;
  PyObject* s = text.release();
  PyUnicode_InternInPlace(&s);
  return Ref::steal(s);
}

// The bytes of a BLOB column, None for NULL.
template <int kCount>
Ref Blob(const RowColumns<kCount>& row, int col) {
  if (row.Type(col) == SQLITE_NULL) return Ref::borrow(Py_None);
  const std::string_view bytes = row.Bytes(col);
  return Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

bool Bind(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return true;
  RaiseSqliteError(db);
  return false;
}

class Reader {
 public:
  Reader(Statements* stmts, PyObject* loc, sqlite3_int64 file_id, PyObject* file_id_obj, PyObject* own,
         PyObject* create_loc, PyObject* decode_seen, PyObject* urls_by_id, const std::vector<NameItem>& scans,
         bool own_is_file, const ScopeFilter* scopes = nullptr)
      : stmts_(stmts),
        loc_(loc),
        file_id_(file_id),
        file_id_obj_(file_id_obj),
        urls_by_id_(urls_by_id),
        own_(own),
        own_is_file_(own_is_file && own != Py_None),
        create_loc_(create_loc),
        decode_seen_(decode_seen),
        scans_(scans),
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
  bool Wanted(std::string_view scope_text, std::string_view scan_text, int nulls) const {
    if (scopes_ && !scopes_->Wanted(nulls & kScopeIsNone, scope_text)) return false;
    const bool none = nulls & kScanIsNone;
    std::string_view scan = none ? std::string_view() : scan_text;
    for (const NameItem& s : scans_) {
      if (s.none ? none : (!none && s.utf8 == scan)) return true;
    }
    return false;
  }

  bool Row(sqlite3_stmt* stmt) {
    const RowColumns<kRowId + 1> row(stmt);
    const auto is = [&](int col, int type, bool null_ok = false) {
      return row.Type(col) == type || (null_ok && row.Type(col) == SQLITE_NULL);
    };
    // The scanned file's URL: none for an id no file has (as a join would
    // find none); a URL that is not text makes the row odd.
    Ref scanned_url;
    bool own_file = false;
    bool url_text = true;
    if (row.Type(kScannedId) == SQLITE_INTEGER) {
      own_file = own_is_file_ && row.Int(kScannedId) == file_id_;
      if (!own_file && !ScannedUrl(row.Int(kScannedId), scanned_url, url_text)) return false;
    }
    const bool typed = is(kScope, SQLITE_TEXT) && is(kScan, SQLITE_TEXT) && url_text &&
                       is(kScannedScope, SQLITE_TEXT) && is(kNulls, SQLITE_INTEGER) && is(kSeen, SQLITE_BLOB, true) &&
                       is(kClasses, SQLITE_BLOB, true) && is(kImports, SQLITE_BLOB, true) &&
                       (is(kData, SQLITE_BLOB, true) || is(kData, SQLITE_INTEGER));
    if (!typed) return Odd();
    const int nulls = static_cast<int>(row.Int(kNulls));
    const std::string_view scope_text = row.Bytes(kScope);
    const std::string_view scan_text = row.Bytes(kScan);
    if (!Wanted(scope_text, scan_text, nulls)) return true;
    // Every object of the row's bytes is made before Python code runs: code
    // that reads this vault again may reset the statement they belong to.
    Ref scope = nulls & kScopeIsNone ? Ref::borrow(Py_None) : Interned(Text(scope_text));
    Ref scan = !scope ? Ref() : nulls & kScanIsNone ? Ref::borrow(Py_None) : ScanText(scan_text);
    Ref scanned_scope;
    if (scan) {
      if (nulls & kScannedScopeIsNone) {
        scanned_scope = Ref::borrow(Py_None);
      } else {
        // The text of the scope's column decodes alike.
        const std::string_view text = row.Bytes(kScannedScope);
        scanned_scope = scope.get() != Py_None && text == scope_text ? scope : Text(text);
      }
    }
    if (!scanned_scope) return PyErr_Occurred() ? false : Odd();
    Ref scanned_loc;
    if (own_file) {
      scanned_loc = Ref::borrow(own_);
    } else if (!scanned_url) {
      scanned_loc = Ref::borrow(Py_None);
    } else {
      const std::optional<std::string_view> utf8 = kit::Utf8View(scanned_url.get());
      if (!utf8) return false;
      const int own = IsOwnUrl(*utf8);
      if (own < 0) return false;
      if (own) {
        scanned_loc = Ref::borrow(own_);
        scanned_url = Ref();
      }
    }
    Ref seen = Blob(row, kSeen);
    Ref classes = seen ? Blob(row, kClasses) : Ref();
    Ref imports = classes ? Blob(row, kImports) : Ref();
    Ref data;
    if (imports) data = row.Type(kData) == SQLITE_INTEGER ? PartsValue(row.Int(kData)) : Blob(row, kData);
    if (!data) return PyErr_Occurred() ? false : Odd();
    const sqlite3_int64 rowid = row.Int(kRowId);
    if (scanned_url) scanned_loc = LocationOf(scanned_url.get());
    if (!scanned_loc) return false;
    if (seen.get() != Py_None) {
      Ref known = ScopesSeen(seen.get());
      if (!known && PyErr_Occurred()) return false;
      seen = known ? known
                   : Ref::steal(PyObject_CallFunctionObjArgs(decode_seen_, loc_, file_id_obj_, seen.get(), nullptr));
      if (!seen) return false;
      // The decoder said why the row is left out.
      if (seen.get() == Py_None) return true;
    }
    Ref last = Ref::steal(PyLong_FromLong(-1));
    if (!last) return false;
    Ref record = Ref::steal(PyTuple_Pack(10, loc_, scope.get(), scan.get(), scanned_loc.get(), scanned_scope.get(),
                                         seen.get(), classes.get(), imports.get(), data.get(), last.get()));
    if (!record) return false;
    rows_.emplace_back(rowid, std::move(record));
    return true;
  }

  // The bytes of a value kept in parts, joined; null with no error set when
  // its parts are not all there.
  Ref PartsValue(sqlite3_int64 id) {
    sqlite3* db = stmts_->db();
    sqlite3_stmt* size_stmt = stmts_->Get(kLongValueSize);
    if (!size_stmt) return {};
    sqlite3_int64 size = -1;
    {
      StatementUse use(size_stmt);
      if (!Bind(db, sqlite3_bind_int64(size_stmt, 1, id))) return {};
      const int rc = sqlite3_step(size_stmt);
      if (rc == SQLITE_ROW) {
        size = sqlite3_column_int64(size_stmt, 0);
      } else if (rc != SQLITE_DONE) {
        RaiseSqliteError(db);
        return {};
      }
    }
    if (size < 0 || size > PY_SSIZE_T_MAX) return {};
    Ref value = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    sqlite3_stmt* stmt = value ? stmts_->Get(kLongValueParts) : nullptr;
    if (!stmt) return {};
    StatementUse use(stmt);
    if (!Bind(db, sqlite3_bind_int64(stmt, 1, id))) return {};
    char* out = PyBytes_AS_STRING(value.get());
    sqlite3_int64 filled = 0;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        RaiseSqliteError(db);
        return {};
      }
      const void* part = sqlite3_column_blob(stmt, 0);
      const sqlite3_int64 length = sqlite3_column_bytes(stmt, 0);
      if (sqlite3_column_type(stmt, 0) != SQLITE_BLOB || length > size - filled) return {};
      std::memcpy(out + filled, part, static_cast<size_t>(length));
      filled += length;
    }
    if (filled != size) return {};
    return value;
  }

  bool Odd() {
    ++odd_rows_;
    return true;
  }

  // The scan name of a row: the text of the row before when its bytes are the same.
  Ref ScanText(std::string_view text) {
    if (last_scan_ && text == last_scan_text_) return last_scan_;
    Ref scan = Interned(Text(text));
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
      const std::optional<std::string_view> utf8 =
          PyUnicode_Check(own_url_.get()) ? kit::Utf8View(own_url_.get()) : std::nullopt;
      if (!utf8) {
        // A URL that SQLite cannot hold matches no row.
        PyErr_Clear();
        own_ = Py_None;
        return 0;
      }
      own_utf8_.assign(*utf8);
    }
    return url == own_utf8_;
  }

  // The scopes-seen dict of a row's bytes as the vault's decoder gives it,
  // its locations the one location of their URL; null, with no error set,
  // for bytes left to that decoder (bytes that do not decode, a file id the
  // database does not know) or with an error set.
  Ref ScopesSeen(PyObject* blob) {
    if (urls_by_id_ == Py_None) return {};
    const std::string_view data(PyBytes_AS_STRING(blob), static_cast<size_t>(PyBytes_GET_SIZE(blob)));
    if (!ParseScopesSeen(data, entries_)) return {};
    Ref result = Ref::steal(PyDict_New());
    if (!result) return {};
    for (const SeenEntry& entry : entries_) {
      Ref loc;
      if (entry.file_id == static_cast<std::uint64_t>(file_id_)) {
        loc = Ref::borrow(loc_);
      } else {
        Ref url = UrlOfId(entry.file_id);
        if (!url) return {};
        loc = LocationOf(url.get());
        if (!loc) return {};
        // Only locations of the read's own class are kept.
        if (Py_TYPE(loc.get()) != Py_TYPE(loc_)) continue;
      }
      Ref scope =
          Ref::steal(PyBytes_FromStringAndSize(entry.scope.data(), static_cast<Py_ssize_t>(entry.scope.size())));
      Ref key = scope ? Ref::steal(PyTuple_Pack(2, loc.get(), scope.get())) : Ref();
      Ref mtime = key ? Ref::steal(PyFloat_FromDouble(std::bit_cast<double>(entry.time_bits))) : Ref();
      if (!mtime || PyDict_SetItem(result.get(), key.get(), mtime.get()) < 0) return {};
    }
    return result;
  }

  // The URL of a file id, kept in urls_by_id once read; null, with no error
  // set, for an id the database does not know or a URL that is not text.
  Ref UrlOfId(std::uint64_t id) {
    Ref key = Ref::steal(PyLong_FromUnsignedLongLong(id));
    if (!key) return {};
    PyObject* known = PyDict_GetItemWithError(urls_by_id_, key.get());
    if (known) return PyUnicode_CheckExact(known) ? Ref::borrow(known) : Ref();
    if (PyErr_Occurred()) return {};
    if (id > static_cast<std::uint64_t>(INT64_MAX)) return {};
    sqlite3_stmt* stmt = stmts_->Get(kUrlOfId);
    if (!stmt) return {};
    StatementUse use(stmt);
    if (sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(id)) != SQLITE_OK) return {};
    if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_type(stmt, 0) != SQLITE_TEXT) return {};
    Ref url = Text(stmt, 0);
    if (!url || PyDict_SetItem(urls_by_id_, key.get(), url.get()) < 0) return {};
    return url;
  }

  // The URL of a scanned file's id, kept in urls_by_id (or, without it, for
  // the read): null for an id no file has; `text` false for a URL that is
  // not valid text. False with an error set.
  bool ScannedUrl(sqlite3_int64 id, Ref& url, bool& text) {
    PyObject* urls = urls_by_id_;
    if (urls == Py_None) {
      if (!read_urls_ && !(read_urls_ = Ref::steal(PyDict_New()))) return false;
      urls = read_urls_.get();
    }
    Ref key = Ref::steal(PyLong_FromLongLong(id));
    if (!key) return false;
    PyObject* known = PyDict_GetItemWithError(urls, key.get());
    if (known && PyUnicode_CheckExact(known)) {
      url = Ref::borrow(known);
      return true;
    }
    if (PyErr_Occurred()) return false;
    sqlite3* db = stmts_->db();
    sqlite3_stmt* stmt = stmts_->Get(kUrlOfId);
    if (!stmt) return false;
    StatementUse use(stmt);
    if (!Bind(db, sqlite3_bind_int64(stmt, 1, id))) return false;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) {
      RaiseSqliteError(db);
      return false;
    }
    url = sqlite3_column_type(stmt, 0) == SQLITE_TEXT ? Text(stmt, 0) : Ref();
    if (!url) {
      text = false;
      return !PyErr_Occurred();
    }
    return PyDict_SetItem(urls, key.get(), url.get()) == 0;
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

  Statements* stmts_;
  PyObject* loc_;
  sqlite3_int64 file_id_;
  PyObject* file_id_obj_;
  PyObject* urls_by_id_;
  std::vector<SeenEntry> entries_;
  PyObject* own_;
  // own is the location of the file read (its URL is the file's).
  bool own_is_file_;
  Ref read_urls_;
  Ref own_url_;
  std::string own_utf8_;
  Ref last_scan_;
  std::string last_scan_text_;
  PyObject* create_loc_;
  PyObject* decode_seen_;
  // The scans asked for, held by the caller for the read.
  const std::vector<NameItem>& scans_;
  const ScopeFilter* scopes_;
  Ref locations_;
  std::vector<std::pair<sqlite3_int64, Ref>> rows_;
  Py_ssize_t odd_rows_ = 0;
};

// Ends on destruction the read transaction it began: the statements of one
// read see one state of the database, and pay for one transaction. None is
// begun inside a transaction already open.
class ReadTransaction {
 public:
  ReadTransaction(Statements* stmts, bool wanted) : stmts_(stmts) {
    if (!wanted || !sqlite3_get_autocommit(stmts->db())) return;
    open_ = Run("BEGIN");
    // Not begun: the statements run one by one as they would anyway.
    if (!open_) PyErr_Clear();
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    if (!open_) return;
    // The read's own error stays the one reported.
    PyObject* pending = PyErr_GetRaisedException();
    if (!Run("COMMIT") && !sqlite3_get_autocommit(stmts_->db())) {
      PyErr_Clear();
      sqlite3_exec(stmts_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
  }

 private:
  bool Run(std::string_view sql) {
    sqlite3_stmt* stmt = stmts_->Get(sql);
    if (!stmt) return false;
    StatementUse use(stmt);
    return sqlite3_step(stmt) == SQLITE_DONE;
  }

  Statements* stmts_;
  bool open_ = false;
};

// The records of file_id at mtime for the scans and the scopes (all of them
// when `scopes` is null), as ReadRecords gives them; `own_is_file`: own is
// the location of file_id's URL; `in_read`: a read
// transaction of the caller's is open already.
PyObject* ReadOf(Statements* stmts, PyObject* loc, long long file_id, double mtime, const std::vector<NameItem>& scans,
                 const std::vector<NameItem>* scopes, PyObject* create_loc, PyObject* decode_seen, PyObject* urls_by_id,
                 PyObject* own, bool own_is_file, bool in_read = false) {
  Ref file_id_obj = Ref::steal(FileIdObject(file_id));
  if (!file_id_obj) return nullptr;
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
  if (scopes && scopes->size() > kMostScopesReadOneByOne) {
    ScopeFilter filter(*scopes);
    Reader reader(stmts, loc, file_id, file_id_obj.get(), own, create_loc, decode_seen, urls_by_id, scans, own_is_file,
                  &filter);
    return read_file(reader);
  }
  Reader reader(stmts, loc, file_id, file_id_obj.get(), own, create_loc, decode_seen, urls_by_id, scans, own_is_file);
  if (!scopes) return read_file(reader);
  sqlite3_stmt* stmt = stmts->Get(kOneScope);
  if (!stmt) return nullptr;
  ReadTransaction transaction(stmts, !in_read && scopes->size() > 1);
  for (const NameItem& scope : *scopes) {
    StatementUse use(stmt);
    // A None scope is stored as the empty text beside its bit.
    const char* text = scope.none ? "" : scope.utf8.data();
    if (!Bind(db, sqlite3_bind_int64(stmt, 1, file_id)) || !Bind(db, sqlite3_bind_double(stmt, 2, mtime)) ||
        !Bind(db, sqlite3_bind_text(stmt, 3, text, static_cast<int>(scope.utf8.size()), SQLITE_STATIC)) ||
        !Bind(db, sqlite3_bind_int(stmt, 4, scope.none ? kScopeIsNone : 0)) || !reader.ReadAll(db, stmt))
      return nullptr;
  }
  return reader.Result();
}

// ReadRecords(stmts, loc, file_id, mtime, scans, scopes, create_loc, decode_seen, urls_by_id, own)
PyObject* ReadRecords(PyObject* capsule, PyObject* loc, long long file_id, double mtime,
                      kit::Typed<&PyList_Type, false> scan_list, PyObject* scope_list, PyObject* create_loc,
                      PyObject* decode_seen, kit::Typed<&PyDict_Type, true> urls_by_id, PyObject* own) {
  Statements* stmts = StatementsOf(capsule);
  if (!stmts) return nullptr;
  if (scope_list != Py_None && !PyList_Check(scope_list)) {
    PyErr_SetString(PyExc_TypeError, "scopes must be a list or None");
    return nullptr;
  }
  std::vector<NameItem> scans;
  if (!NamesOf(scan_list, "scan names", scans)) return nullptr;
  std::vector<NameItem> scopes;
  if (scope_list != Py_None && !NamesOf(scope_list, "scope names", scopes)) return nullptr;
  return ReadOf(stmts, loc, file_id, mtime, scans, scope_list == Py_None ? nullptr : &scopes, create_loc, decode_seen,
                urls_by_id, own, false);
}

// ReadScopeRecords(stmts, file_ids, urls_by_id, loc, scans, scopes, mtime, location_class, create_loc,
//                  decode_seen)
PyObject* ReadScopeRecords(PyObject* capsule, kit::Typed<&PyDict_Type, false> file_ids,
                           kit::Typed<&PyDict_Type, true> urls_by_id, PyObject* loc, PyObject* scan_list,
                           PyObject* scope_list, PyObject* mtime_obj, PyObject* location_class, PyObject* create_loc,
                           PyObject* decode_seen) {
  Statements* stmts = StatementsOf(capsule);
  if (!stmts) return nullptr;
  std::string_view url_text;
  PyObject* url = ExactUrl(loc, location_class, url_text);
  std::vector<NameItem> scans;
  std::vector<NameItem> scopes;
  double mtime = 0;
  if (!url || !ExactNames(scan_list, scans) || !ExactNames(scope_list, scopes) || !ExactTime(mtime_obj, mtime))
    Py_RETURN_NONE;
  sqlite3_int64 file_id = 0;
  HeldRead held;
  const Found found = KnownFileId(stmts, file_ids, url, url_text, file_id, held);
  if (found == Found::kFailed) return nullptr;
  if (found == Found::kNo || scans.empty() || scopes.empty()) return Py_BuildValue("([]n)", Py_ssize_t{0});
  const bool every_scope =
      std::any_of(scopes.begin(), scopes.end(), [](const NameItem& s) { return !s.none && s.utf8 == "*"; });
  // A location of exactly the base class is the one location of its URL.
  return ReadOf(stmts, loc, file_id, mtime, scans, every_scope ? nullptr : &scopes, create_loc, decode_seen, urls_by_id,
                loc, true, held.has_value());
}

PyMethodDef kFunctions[] = {
    kit::Def<"ReadRecords", ReadRecords, "stmts", "loc", "file_id", "mtime", "scans", "scopes", "create_loc",
             "decode_seen", "urls_by_id", "own">::
        Function("([record tuple], odd row count): the records of file_id at mtime for the scans (str or None) and the "
                 "scopes (a list of str or None; None: every scope), in the order they were first saved. "
                 "create_loc(url) gives a URL's location. Scopes-seen bytes are read here when they decode and name "
                 "files the database knows (urls_by_id: the vault's id -> url, kept up to date; None: never), else "
                 "decode_seen(loc, file_id, bytes) gives the dict, or None to leave the row out. own, when not None, "
                 "is the one location of its own URL (create_loc is not asked for it). Rows holding values of other "
                 "types are left out and counted."),
    kit::Def<"ReadScopeRecords", ReadScopeRecords, "stmts", "file_ids", "urls_by_id", "loc", "scans", "scopes", "mtime",
             "location_class", "create_loc", "decode_seen">::
        Function("ReadRecords of loc for the scans and scopes (each once; a scope \"*\": every scope) when loc is "
                 "exactly of location_class, scans and scopes exactly lists of exact str or None and mtime exactly "
                 "a float; ([], 0) for a file the database does not know or an empty list (file_ids: the vault's "
                 "url -> id, kept up to date); None, having done nothing, for other arguments."),
    kit::kEnd,
};

}  // namespace

bool AddReadFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace vaultcore
