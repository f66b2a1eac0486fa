// The record save of the analysis database: one file's records and
// scans-done text under one time, in one immediate transaction.
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "rowsource.h"
#include "statements.h"

namespace vaultcore {
namespace {

using kit::Ref;

constexpr int kScopeIsNone = 1;
constexpr int kScanIsNone = 2;
constexpr int kScannedScopeIsNone = 4;
constexpr double kMarkerTimeLimit = 1.0;

constexpr std::string_view kInsertFile = "INSERT INTO files (url) VALUES (?) ON CONFLICT (url) DO NOTHING";
constexpr std::string_view kUpsertVersion =
    "INSERT INTO versions (file_id, mtime, scans_done) VALUES (?, ?, ?) "
    "ON CONFLICT (file_id, mtime) DO UPDATE SET scans_done = excluded.scans_done";
// The record upsert of all a save's rows in one statement: SQLite takes the
// rows in order, each as a statement of its own row would (the same row ids,
// conflicts and triggers), and starts and ends the statement once for all.
// Every row takes the file id and the time of the first two parameters.
constexpr std::string_view kUpsertRecords =
    "INSERT INTO records (file_id, mtime, scope, scan, scanned_file_id, scanned_scope, nulls, scopes_seen, "
    "class_ibytes, import_ibytes, data) "
    "SELECT ?1, ?2, scope, scan, scanned_file_id, scanned_scope, nulls, scopes_seen, class_ibytes, import_ibytes, "
    "data FROM record_rows(?3) WHERE true "
    "ON CONFLICT (file_id, mtime, scope, scan, scanned_file_id, scanned_scope, nulls) "
    "DO UPDATE SET scopes_seen = excluded.scopes_seen, class_ibytes = excluded.class_ibytes, "
    "import_ibytes = excluded.import_ibytes, data = excluded.data";

// The rows of other times, below and above the saved one: two ranges of the
// primary-key index, which the rows of the saved time sit between.
constexpr std::string_view kDropEarlierRecords = "DELETE FROM records WHERE file_id = ? AND mtime < ?";
constexpr std::string_view kDropLaterRecords = "DELETE FROM records WHERE file_id = ? AND mtime > ?";
constexpr std::string_view kDropOtherVersions = "DELETE FROM versions WHERE file_id = ? AND mtime <> ?";
constexpr std::string_view kLogChange = "INSERT INTO changes (file_id) VALUES (?)";
constexpr std::string_view kPruneChanges = "DELETE FROM changes WHERE seq <= (SELECT MAX(seq) FROM changes) - ?";
constexpr std::string_view kBegin = "BEGIN IMMEDIATE";
constexpr std::string_view kCommit = "COMMIT";
constexpr std::string_view kSavepoint = "SAVEPOINT file_save";
constexpr std::string_view kRelease = "RELEASE file_save";

// A failed step: busy (another writer holds the database) or an error set.
enum class Outcome { kDone, kBusy, kFailed };

bool IsBusyCode(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

class Save {
 public:
  Save(Statements* stmts, PyObject* location_class, PyObject* known_ids, PyObject* new_ids)
      : stmts_(stmts), db_(stmts->db()), location_class_(location_class), known_ids_(known_ids), new_ids_(new_ids) {}

  // The id of a URL's file, made when the database has none yet (known for
  // good once the transaction commits: new ones go to new_ids).
  Outcome FileId(PyObject* url, sqlite3_int64& id) {
    PyObject* known = PyDict_GetItemWithError(known_ids_, url);
    if (!known && !PyErr_Occurred()) known = PyDict_GetItemWithError(new_ids_, url);
    if (known) {
      id = PyLong_AsLongLong(known);
      return id == -1 && PyErr_Occurred() ? Outcome::kFailed : Outcome::kDone;
    }
    if (PyErr_Occurred()) return Outcome::kFailed;
    const std::optional<std::string_view> text = kit::Utf8View(url);
    if (!text) return Outcome::kFailed;
    const int size = Int(std::ssize(*text));
    Outcome out =
        Run(kInsertFile, [&](sqlite3_stmt* s) { return sqlite3_bind_text(s, 1, text->data(), size, nullptr); });
    if (out != Outcome::kDone) return out;
    if (sqlite3_changes(db_) == 1) {
      // The row just made: its id is the row id of the insert.
      id = sqlite3_last_insert_rowid(db_);
    } else {
      sqlite3_stmt* stmt = stmts_->Get(kSelectFileId);
      if (!stmt) return Outcome::kFailed;
      StatementUse use(stmt);
      int rc = sqlite3_bind_text(stmt, 1, text->data(), size, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW) return Failure(rc == SQLITE_DONE ? SQLITE_ERROR : rc);
      id = sqlite3_column_int64(stmt, 0);
    }
    Ref value = Ref::steal(PyLong_FromLongLong(id));
    return value && PyDict_SetItem(new_ids_, url, value.get()) == 0 ? Outcome::kDone : Outcome::kFailed;
  }

  // Runs a statement that gives no rows, after bind(stmt) returned SQLITE_OK.
  template <class BindFn>
  Outcome Run(std::string_view sql, BindFn bind) {
    sqlite3_stmt* stmt = stmts_->Get(sql);
    if (!stmt) return Outcome::kFailed;
    StatementUse use(stmt);
    int rc = bind(stmt);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    return rc == SQLITE_DONE ? Outcome::kDone : Failure(rc);
  }

  // Begins or ends the save's transaction (or savepoint): busy, as a step
  // is, when preparing finds the database busy.
  Outcome RunTransaction(std::string_view sql) {
    if (!stmts_->Get(sql)) {
      if (!IsBusyCode(sqlite3_errcode(db_))) return Outcome::kFailed;
      PyErr_Clear();
      return Outcome::kBusy;
    }
    return Run(sql, [](sqlite3_stmt*) { return SQLITE_OK; });
  }

  Outcome Failure(int rc) {
    if (IsBusyCode(rc)) return Outcome::kBusy;
    RaiseSqliteError(db_);
    return Outcome::kFailed;
  }

  PyObject* location_class() const { return location_class_; }
  sqlite3* db() const { return db_; }

  static int Int(Py_ssize_t size) { return static_cast<int>(size); }

 private:
  Statements* stmts_;
  sqlite3* db_;
  PyObject* location_class_;
  PyObject* known_ids_;
  PyObject* new_ids_;
};

// --- Checks of the values where they enter ------------------------------------------------------

const char* TypeName(PyObject* o) { return Py_TYPE(o)->tp_name; }

bool IsLocation(PyObject* o, PyObject* location_class) {
  const int r = PyObject_IsInstance(o, location_class);
  return r > 0;
}

// The URL of a location (a new reference); null with TypeError naming `what`.
Ref UrlOf(PyObject* loc, PyObject* location_class, const char* what) {
  if (!IsLocation(loc, location_class)) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_TypeError, "%s must be a CResourceLocation, not %.200s", what, TypeName(loc));
    return {};
  }
  Ref url = kit::Attr<"fUrl">(loc);
  if (url && !PyUnicode_Check(url.get())) {
    PyErr_Format(PyExc_TypeError, "the URL of %s must be a str", what);
    return {};
  }
  return url;
}

// A text value (None allowed) that SQLite can hold: UTF-8 encodable.
bool CheckText(PyObject* value, const char* what) {
  if (value == Py_None) return true;
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be a str or None, not %.200s", what, TypeName(value));
    return false;
  }
  return PyUnicode_AsUTF8AndSize(value, nullptr) != nullptr;
}

