// The record store's idle work and checks: the files to discard when idle,
// and the debugging check that the database lists every scope written.
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyedcalls.h"
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/store.h"
#include "duderuro/nestfacts/store/shared.h"

namespace nestfacts::store {

namespace {

// The checks of _DbgCheckAllScopeNames; any failure leaves its exception set.
bool DbgCheckBody(Self* self, PyObject* loc, double mtime, bool check_file) {
  const int verify = VerifyScopesWritten();
  // Three outcomes: negative is an error, zero passes the check at once, and only a positive value
  // goes on to compare anything.
  if (verify <= 0) return verify == 0;
  if (!ValidOnDiskMtime(mtime, false)) return true;
  Ref db = Database(self);
  Ref mgr = db ? Attr<"_fAnaMgr">(self->_fInfoCache) : Ref();
  Ref primary = mgr ? Attr<"fPrimaryScanName">(mgr.get()) : Ref();
  // Each Ref here is made only if the one before it was, so one null test covers the whole chain
  // and the first failure's exception is the one left set.
  Ref entry_ref = primary ? Ref::steal(VT(self)->GetPerFile(self, loc, false)) : Ref();
  if (!entry_ref) return false;
  if (entry_ref.get() == Py_None) {
    PyErr_Format(PyExc_AssertionError, "no per-file entry for %R", loc);
    return false;
  }
  PerFileEntryObject* entry = AsPerFile(entry_ref.get());
  if (!entry) return false;
  if (entry->clear_db) return true;
  Ref py_mtime = Ref::steal(PyFloat_FromDouble(mtime));
  Ref read = py_mtime ? CallMethod<"ReadScopeNames">(db.get(), loc, primary.get(), py_mtime.get()) : Ref();
  Ref db_names = read ? Ref::steal(PySet_New(read.get())) : Ref();
  if (!db_names) return false;
  Ref mine = Ref::borrow(entry->all_db_scope_names);
  if (kit::gAssertions) {
    const int same = PyObject_RichCompareBool(mine.get(), db_names.get(), Py_EQ);
    if (same < 0) return false;
    if (!same) {
      // Both differences are taken, as the sets can differ either way: with {a, b} in memory and
      // {b, c} in the database, a is not in the database and c is not in memory.
      Ref not_in_db = Ref::steal(PyNumber_Subtract(mine.get(), db_names.get()));
      Ref not_in_memory = not_in_db ? Ref::steal(PyNumber_Subtract(db_names.get(), mine.get())) : Ref();
      if (!not_in_memory) return false;
      PyErr_Format(PyExc_AssertionError, "Scope name mismatch for %S\n Not in db: %R\nNot in memory: %S", loc,
                   not_in_db.get(), not_in_memory.get());
      return false;
    }
  }
  if (!check_file) return true;
  const int done = entry->vtab->IsPrimaryScanDone(entry);
  if (done <= 0) return done == 0;
  Ref factvault = Ref::steal(PyImport_ImportModule("duderuro.factvault"));
  Ref full = factvault ? CallMethod<"_DbgGetAllScopeNames">(factvault.get(), loc, py_mtime.get()) : Ref();
  if (!full) return false;
  if (full.get() == Py_None) return true;
  Ref full_set = Ref::steal(PySet_New(full.get()));
  if (!full_set) return false;
  if (kit::gAssertions) {
    // On sets Py_LE means subset, so the database may list more than the file has but not less.
    // File {a, b} against database {a, b, c} passes and leaves c to be looked at below; file {a,
    // d} fails.
    const int covered = PyObject_RichCompareBool(full_set.get(), db_names.get(), Py_LE);
    if (covered < 0) return false;
    if (!covered) return Fail(PyExc_AssertionError, "database scope names miss scopes of the file") != nullptr;
  }
  Ref extra = Ref::steal(PyNumber_Subtract(db_names.get(), full_set.get()));
  if (!extra) return false;
  if (PySet_GET_SIZE(extra.get()) == 0) return true;
  Ref scans = Ref::steal(ListOf({primary.get()}));
  Ref scopes = scans ? Ref::steal(PySequence_List(extra.get())) : Ref();
  Ref rows =
      scopes ? CallMethod<"ReadScopeDataRecords">(db.get(), loc, scans.get(), scopes.get(), py_mtime.get()) : Ref();
  Ref hold;
  NestFactsSerializerObject* ser = rows ? Serializer(self, hold) : nullptr;
  Ref it = ser ? Ref::steal(PyObject_GetIter(rows.get())) : Ref();
  if (!it) return false;
  while (Ref row = Ref::steal(PyIter_Next(it.get()))) {
    Ref record = Ref::steal(ser->vtab->SerializedRecordForDatabaseTuple(ser, row.get(), mtime));
    if (!record || !CheckRecord(record.get())) return false;
    SerializedRecordObject* rec = AsRecord(record.get());
    // An extra name passes only if its stored facts say the scope does not exist, so each row is
    // turned back into facts. This happens with assertions off too, and a row that cannot be read
    // still fails the check.
    Ref info = Ref::steal(ser->vtab->ReadNestFacts(ser, rec->key, mtime, rec->incomplete, rec->serialized_data));
    if (!info) return false;
    if (kit::gAssertions && (!IsNestFacts(info.get()) || !AsNestFacts(info.get())->does_not_exist))
      return Fail(PyExc_AssertionError, "a database scope not in the file is not marked as not existing") != nullptr;
  }
  // PyIter_Next returns null both at the end and on an error; only the exception state tells them
  // apart.
  return !PyErr_Occurred();
}

}  // namespace

PyObject* MaybeDiscardLocInIdle(Self* self, PyObject* loc) {
  Ref locs = Ref::borrow(self->_fMaybeDiscardLocs);
  if (!Made(PyAnySet_Check(locs.get())) || PySet_Add(locs.get(), loc) < 0) return nullptr;
  // A tag other than None means a callback is already pending, and it will find this loc in the
  // set. Three calls before the idle run thus give one callback.
  if (self->_fScheduledIdleToMaybeDiscardLocs != Py_None) Py_RETURN_NONE;
  Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
  Ref callback = panelkit ? Attr<"_IdleToMaybeDiscardLocs">(reinterpret_cast<PyObject*>(self)) : Ref();
  Ref tag = callback ? CallMethod<"idle_add">(panelkit.get(), callback.get()) : Ref();
  if (!tag) return nullptr;
  // Set only once idle_add has succeeded; after a failure the field stays None and the next call
  // tries to schedule again.
  kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, tag.release());
  Py_RETURN_NONE;
}

