// The record store's database traffic: writing one file's queue (in the open
// write burst, whose saves are marked once it commits), restoring parked
// records, and reading a file's records and scope names.
#include <memory>
#include <vector>

#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyedcalls.h"
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/store.h"
#include "duderuro/nestfacts/store/shared.h"

namespace nestfacts::store {

namespace {

// The all_db_scope_names of an entry as a set that takes names.
PyObject* GrowableScopeNames(PerFileEntryObject* entry) {
  PyObject* names = entry->all_db_scope_names;
  if (PySet_Check(names)) return names;
  PyObject* fresh = PySet_New(PyObject_Size(names) > 0 ? names : nullptr);
  if (!fresh) return nullptr;
  kit::Assign(entry->all_db_scope_names, fresh);
  SettleScopeNames(entry);
  return fresh;
}

// The five lines of a save after which the database lists no module scope.
bool ReportMissingModuleScope(PyObject* loc, PyObject* scans_done, PyObject* names, PyObject* tuples) {
  Ref sys = Ref::steal(PyImport_ImportModule("sys"));
  Ref out = sys ? Attr<"stdout">(sys.get()) : Ref();
  Ref text = out ? Ref::steal(PyUnicode_FromFormat(
                       "__WriteOneFileToDatabase error: global scope not in db when scans_done != ''\n"
                       "loc = %R\nscans done = %R\nnames_in_db = %R\nto_write_list = %R\n",
                       loc, scans_done, names, tuples))
                 : Ref();
  return text && CallMethod<"write">(out.get(), text.get());
}

// What one save of an open write burst leaves to mark: the store, the entry,
// and for a save (not a delete) the records saved and the primary scan name.
struct BurstMark {
  Ref store;
  Ref entry;
  Ref records;
  Ref primary;
};

// The marks of the open write burst (null while none is open), and the
// database once it opened its transaction for the burst.
std::vector<BurstMark>* gBurst = nullptr;
PyObject* gBurstDb = nullptr;
bool gBurstRefused = false;
// Whether the open burst may write long values in parts, and whether one
// of its saves left parts to write.
bool gBurstInParts = false;
bool gBurstPartsLeft = false;

// Opens the database's transaction of the burst at the burst's first write,
// when the database offers bursts; false with an error set.
bool JoinBurst(PyObject* db) {
  if (!gBurst || gBurstDb || gBurstRefused) return true;
  Ref begin = Ref::steal(PyObject_GetAttrString(db, "BeginWriteBurst"));
  if (!begin) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    gBurstRefused = true;
    return true;
  }
  const int opened = TruthOf(Ref::steal(PyObject_CallNoArgs(begin.get())));
  if (opened < 0) return false;
  // A busy database opens none: each write then finds it busy on its own.
  if (opened) gBurstDb = Py_NewRef(db);
  gBurstRefused = !opened;
  if (!opened || !gBurstInParts) return true;
  Ref in_parts = Ref::steal(PyObject_GetAttrString(db, "SaveLongValuesInParts"));
  if (!in_parts) {
    gBurstInParts = false;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  return Ref::steal(PyObject_CallNoArgs(in_parts.get())) ? true : false;
}

// The entry after its rows were deleted from the database.
void MarkCleared(PerFileEntryObject* entry) {
  entry->clear_db = false;
  kit::Assign(entry->all_db_scope_names, Py_NewRef(gEmptyFrozenset));
  if (!kit::IsEmptyStr(entry->fScansDone)) entry->fScansDoneNeedsToBeWritten = true;
}

// The size from which a file's set of scope names grows ahead, and the
// entry whose set a save left at that size or more: the set grows at the
// start of the next slice's writes (kit::GrowSetAhead), not with an add of
// a save at the end of a slice.
constexpr Py_ssize_t kGrownAhead = 16384;
PyObject* gGrowAhead = nullptr;

// Takes the queued record of `key` out of `queue`, the file's queue (a
// DiscardFromToWrite without its look-ups, for the store's own class).
bool LeaveQueue(Self* self, PyObject* queue, PyObject* loc, PyObject* key) {
  if (!Py_IS_TYPE(self, gSerializedRecordStoreType) || !PyDict_CheckExact(queue))
    return Ref::steal(VT(self)->DiscardFromToWrite(self, key)) ? true : false;
  if (PyDict_DelItem(queue, key) < 0) return false;
  --self->_fToWriteRecordCount;
  return PyDict_GET_SIZE(queue) != 0 || PyDict_DelItem(self->_fToWriteByLoc, loc) == 0;
}

// Marks the records saved (a list, or null for none) as written.
PyObject* MarkSaved(Self* self, PerFileEntryObject* entry, PyObject* records, PyObject* primary) {
  Ref keep_entry = Ref::borrow(reinterpret_cast<PyObject*>(entry));
  Ref loc = Ref::borrow(entry->loc);
  entry->fScansDoneNeedsToBeWritten = false;
  if (records) {
    PyObject* names = GrowableScopeNames(entry);
    if (!names) return nullptr;
    Ref keep_names = Ref::borrow(names);
    // Only the records just saved are marked written; a newer record stored
    // for a key meanwhile stays queued.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records); ++i) {
      Ref record = Ref::borrow(PyList_GET_ITEM(records, i));
      SerializedRecordObject* rec = AsRecord(record.get());
      Ref key = Ref::borrow(rec->key);
      rec->to_write = false;
      NestFactsKeyObject* k = AsKey(key.get());
      if (primary != Py_None) {
        const int is_primary = PyObject_RichCompareBool(k->scan_name, primary, Py_EQ);
        if (is_primary < 0 || (is_primary && PySet_Add(names, k->for_scope) < 0)) return nullptr;
        if (is_primary && !PyUnicode_CheckExact(k->for_scope)) RetrackScopeNames(entry);
      }
      Ref current = QueueOf(self, loc.get());
      PyObject* queued = current ? PyDict_GetItemWithError(current.get(), key.get()) : nullptr;
      if (PyErr_Occurred()) return nullptr;
      if (queued == record.get() && !LeaveQueue(self, current.get(), loc.get(), key.get())) return nullptr;
      // With nothing parked by a trim there is nothing to discard.
      if (!HoldsNoGroup(self->_fTrimmedToWriteRecordsForScope) &&
          !keyed::DiscardValueForKey(self->_fTrimmedToWriteRecordsForScope, key.get()))
        return nullptr;
    }
    if (PySet_GET_SIZE(names) >= kGrownAhead) kit::Assign(gGrowAhead, Py_NewRef(keep_entry.get()));
  }
  return VT(self)->DbgCheckAllScopeNames(self, loc.get(), entry->disk_mtime, true);
}

// 1 when a newer record of `key` waits to be written (queued, or parked by a
// trim), 0 otherwise, -1 on error.
int WaitsToBeWritten(Self* self, PyObject* key) {
  Ref queue = QueueOf(self, AsKey(key)->for_loc);
  if (queue) {
    const int queued = PyDict_Contains(queue.get(), key);
    if (queued != 0) return queued;
  } else if (PyErr_Occurred()) {
    return -1;
  }
  if (HoldsNoGroup(self->_fTrimmedToWriteRecordsForScope)) return 0;
  Ref parked = keyed::GetValueForKey(self->_fTrimmedToWriteRecordsForScope, key, false);
  if (!parked) return -1;
  return parked.get() != Py_None;
}

// The scope names whose parked records a read brings back: the names read,
// and for the wildcard every parked scope of the file.
Ref ParkedScopesToRestore(Self* self, PyObject* loc, PyObject* names) {
  Ref wildcard = Ref::steal(PyUnicode_FromString("*"));
  const int all = wildcard ? PySequence_Contains(names, wildcard.get()) : -1;
  if (all < 0) return {};
  if (!all) return Ref::borrow(names);
  Ref result = Ref::steal(PySequence_List(names));
  Ref parked = result ? keyed::GetScopeDictForLoc(self->_fTrimmedToWriteRecordsForScope, loc) : Ref();
  if (!parked) return {};
  if (parked.get() != Py_None) {
    Ref keys = Ref::steal(PySequence_List(parked.get()));
    if (!keys || !_PyList_Extend(reinterpret_cast<PyListObject*>(result.get()), keys.get()) || PyErr_Occurred())
      return {};
  }
  return result;
}

// Puts the parked records of the named scopes back into use, still queued;
// a parked record whose key has a newer record in use is dropped.
bool RestoreParked(Self* self, PyObject* loc, PyObject* names) {
  // Nothing parked: nothing to bring back, and nothing asked of the parked records changes them.
  if (HoldsNoGroup(self->_fTrimmedToWriteRecordsForScope)) return true;
  Ref scopes = ParkedScopesToRestore(self, loc, names);
  Ref it = scopes ? Ref::steal(PyObject_GetIter(scopes.get())) : Ref();
  if (!it) return false;
  while (Ref scope = Ref::steal(PyIter_Next(it.get()))) {
    Ref group = keyed::PopValueDictForScope(self->_fTrimmedToWriteRecordsForScope, loc, scope.get());
    if (!group) return false;
    if (group.get() == Py_None) continue;
    Ref items = ItemsOf(group.get());
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
      PyObject* record = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
      Ref newer = keyed::GetValueForKey(self->_fRecordsByForScope, key, false);
      if (!newer) return false;
      if (newer.get() == Py_None && !keyed::SetValue(self->_fRecordsByForScope, key, record)) return false;
    }
  }
  return !PyErr_Occurred();
}

}  // namespace