bool CheckBytes(PyObject* value, const char* what) {
  if (value == Py_None || PyBytes_CheckExact(value) || PyBytes_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "%s must be bytes or None, not %.200s", what, TypeName(value));
  return false;
}

bool CheckTime(PyObject* value) {
  if (PyBool_Check(value) || !(PyLong_Check(value) || PyFloat_Check(value))) {
    PyErr_Format(PyExc_TypeError, "a time must be a float, not %.200s", TypeName(value));
    return false;
  }
  return true;
}

// Whether `o` is the saved location itself, of exactly the location class:
// its URL, checked once, is read without running code.
bool IsSavedLocation(PyObject* o, PyObject* loc, PyObject* location_class) {
  return o == loc && reinterpret_cast<PyObject*>(Py_TYPE(o)) == location_class;
}

// A scopes-seen dict (None allowed) of (location, scope name) -> time; a
// key naming the saved location itself (loc) needs no check of its URL.
bool CheckScopesSeen(PyObject* seen, PyObject* loc, PyObject* location_class) {
  if (seen == Py_None) return true;
  if (!PyDict_Check(seen)) {
    PyErr_Format(PyExc_TypeError, "item 5 of a record must be a dict or None, not %.200s", TypeName(seen));
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* mtime;
  while (PyDict_Next(seen, &pos, &key, &mtime)) {
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
      PyErr_SetString(PyExc_TypeError, "a scopes-seen key must be a (location, scope name) tuple");
      return false;
    }
    PyObject* key_loc = PyTuple_GET_ITEM(key, 0);
    if (!IsSavedLocation(key_loc, loc, location_class) &&
        !UrlOf(key_loc, location_class, "the location of a scopes-seen key"))
      return false;
    PyObject* scope = PyTuple_GET_ITEM(key, 1);
    if (PyUnicode_Check(scope)) {
      if (!PyUnicode_AsUTF8AndSize(scope, nullptr)) return false;
    } else if (!PyBytes_Check(scope)) {
      PyErr_Format(PyExc_TypeError, "the scope of a scopes-seen key must be str or bytes, not %.200s", TypeName(scope));
      return false;
    }
    if (!CheckTime(mtime)) return false;
  }
  return true;
}