PyObject* IdleToMaybeDiscardLocs(Self* self) {
  // Cleared before any work, so that a loc queued while this runs schedules a callback of its own.
  kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, Py_NewRef(Py_None));
  PyObject* fresh = PySet_New(nullptr);
  if (!fresh) return nullptr;
  Ref taken = Ref::borrow(self->_fMaybeDiscardLocs);
  // The calls below may queue more locs, and a set must not change size while it is iterated; new
  // ones go to the fresh set while the taken one is walked.
  kit::Assign(self->_fMaybeDiscardLocs, fresh);
  Ref it = Ref::steal(PyObject_GetIter(taken.get()));
  if (!it) return nullptr;
  while (Ref loc = Ref::steal(PyIter_Next(it.get()))) {
    Ref entry = Ref::steal(VT(self)->GetPerFile(self, loc.get(), false));
    if (!entry) return nullptr;
    if (entry.get() == Py_None) continue;
    if (!Ref::steal(VT(self)->WriteOneFileToDatabase(self, entry.get()))) {
      // A failed write keeps the file's records and its entry: the info
      // cache's write time-out writes them (and logs a failure that lasts).
      if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
      PyErr_Clear();
      if (!CallMethod<"_ScheduleWriteToDatabaseTimeout">(self->_fInfoCache)) return nullptr;
      continue;
    }
    if (!CallMethod<"MaybeDiscardPerFile">(self->_fInfoCache, loc.get())) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

// A failed check is reported, not raised: the caller gets None either way, and null only when the
// report itself cannot be made.
PyObject* DbgCheckAllScopeNames(Self* self, PyObject* loc, double mtime, bool check_file) {
  if (DbgCheckBody(self, loc, mtime, check_file)) Py_RETURN_NONE;
  // The report sees the check's exception as the one being handled.
  PyObject* exc = PyErr_GetRaisedException();
  // The exception was taken off first, since imports and look-ups must not run with one set. exc
  // is now owned here, and both ways out release it.
  Ref reflect = Ref::steal(PyImport_ImportModule("trelutils.reflect"));
  Ref report = reflect ? Attr<"ReportCurrentException">(reflect.get()) : Ref();
  Ref kwargs = report ? Ref::steal(Py_BuildValue("{s:O}", "suppress_gui", Py_True)) : Ref();
  Ref args = kwargs ? Ref::steal(PyTuple_New(0)) : Ref();
  if (!args) {
    Py_XDECREF(exc);
    return nullptr;
  }
  PyObject* outer = PyErr_GetHandledException();
  PyErr_SetHandledException(exc);
  Ref r = Ref::steal(PyObject_Call(report.get(), args.get(), kwargs.get()));
  // Restored before the result is tested, so a failed report leaves the handled exception as it
  // was too. PyErr_SetHandledException takes no ownership, hence the two releases below.
  PyErr_SetHandledException(outer);
  Py_XDECREF(outer);
  Py_XDECREF(exc);
  if (!r) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace nestfacts::store