PyObject* GetPerFile(Self* self, PyObject* loc, bool create) {
  return InfoCachePerFile(self->_fInfoCache, loc, create);
}

PyObject* WriteOneFileToDatabase(Self* self, PyObject* per_file) {
  PerFileEntryObject* entry = AsPerFile(per_file);
  if (!entry) return nullptr;
  Ref keep_entry = Ref::borrow(per_file);
  Ref loc = Ref::borrow(entry->loc);
  Ref queue = QueueOf(self, loc.get());
  if (!queue && PyErr_Occurred()) return nullptr;
  if (!queue && !entry->clear_db && !entry->fScansDoneNeedsToBeWritten) Py_RETURN_NONE;
  Ref records = queue ? ValuesOf(queue.get()) : Ref::steal(PyList_New(0));
  Ref tuples = records ? Ref::steal(PyList_New(0)) : Ref();
  if (!tuples) return nullptr;
  if (queue) {
    Ref hold;
    NestFactsSerializerObject* ser = Serializer(self, hold);
    if (!ser) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
      Ref t = Ref::steal(ser->vtab->DatabaseTupleForSerializedRecord(ser, PyList_GET_ITEM(records.get(), i)));
      if (!t || PyList_Append(tuples.get(), t.get()) < 0) return nullptr;
    }
  }
  Ref db = Database(self);
  if (!db || !JoinBurst(db.get())) return nullptr;
  if (entry->clear_db) {
    if (!Ref::steal(VT(self)->DbgCheckAllScopeNames(self, loc.get(), entry->disk_mtime, false))) return nullptr;
    Ref locs = Ref::steal(PyList_New(1));
    if (!locs) return nullptr;
    PyList_SET_ITEM(locs.get(), 0, Py_NewRef(loc.get()));
    const int done = TruthOf(CallMethod<"ClearInfoForFiles">(db.get(), locs.get()));
    if (done <= 0) return done < 0 ? nullptr : Py_NewRef(Py_None);
    if (gBurstDb) {
      gBurst->push_back({Ref::borrow(reinterpret_cast<PyObject*>(self)), keep_entry, Ref(), Ref()});
      Py_RETURN_NONE;
    }
    MarkCleared(entry);
    Py_RETURN_NONE;
  }
  if (PyList_GET_SIZE(tuples.get()) == 0 && !entry->fScansDoneNeedsToBeWritten) Py_RETURN_NONE;
  if (!Ref::steal(VT(self)->DbgCheckAllScopeNames(self, loc.get(), entry->disk_mtime, false))) return nullptr;
  Ref mtime = Ref::steal(PyFloat_FromDouble(entry->disk_mtime));
  Ref scans_done = Ref::borrow(entry->fScansDone);
  const int saved =
      mtime ? TruthOf(CallMethod<"SaveDataForFile">(db.get(), loc.get(), tuples.get(), scans_done.get(), mtime.get()))
            : -1;
  if (saved <= 0) {
    // In a burst that holds the database, a save in parts is what answers false.
    if (saved == 0 && gBurstDb && gBurstInParts) gBurstPartsLeft = true;
    return saved < 0 ? nullptr : Py_NewRef(Py_None);
  }
  Ref primary = PrimaryScanName(self);
  if (!primary) return nullptr;
  const int verify = VerifyScopesWritten();
  if (verify < 0) return nullptr;
  if (verify && !kit::IsEmptyStr(entry->fScansDone)) {
    Ref names = CallMethod<"ReadScopeNames">(db.get(), loc.get(), primary.get(), mtime.get());
    Ref module_scope = names ? Ref::steal(PyUnicode_FromString("")) : Ref();
    const int has = module_scope ? PySequence_Contains(names.get(), module_scope.get()) : -1;
    if (has < 0) return nullptr;
    if (!has && !ReportMissingModuleScope(loc.get(), entry->fScansDone, names.get(), tuples.get())) return nullptr;
  }
  if (gBurstDb) {
    gBurst->push_back({Ref::borrow(reinterpret_cast<PyObject*>(self)), keep_entry, queue ? records : Ref(), primary});
    Py_RETURN_NONE;
  }
  return MarkSaved(self, entry, queue ? records.get() : nullptr, primary.get());
}