// Refuses a record tuple of the wrong shape or types with TypeError, and one
// of another file (than loc, of URL url) with ValueError.
bool CheckRecord(PyObject* record, PyObject* loc, PyObject* url, PyObject* location_class) {
  if (!PyTuple_Check(record) || PyTuple_GET_SIZE(record) != 10) {
    if (PyTuple_Check(record))
      PyErr_Format(PyExc_TypeError, "a record must be a tuple of 10 items, not a tuple of %zd items",
                   PyTuple_GET_SIZE(record));
    else
      PyErr_Format(PyExc_TypeError, "a record must be a tuple of 10 items, not %.200s", TypeName(record));
    return false;
  }
  auto item = [&](int i) { return PyTuple_GET_ITEM(record, i); };
  if (!IsSavedLocation(item(0), loc, location_class)) {
    Ref for_url = UrlOf(item(0), location_class, "item 0 of a record");
    if (!for_url) return false;
    const int same = PyUnicode_Compare(for_url.get(), url);
    if (same == -1 && PyErr_Occurred()) return false;
    if (same != 0) {
      PyErr_Format(PyExc_ValueError, "a record of %U saved for %U", for_url.get(), url);
      return false;
    }
  }
  if (!CheckText(item(1), "item 1 of a record") || !CheckText(item(2), "item 2 of a record")) return false;
  if (item(3) != Py_None && !IsSavedLocation(item(3), loc, location_class) &&
      !UrlOf(item(3), location_class, "item 3 of a record"))
    return false;
  return CheckText(item(4), "item 4 of a record") && CheckScopesSeen(item(5), loc, location_class) &&
         CheckBytes(item(6), "item 6 of a record") && CheckBytes(item(7), "item 7 of a record") &&
         CheckBytes(item(8), "item 8 of a record");
}

// --- The file ids the scopes-seen encoder asks for ------------------------------------------------

// What the get-id callable handed to the encoder reaches while one save runs.
struct IdContext {
  Save* save = nullptr;
  bool busy = false;
};

constexpr const char* kIdContextName = "duderuro._vaultcore.IdContext";

PyObject* FileIdOfLocation(PyObject* capsule, PyObject* loc) {
  auto* ctx = static_cast<IdContext*>(PyCapsule_GetPointer(capsule, kIdContextName));
  if (!ctx) return nullptr;
  if (!ctx->save) {
    PyErr_SetString(PyExc_RuntimeError, "the save that made this function has ended");
    return nullptr;
  }
  Ref url = UrlOf(loc, ctx->save->location_class(), "a scopes-seen location");
  if (!url) return nullptr;
  sqlite3_int64 id = 0;
  const Outcome out = ctx->save->FileId(url.get(), id);
  if (out == Outcome::kBusy) {
    ctx->busy = true;
    PyErr_SetString(PyExc_RuntimeError, "the database is busy");
  }
  return out == Outcome::kDone ? PyLong_FromLongLong(id) : nullptr;
}

PyMethodDef kFileIdDef = {"file_id", reinterpret_cast<PyCFunction>(FileIdOfLocation), METH_O,
                          "The database's id of a location's file."};

// --- The save ---------------------------------------------------------------------------------------

// The UTF-8 of a key text, '' for None (with its bit set in nulls); false
// with an error set when it has none.
bool KeyText(PyObject* value, int bit, int& nulls, std::string_view& text) {
  if (value == Py_None) {
    nulls |= bit;
    text = {};
    return true;
  }
  const std::optional<std::string_view> utf8 = kit::Utf8View(value);
  if (utf8) text = *utf8;
  return utf8.has_value();
}

int BindText(sqlite3_stmt* s, int i, PyObject* text) {
  const std::optional<std::string_view> utf8 = kit::Utf8View(text);
  return utf8 ? sqlite3_bind_text(s, i, utf8->data(), static_cast<int>(utf8->size()), nullptr) : SQLITE_MISUSE;
}

void ResultText(sqlite3_context* ctx, std::string_view text) {
  // An empty text is '', not NULL: its pointer is never null.
  sqlite3_result_text64(ctx, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void ResultBlob(sqlite3_context* ctx, PyObject* value) {
  if (value == Py_None) return sqlite3_result_null(ctx);
  sqlite3_result_blob64(ctx, PyBytes_AS_STRING(value), static_cast<sqlite3_uint64>(PyBytes_GET_SIZE(value)),
                        SQLITE_STATIC);
}

// The id of the parts that hold record i's data (`parts`: index -> id, or
// None); false with no error when its data is stored as it is.
bool PartsIdOf(PyObject* parts, Py_ssize_t i, sqlite3_int64& id) {
  if (parts == Py_None) return false;
  Ref index = Ref::steal(PyLong_FromSsize_t(i));
  PyObject* known = index ? PyDict_GetItemWithError(parts, index.get()) : nullptr;
  if (!known) return false;
  id = PyLong_AsLongLong(known);
  return !(id == -1 && PyErr_Occurred());
}

// The values of one record row, worked out before the upsert runs.
struct RowValues {
  Ref record;
  // Texts of the record (held by it) or ''.
  std::string_view scope;
  std::string_view scan;
  std::string_view scanned_scope;
  Ref seen;
  sqlite3_int64 scanned_id = 0;
  sqlite3_int64 parts_id = 0;
  int nulls = 0;
  bool in_parts = false;
};

// A row's own nine values (those after the file id and the time), as the
// row source gives them: texts and bytes are read in place, held by the row
// until the statement has run.
void RowColumn(const void* rows, sqlite3_int64 index, int col, sqlite3_context* ctx) {
  const RowValues& row = (*static_cast<const std::vector<RowValues>*>(rows))[static_cast<size_t>(index)];
  PyObject* record = row.record.get();
  switch (col) {
    case 0:
      return ResultText(ctx, row.scope);
    case 1:
      return ResultText(ctx, row.scan);
    case 2:
      return sqlite3_result_int64(ctx, row.scanned_id);
    case 3:
      return ResultText(ctx, row.scanned_scope);
    case 4:
      return sqlite3_result_int(ctx, row.nulls);
    case 5:
      return ResultBlob(ctx, row.seen.get());
    case 6:
      return ResultBlob(ctx, PyTuple_GET_ITEM(record, 6));
    case 7:
      return ResultBlob(ctx, PyTuple_GET_ITEM(record, 7));
    default:
      return row.in_parts ? sqlite3_result_int64(ctx, row.parts_id) : ResultBlob(ctx, PyTuple_GET_ITEM(record, 8));
  }
}

// Writes the records inside the open transaction; the change log's new entry in `seq`.
Outcome WriteAll(Save& save, PyObject* loc, PyObject* url, PyObject* records, PyObject* scans_done, double mtime,
                 PyObject* encode_seen, IdContext& ctx, PyObject* get_id, long long log_length, PyObject* parts,
                 sqlite3_int64& seq) {
  sqlite3_int64 file_id = 0;
  Outcome out = save.FileId(url, file_id);
  if (out != Outcome::kDone) return out;
  out = save.Run(kUpsertVersion, [&](sqlite3_stmt* s) {
    int rc = sqlite3_bind_int64(s, 1, file_id);
    if (rc == SQLITE_OK) rc = sqlite3_bind_double(s, 2, mtime);
    return rc == SQLITE_OK ? BindText(s, 3, scans_done) : rc;
  });
  if (out != Outcome::kDone) return out;
  Ref file_id_obj = Ref::steal(PyLong_FromLongLong(file_id));
  if (!file_id_obj) return Outcome::kFailed;
  // The values of the rows (their texts and bytes held until the upsert has run).
  std::vector<RowValues> rows;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(records);
  rows.reserve(static_cast<size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* record = PySequence_Fast_GET_ITEM(records, i);
    RowValues& row = rows.emplace_back();
    row.record = Ref::borrow(record);
    auto item = [&](int n) { return PyTuple_GET_ITEM(record, n); };
    if (IsSavedLocation(item(3), loc, save.location_class())) {
      row.scanned_id = file_id;
    } else if (item(3) != Py_None) {
      Ref scanned_url = UrlOf(item(3), save.location_class(), "item 3 of a record");
      if (!scanned_url) return Outcome::kFailed;
      if ((out = save.FileId(scanned_url.get(), row.scanned_id)) != Outcome::kDone) return out;
    }
    if (!KeyText(item(1), kScopeIsNone, row.nulls, row.scope) || !KeyText(item(2), kScanIsNone, row.nulls, row.scan) ||
        !KeyText(item(4), kScannedScopeIsNone, row.nulls, row.scanned_scope))
      return Outcome::kFailed;
    row.seen = Ref::borrow(Py_None);
    if (item(5) != Py_None) {
      row.seen =
          Ref::steal(PyObject_CallFunctionObjArgs(encode_seen, loc, file_id_obj.get(), item(5), get_id, nullptr));
      if (!row.seen) return ctx.busy ? (PyErr_Clear(), Outcome::kBusy) : Outcome::kFailed;
      if (!PyBytes_Check(row.seen.get())) {
        PyErr_SetString(PyExc_TypeError, "the scopes-seen encoder must give bytes");
        return Outcome::kFailed;
      }
    }
    row.in_parts = PartsIdOf(parts, i, row.parts_id);
    if (PyErr_Occurred()) return Outcome::kFailed;
  }
  if (count) {
    const RowSource source{&rows, count, RowColumn};
    out = save.Run(kUpsertRecords, [&](sqlite3_stmt* s) {
      int rc = sqlite3_bind_int64(s, 1, file_id);
      if (rc == SQLITE_OK) rc = sqlite3_bind_double(s, 2, mtime);
      return rc == SQLITE_OK ? BindRowSource(s, 3, &source) : rc;
    });
    if (out != Outcome::kDone) return out;
  }
  auto bind_id_time = [&](sqlite3_stmt* s) {
    const int rc = sqlite3_bind_int64(s, 1, file_id);
    return rc == SQLITE_OK ? sqlite3_bind_double(s, 2, mtime) : rc;
  };
  if ((out = save.Run(kDropEarlierRecords, bind_id_time)) != Outcome::kDone) return out;
  if ((out = save.Run(kDropLaterRecords, bind_id_time)) != Outcome::kDone) return out;
  if ((out = save.Run(kDropOtherVersions, bind_id_time)) != Outcome::kDone) return out;
  if ((out = save.Run(kLogChange, [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, file_id); })) !=
      Outcome::kDone)
    return out;
  seq = sqlite3_last_insert_rowid(save.db());
  // The entry just made is the log's last (its numbers only grow): while
  // the log is no longer than its length there is nothing to prune.
  if (seq <= log_length) return Outcome::kDone;
  return save.Run(kPruneChanges, [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, log_length); });
}