PyObject* ReadRecordsFromDb(Self* self, PyObject* per_file, PyObject* scope_name_list) {
  PerFileEntryObject* entry = AsPerFile(per_file);
  if (!entry) return nullptr;
  Ref keep_entry = Ref::borrow(per_file);
  Ref loc = Ref::borrow(entry->loc);
  Ref db = Database(self);
  if (!db || !Ref::steal(VT(self)->Trim(self, -1))) return nullptr;
  Ref names = Ref::steal(PySequence_List(scope_name_list));
  if (!names) return nullptr;
  if (PyList_GET_SIZE(names.get()) == 1) {
    Ref name = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
    const int needed = VT(self)->GetDatabaseReadNeeded(self, loc.get(), name.get());
    if (needed < 0) return nullptr;
    names = needed ? Ref::steal(VT(self)->GetScopeNamesToReadFromDb_(self, per_file, name.get()))
                   : Ref::steal(PyList_New(0));
    if (!names) return nullptr;
  }
  const Py_ssize_t count = PyObject_Size(names.get());
  if (count <= 0) return count < 0 ? nullptr : Py_NewRef(Py_None);
  Ref read = Ref::steal(PySet_New(nullptr));
  Ref scope_dict = read ? keyed::GetScopeDictForLoc(self->_fRecordsByForScope, loc.get()) : Ref();
  Ref scan_names = scope_dict ? ScanNames(self) : Ref();
  Ref mtime = scan_names ? Ref::steal(PyFloat_FromDouble(entry->disk_mtime)) : Ref();
  Ref rows = mtime ? CallMethod<"ReadScopeDataRecords">(db.get(), loc.get(), scan_names.get(), names.get(), mtime.get())
                   : Ref();
  if (!rows) return nullptr;
  if (!kit::ExpectType(rows.get(), &PyList_Type, "list")) return nullptr;
  Ref hold;
  NestFactsSerializerObject* ser = Serializer(self, hold);
  if (!ser) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.get()); ++i) {
    Ref row = Ref::borrow(PyList_GET_ITEM(rows.get(), i));
    Ref record = Ref::steal(ser->vtab->SerializedRecordForDatabaseTuple(ser, row.get(), entry->disk_mtime));
    if (!record || !CheckRecord(record.get()) || !CheckKey(AsRecord(record.get())->key)) return nullptr;
    Ref key = Ref::borrow(AsRecord(record.get())->key);
    const int waits = WaitsToBeWritten(self, key.get());
    if (waits < 0) return nullptr;
    if (waits) continue;  // memory holds a newer record of this key
    PyObject* scope = AsKey(key.get())->for_scope;
    int store = scope_dict.get() == Py_None;
    if (!store && (store = !Holds(scope_dict.get(), scope)) == 0) store = PySet_Contains(read.get(), scope);
    if (PyErr_Occurred()) return nullptr;
    if (!store) continue;
    if (VT(self)->StoreSerializedRecord(self, record.get()) < 0 || PySet_Add(read.get(), scope) < 0) return nullptr;
  }
  if (!RestoreParked(self, loc.get(), names.get())) return nullptr;
  // The reads of a file's nested scopes come with the module scope when it is not in use: keep it in use while
  // they go on, or each trim would drop its record and the next read move it again.
  Ref module_scope = Ref::steal(PyUnicode_FromString(""));
  if (!module_scope || !keyed::GetValueDictForScope(self->_fRecordsByForScope, loc.get(), module_scope.get()))
    return nullptr;
  Py_RETURN_NONE;
}