// SaveRecords(stmts, loc, records, scans_done, mtime, known_ids, new_ids,
//             encode_seen, log_length, location_class, in_burst, parts)
PyObject* SaveRecords(PyObject* capsule, PyObject* loc, PyObject* records, PyObject* scans_done, PyObject* mtime_obj,
                      kit::Typed<&PyDict_Type, false> known_ids, kit::Typed<&PyDict_Type, false> new_ids,
                      PyObject* encode_seen, long long log_length, PyObject* location_class, bool in_burst,
                      kit::Typed<&PyDict_Type, true, kit::Match::Subclass> parts) {
  Statements* stmts = StatementsOf(capsule);
  if (!stmts) return nullptr;
  Ref url = UrlOf(loc, location_class, "loc");
  if (!url) return nullptr;
  if (!PyList_Check(records) && !PyTuple_Check(records)) {
    PyErr_Format(PyExc_TypeError, "tuples must be a list, not %.200s", TypeName(records));
    return nullptr;
  }
  if (!PyUnicode_Check(scans_done)) {
    PyErr_Format(PyExc_TypeError, "scans_done must be a str, not %.200s", TypeName(scans_done));
    return nullptr;
  }
  if (!PyUnicode_AsUTF8AndSize(scans_done, nullptr) || !CheckTime(mtime_obj)) return nullptr;
  const double mtime = PyFloat_AsDouble(mtime_obj);
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  // A tuple of its own: the encoder's Python code cannot change what was checked.
  Ref seq_records = Ref::steal(PySequence_Tuple(records));
  if (!seq_records) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq_records.get()); ++i) {
    if (!CheckRecord(PySequence_Fast_GET_ITEM(seq_records.get(), i), loc, url.get(), location_class)) return nullptr;
  }
  // A marker time stores nothing.
  if (!(mtime > kMarkerTimeLimit)) return PyLong_FromLong(-1);

  sqlite3* db = stmts->db();
  Save save(stmts, location_class, known_ids, new_ids);
  // Inside an open burst the save is undone alone by its savepoint.
  const Outcome begun = save.RunTransaction(in_burst ? kSavepoint : kBegin);
  if (begun != Outcome::kDone) return begun == Outcome::kBusy ? PyLong_FromLong(0) : nullptr;
  auto* ctx = new IdContext{&save, false};
  Ref ctx_capsule = Ref::steal(PyCapsule_New(ctx, kIdContextName, [](PyObject* c) {
    delete static_cast<IdContext*>(PyCapsule_GetPointer(c, kIdContextName));
  }));
  if (!ctx_capsule) delete ctx;
  Ref get_id = ctx_capsule ? Ref::steal(PyCFunction_New(&kFileIdDef, ctx_capsule.get())) : Ref();
  sqlite3_int64 seq = 0;
  Outcome out = get_id ? WriteAll(save, loc, url.get(), seq_records.get(), scans_done, mtime, encode_seen, *ctx,
                                  get_id.get(), log_length, parts, seq)
                       : Outcome::kFailed;
  if (ctx_capsule) ctx->save = nullptr;
  if (out == Outcome::kDone) out = save.RunTransaction(in_burst ? kRelease : kCommit);
  if (out == Outcome::kDone) return PyLong_FromLongLong(seq);
  // SQLite may have ended the transaction itself; the first failure is the one reported.
  PyObject* pending = PyErr_GetRaisedException();
  if (!sqlite3_get_autocommit(db)) {
    sqlite3_exec(db, in_burst ? "ROLLBACK TO file_save; RELEASE file_save" : "ROLLBACK", nullptr, nullptr, nullptr);
  }
  PyDict_Clear(new_ids);
  PyErr_SetRaisedException(pending);
  return out == Outcome::kBusy ? PyLong_FromLong(0) : nullptr;
}