PyObject* ReadUnreadRecordsFromDb(Self* self, PyObject* loc) {
  Ref entry = Ref::steal(VT(self)->GetPerFile(self, loc, true));
  Ref names = entry ? Attr<"all_db_scope_names">(entry.get()) : Ref();
  Ref in_use = names ? Ref::steal(VT(self)->GetScopesForLoc(self, loc, false)) : Ref();
  Ref missing = in_use ? Ref::steal(PyNumber_Subtract(names.get(), in_use.get())) : Ref();
  Ref list = missing ? Ref::steal(PySequence_List(missing.get())) : Ref();
  if (!list) return nullptr;
  if (PyList_GET_SIZE(list.get()) == 0) Py_RETURN_NONE;
  return VT(self)->ReadRecordsFromDb(self, entry.get(), list.get());
}

PyObject* ListOf(std::initializer_list<PyObject*> items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (PyObject* o : items) PyList_SET_ITEM(list, i++, Py_NewRef(o));
  return list;
}

PyObject* GetScopeNamesToReadFromDb(Self* self, PyObject* per_file, PyObject* scope_name) {
  PerFileEntryObject* entry = AsPerFile(per_file);
  if (!entry) return nullptr;
  Ref names = Ref::borrow(entry->all_db_scope_names);
  const Py_ssize_t groups = keyed::Length(self->_fRecordsByForScope);
  if (groups < 0) return nullptr;
  const Py_ssize_t room = self->fMaxRecordCount - groups;
  if (!PySet_Check(names.get())) return PyList_New(0);
  const int listed = PySet_Contains(names.get(), scope_name);
  if (listed <= 0) return listed < 0 ? nullptr : PyList_New(0);
  Ref scope_dict = keyed::GetScopeDictForLoc(self->_fRecordsByForScope, entry->loc);
  Ref module_scope = scope_dict ? Ref::steal(PyUnicode_FromString("")) : Ref();
  if (!module_scope) return nullptr;
  const Py_ssize_t n = PySet_GET_SIZE(names.get());
  if (n < self->fMaxForAllScopeRead && n <= room && scope_dict.get() == Py_None) {
    Ref wildcard = Ref::steal(PyUnicode_FromString("*"));
    return wildcard ? ListOf({wildcard.get()}) : nullptr;
  }
  const Py_ssize_t len = PyObject_Size(scope_name);
  if (len < 0) return nullptr;
  if (len == 0) return ListOf({module_scope.get()});
  const int has_module = Holds(scope_dict.get(), module_scope.get());
  if (has_module < 0) return nullptr;
  if (!has_module) return ListOf({scope_name, module_scope.get()});
  return ListOf({scope_name});
}

}  // namespace nestfacts::store

namespace nestfacts {

using kit::CallMethod;
using kit::Ref;
using store::AsPerFile;
using store::BurstMark;
using store::gBurst;
using store::gBurstDb;
using store::gBurstInParts;
using store::gBurstPartsLeft;
using store::gBurstRefused;
using store::MarkCleared;
using store::MarkSaved;
using store::Self;
using store::TruthOf;

bool GrowScopeNamesAhead() {
  Ref entry = Ref::steal(store::gGrowAhead);
  store::gGrowAhead = nullptr;
  if (!entry) return true;
  return kit::GrowSetAhead(store::AsPerFileUnchecked(entry.get())->all_db_scope_names, store::kGrownAhead);
}

bool OpenWriteBurst(bool& opened, bool in_parts) {
  opened = gBurst == nullptr;
  if (opened) {
    gBurst = new std::vector<BurstMark>();
    gBurstRefused = false;
    gBurstInParts = in_parts;
    gBurstPartsLeft = false;
  }
  return true;
}

bool CloseWriteBurst(bool* parts_left) {
  std::unique_ptr<std::vector<BurstMark>> marks(gBurst);
  Ref db = Ref::steal(gBurstDb);
  gBurst = nullptr;
  gBurstDb = nullptr;
  if (parts_left) *parts_left = gBurstPartsLeft;
  gBurstInParts = gBurstPartsLeft = false;
  if (!db) return !PyErr_Occurred();
  // What was saved before a failed write is committed all the same.
  PyObject* pending = PyErr_GetRaisedException();
  const int committed = TruthOf(CallMethod<"EndWriteBurst">(db.get()));
  bool ok = committed >= 0;
  // Until the commit, nothing of the burst was marked: a failed or refused
  // commit leaves every record queued.
  for (size_t i = 0; ok && committed > 0 && i < marks->size(); ++i) {
    const BurstMark& mark = (*marks)[i];
    PerFileEntryObject* entry = AsPerFile(mark.entry.get());
    if (!entry) {
      ok = false;
    } else if (!mark.primary) {
      MarkCleared(entry);
    } else {
      ok = Ref::steal(
               MarkSaved(reinterpret_cast<Self*>(mark.store.get()), entry, mark.records.get(), mark.primary.get()))
               ? true
               : false;
    }
  }
  if (pending) {
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    return false;
  }
  return ok;
}

}  // namespace nestfacts