// LongValueIndexes(records, limit): the indexes of the record tuples whose
// data is exactly bytes of more than `limit` bytes.
PyObject* LongValueIndexes(PyObject* records, long long limit) {
  if (!PyList_Check(records) && !PyTuple_Check(records)) {
    PyErr_Format(PyExc_TypeError, "records must be a list or a tuple, not %.200s", TypeName(records));
    return nullptr;
  }
  Ref indexes = Ref::steal(PyList_New(0));
  if (!indexes) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(records); ++i) {
    PyObject* record = PySequence_Fast_GET_ITEM(records, i);
    if (!PyTuple_CheckExact(record) || PyTuple_GET_SIZE(record) != 10) continue;
    PyObject* data = PyTuple_GET_ITEM(record, 8);
    if (!PyBytes_CheckExact(data) || PyBytes_GET_SIZE(data) <= limit) continue;
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    if (!index || PyList_Append(indexes.get(), index.get()) < 0) return nullptr;
  }
  return indexes.release();
}

PyMethodDef kFunctions[] = {
    kit::Def<"LongValueIndexes", LongValueIndexes, "records", "limit">::Function(
        "The indexes of the record tuples (10 items) of a list or tuple whose data (item 8) is exactly bytes "
        "longer than limit, in order."),
    kit::Def<"SaveRecords", SaveRecords, "stmts", "loc", "records", "scans_done", "mtime", "known_ids", "new_ids",
             "encode_seen", "log_length", "location_class", "in_burst", "parts">::
        Function(
            "Stores the record tuples and scans-done text of loc under mtime in one immediate transaction and drops "
            "loc's rows of other times. Gives the change log's new entry, 0 when another writer holds the database "
            "(nothing changed), -1 for a marker time (nothing stored). File ids: known_ids url -> id; ids made go "
            "to new_ids. encode_seen(loc, file_id, scopes_seen, get_file_id) gives the scopes-seen bytes. With "
            "in_burst "
            "the save runs in a savepoint of the open transaction instead. parts: index of a record -> the id of "
            "the long value whose parts hold its data (its row's data is that id), or None."),
    kit::kEnd,
};

}  // namespace

bool AddSaveFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace vaultcore
