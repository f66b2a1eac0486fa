// _CSerializedRecordStore: the serialized records of all files in order of
// use, the per-file queues of records to write, the parked records, and the
// store's database traffic.
//
// Records are grouped by the (file, scope) their key describes; the three
// keyed dicts (in use, trimmed but still to be written, trimmed transient)
// are reached through `keyed`, the queue of each file is a plain dict.
#include <memory>
#include <utility>
#include <vector>

#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyedcalls.h"
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/store.h"

namespace nestfacts {
namespace {

using kit::Attr;
using kit::CallMethod;
using kit::Ref;
using Self = SerializedRecordStoreObject;
// Starts out empty. MakeSerializedRecordStoreClass first copies the slots of the destroyable base
// into it and then fills the store's own, before the class is made with its address.
SerializedRecordStoreVTable gVTable{};

// The operations below mostly call one another through this table instead of calling the function
// directly, so an object whose table has a different function in a slot gets that function. Keep
// to this when adding calls between operations.
const SerializedRecordStoreVTable* VT(Self* self) { return VTableOf(self); }

// --- Small helpers -----------------------------------------------------------------------

// The truth of a new reference; -1 when it is null.
int TruthOf(const Ref& r) { return r ? PyObject_IsTrue(r.get()) : -1; }

// An error that ends the operation: null, -1 or false with the exception set.
PyObject* Fail(PyObject* type, const char* text) {
  // The null result also serves callers that return bool: they write `Fail(...) != nullptr`, which
  // sets the exception and yields false in one expression.
  PyErr_SetString(type, text);
  return nullptr;
}

bool CheckKey(PyObject* key) { return kit::ExpectType(key, gKeyType, "CNestFactsKey"); }
bool CheckRecord(PyObject* record) { return kit::ExpectType(record, gSerializedRecordType, "_CSerializedRecord"); }

PerFileEntryObject* AsPerFile(PyObject* o) {
  return kit::ExpectType(o, gPerFileEntryType, "_CPerFileEntry") ? reinterpret_cast<PerFileEntryObject*>(o) : nullptr;
}

// Makes no type test, so the caller must have established the exact type first, as
// GetDatabaseReadNeeded does with Py_IS_TYPE.
PerFileEntryObject* AsPerFileUnchecked(PyObject* o) { return reinterpret_cast<PerFileEntryObject*>(o); }

SerializedRecordObject* AsRecord(PyObject* o) { return reinterpret_cast<SerializedRecordObject*>(o); }

int RecordIsEquivalent(SerializedRecordObject* rec, PyObject* other) { return rec->vtab->IsEquivalent(rec, other); }

int RecordIsTransient(SerializedRecordObject* rec) { return rec->vtab->IsTransient(rec); }

NestFactsSerializerObject* Serializer(Self* self, Ref& hold) { return InfoCacheSerializer(self->_fInfoCache, hold); }

// A field of the info cache: read in place for the system's own class
// (whose attribute is the field), as an attribute otherwise.
template <kit::FixedString Name>
Ref InfoCacheField(Self* self, PyObject* InfoCacheImplObject::*field) {
  PyObject* cache = self->_fInfoCache;
  // The type test is for the exact class, because a subclass may define the attribute differently.
  // A field that is still null also takes the attribute path below, so the caller gets either a
  // value or a proper exception, never a null without an error.
  if (Py_IS_TYPE(cache, gInfoCacheImplType) && reinterpret_cast<InfoCacheImplObject*>(cache)->*field)
    return Ref::borrow(reinterpret_cast<InfoCacheImplObject*>(cache)->*field);
  return Attr<Name>(cache);
}

// The analysis database: the info cache's _fAnaMgr.fFactVault.
Ref Database(Self* self) {
  Ref mgr = InfoCacheField<"_fAnaMgr">(self, &InfoCacheImplObject::_fAnaMgr);
  return mgr ? Attr<"fFactVault">(mgr.get()) : Ref();
}

Ref ScanNames(Self* self) { return InfoCacheField<"fScanNames">(self, &InfoCacheImplObject::fScanNames); }

// The first of the info cache's fScanNames, or None when it has none.
Ref PrimaryScanName(Self* self) {
  Ref names = ScanNames(self);
  if (!names) return {};
  const Py_ssize_t n = PyObject_Size(names.get());
  if (n < 0) return {};
  // An empty sequence is not an error. The None travels on to MarkSaved, which then adds no scope
  // name to the entry.
  if (n == 0) return Ref::borrow(Py_None);
  return Ref::steal(PySequence_GetItem(names.get(), 0));
}

// The module switch, read by name at each use: 1, 0 or -1.
int VerifyScopesWritten() {
  Ref v = Attr<"kVerifyScopesWritten">(gModule);
  return TruthOf(v);
}

// 1 when `container` (a dict, set or None) holds `item`, 0 otherwise.
int Holds(PyObject* container, PyObject* item) {
  // The keyed dicts answer None for a file they hold nothing for, so None has to count as an empty
  // container. PySequence_Contains gives -1 with an exception set when the comparison or hash
  // fails, and that passes through to the caller.
  if (container == Py_None) return 0;
  return PySequence_Contains(container, item);
}

// The new list of the values of a group dict.
Ref ValuesOf(PyObject* group) {
  // The result is a separate list that holds its own references, so callers can change the dict,
  // or run code that does, while they walk the values.
  if (PyDict_Check(group)) return Ref::steal(PyDict_Values(group));
  Ref values = CallMethod<"values">(group);
  return values ? Ref::steal(PySequence_List(values.get())) : Ref();
}

Ref ItemsOf(PyObject* group) {
  if (PyDict_Check(group)) return Ref::steal(PyDict_Items(group));
  Ref items = CallMethod<"items">(group);
  return items ? Ref::steal(PySequence_List(items.get())) : Ref();
}

// The file's to-write queue (borrowed into a Ref), or an empty Ref without an error.
// A container field __init__ makes: RuntimeError when it has not run.
bool Made(bool made) {
  if (made) return true;
  PyErr_SetString(PyExc_RuntimeError, "the record store is not initialised");
  return false;
}

// Null without an error when loc has no queue. The dict is held: a
// location's hash may run any code.
Ref QueueOf(Self* self, PyObject* loc) {
  Ref by_loc = Ref::borrow(self->_fToWriteByLoc);
  if (!Made(PyDict_Check(by_loc.get()))) return Ref();
  // The lookup can also fail, so an empty Ref has two meanings. Each caller has to ask
  // PyErr_Occurred before it treats the empty result as "nothing queued".
  PyObject* q = PyDict_GetItemWithError(by_loc.get(), loc);
  return Ref::borrow(q);
}

// --- Construction and teardown ----------------------------------------------------------

int Init(Self* self, PyObject* info_cache, Py_ssize_t record_trim_count, Py_ssize_t all_scope_read_max) {
  auto* obj = reinterpret_cast<PyObject*>(self);
  // kSignals is put on the class by AddSerializedRecordStoreBody, after the class itself is made.
  // Until that has run, this lookup has nothing to find and no store can be constructed.
  Ref signals = Attr<"kSignals">(obj);
  Ref args = signals ? Ref::steal(PyTuple_Pack(1, signals.get())) : Ref();
  if (!args || gDestroyable.destroyable.type->tp_init(obj, args.get(), nullptr) < 0) return -1;
  self->fMaxForAllScopeRead = all_scope_read_max;
  self->fMaxRecordCount = record_trim_count;
  // None is accepted here as well as a CInfoCache or an instance of a subclass. Operations that
  // need the cache, such as the database ones, look up attributes on whatever was stored.
  if (info_cache != Py_None && !PyObject_TypeCheck(info_cache, gInfoCacheType)) {
    kit::UnexpectedArgType(info_cache, "info_cache", "CInfoCache");
    return -1;
  }
  kit::Assign(self->_fInfoCache, Py_NewRef(info_cache));
  PyObject* dict_type = reinterpret_cast<PyObject*>(gKeyedUsageDictType);
  Ref in_use = Ref::steal(PyObject_CallNoArgs(dict_type));
  if (!in_use) return -1;
  kit::Assign(self->_fRecordsByForScope, in_use.release());
  Ref handler = Ref::steal(NewCapturedOwner(gStoreLocRemovedType, obj));
  Ref name = Ref::steal(PyUnicode_FromString("loc-removed"));
  // The handler is connected to the in-use dict alone. The two dicts of trimmed records made below
  // get none, so files leaving those do not reach the store this way.
  if (!handler || !name || !CallMethod<"connect">(self->_fRecordsByForScope, name.get(), handler.get())) return -1;
  for (PyObject** slot : {&self->_fTrimmedToWriteRecordsForScope, &self->_fTrimmedTransientRecordsForScope}) {
    PyObject* d = PyObject_CallNoArgs(dict_type);
    if (!d) return -1;
    // The new dict is assigned after it was made successfully, so a failed allocation leaves the
    // slot with its former value and not with null.
    kit::Assign(*slot, d);
  }
  // The queue dict and the set are both created before either is stored. If the set cannot be
  // made, the dict is released and neither field has changed.
  PyObject* queue = PyDict_New();
  PyObject* locs = queue ? PySet_New(nullptr) : nullptr;
  if (!locs) {
    Py_XDECREF(queue);
    return -1;
  }
  kit::Assign(self->_fToWriteByLoc, queue);
  // This count is the sum of the sizes of all per-file queues, so it has to start at zero together
  // with the empty dict. Every operation that changes a queue adjusts it too.
  self->_fToWriteRecordCount = 0;
  kit::Assign(self->_fMaybeDiscardLocs, locs);
  // None means that no idle callback is pending. MaybeDiscardLocInIdle tests for exactly this
  // before it schedules one.
  kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, Py_NewRef(Py_None));
  return 0;
}

// Nothing is written here: queued and parked records that have not reached the database are lost,
// so a caller that needs them must write first. Fields that are None or of another type are passed
// over, which lets this run on a store that holds no containers. The info cache reference is kept.
PyObject* Clear(Self* self) {
  for (PyObject* d :
       {self->_fRecordsByForScope, self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    if (d != Py_None && !keyed::Clear(d)) return nullptr;
  }
  if (PyDict_Check(self->_fToWriteByLoc)) PyDict_Clear(self->_fToWriteByLoc);
  self->_fToWriteRecordCount = 0;
  if (PySet_Check(self->_fMaybeDiscardLocs) && PySet_Clear(self->_fMaybeDiscardLocs) < 0) return nullptr;
  if (self->_fScheduledIdleToMaybeDiscardLocs != Py_None) {
    // The tag is taken out of the field before the import and the call, both of which can fail or
    // run other code. Whatever happens to them, the store then no longer claims to have a callback
    // pending.
    Ref tag = Ref::borrow(self->_fScheduledIdleToMaybeDiscardLocs);
    kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, Py_NewRef(Py_None));
    Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
    if (!panelkit || !CallMethod<"idle_remove">(panelkit.get(), tag.get())) return nullptr;
  }
  Py_RETURN_NONE;
}

// Going through the table means that destruction uses the same Clear as a direct call does,
// including a replaced one.
PyObject* DestroyImpl(Self* self) { return VT(self)->Clear(self); }

// --- The in-memory operations ------------------------------------------------------------

int StoreSerializedRecord(Self* self, PyObject* record) {
  if (record == Py_None) {
    PyErr_SetString(PyExc_AssertionError, "StoreSerializedRecord of None");
    return -1;
  }
  if (!CheckRecord(record)) return -1;
  SerializedRecordObject* rec = AsRecord(record);
  Ref key = Ref::borrow(rec->key);
  if (!CheckKey(key.get())) return -1;
  // SetValue hands back the record that was in use for this key, or None when there was none. It
  // has to be kept, because the change code is worked out from it afterwards.
  Ref old = keyed::SetValue(self->_fRecordsByForScope, key.get(), record);
  if (!old) return -1;
  const int change = RecordIsEquivalent(rec, old.get());
  if (change < 0) return -1;
  PyObject* loc = AsKey(key.get())->for_loc;
  Ref queue = QueueOf(self, loc);
  if (!queue && PyErr_Occurred()) return -1;
  // The record's own to_write flag decides which side the key ends on. A record to be written is
  // queued, replacing an older one of the same key; any other record takes the key off the queue,
  // so that the superseded record is not written later.
  if (rec->to_write) {
    if (!queue) {
      queue = Ref::steal(PyDict_New());
      if (!queue || PyDict_SetItem(self->_fToWriteByLoc, loc, queue.get()) < 0) return -1;
    }
    // PyDict_SetItem does not tell an insert from a replacement, so membership is asked first.
    // Storing two records to be written for one key raises the count from 0 to 1 and then leaves
    // it at 1, in step with the queue's size.
    const int queued = PyDict_Contains(queue.get(), key.get());
    if (queued < 0 || PyDict_SetItem(queue.get(), key.get(), record) < 0) return -1;
    if (!queued) ++self->_fToWriteRecordCount;
  } else {
    Ref r = Ref::steal(VT(self)->DiscardFromToWrite(self, key.get()));
    if (!r) return -1;
  }
  // The value is the comparison made above, not a success flag, so callers such as
  // ReadRecordsFromDb test for a negative number and accept every other one.
  return change;
}

int RemoveRecordForKey(Self* self, PyObject* key, bool) {
  if (!CheckKey(key)) return -1;
  Ref held = keyed::DiscardValueForKey(self->_fRecordsByForScope, key);
  if (!held) return -1;
  for (PyObject* d : {self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    if (!keyed::DiscardValueForKey(d, key)) return -1;
  }
  Ref r = Ref::steal(VT(self)->DiscardFromToWrite(self, key));
  if (!r) return -1;
  // The discard returns the removed record or None. A record that was found only among the trimmed
  // ones is dropped as well, but the result is still 0, since it speaks of the in-use dict alone.
  return held.get() != Py_None;
}

// The three dicts are asked in a fixed order, in use first, so a record in use hides a trimmed one
// of the same key. Null is an error and None is "not here", and only None leads on to the next
// dict. A trimmed record that is found is returned but stays where it is; RestoreParked is what
// moves parked records back.
PyObject* LookupSerializedRecord(Self* self, PyObject* key, bool move_to_first, bool include_trimmed) {
  if (!CheckKey(key)) return nullptr;
  Ref found = keyed::GetValueForKey(self->_fRecordsByForScope, key, move_to_first);
  if (!found || found.get() != Py_None || !include_trimmed) return found.release();
  found = keyed::GetValueForKey(self->_fTrimmedToWriteRecordsForScope, key, move_to_first);
  if (!found || found.get() != Py_None) return found.release();
  return keyed::GetValueForKey(self->_fTrimmedTransientRecordsForScope, key, move_to_first).release();
}

PyObject* RemoveRecordsForLoc(Self* self, PyObject* loc) {
  for (PyObject* d :
       {self->_fRecordsByForScope, self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    if (!keyed::RemoveValuesForLoc(d, loc)) return nullptr;
  }
  Ref queue = QueueOf(self, loc);
  if (queue) {
    // The size is read before the queue is unhooked and is then subtracted from the total. With 3
    // of 10 queued records belonging to this file, the total becomes 7.
    const Py_ssize_t n = PyDict_Size(queue.get());
    if (n < 0 || PyDict_DelItem(self->_fToWriteByLoc, loc) < 0) return nullptr;
    self->_fToWriteRecordCount -= n;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The groups of (loc, scope) in the three keyed dicts, in order, each
// looked up as a use; absent ones are skipped.
template <class F>
bool ForEachGroup(Self* self, PyObject* loc, PyObject* scope, F&& f) {
  for (PyObject* d :
       {self->_fRecordsByForScope, self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    Ref group = keyed::GetValueDictForScope(d, loc, scope);
    if (!group) return false;
    // A callback that returns false must have set an exception, because the walk stops there and
    // the callers turn the false into null or -1.
    if (group.get() != Py_None && !f(group.get())) return false;
  }
  return true;
}

PyObject* GetRecordsForScope(Self* self, PyObject* loc, PyObject* scope, bool) {
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  const bool ok = ForEachGroup(self, loc, scope, [&](PyObject* group) {
    Ref values = ValuesOf(group);
    return values && _PyList_Extend(reinterpret_cast<PyListObject*>(result.get()), values.get()) && !PyErr_Occurred();
  });
  return ok ? result.release() : nullptr;
}

Py_ssize_t GetRecordCountForScope(Self* self, PyObject* loc, PyObject* scope, bool) {
  Py_ssize_t total = 0;
  const bool ok = ForEachGroup(self, loc, scope, [&](PyObject* group) {
    const Py_ssize_t n = PyObject_Size(group);
    // A failed size adds -1 here, which does no harm: the same call returns false and the total is
    // then thrown away.
    total += n;
    return n >= 0;
  });
  return ok ? total : -1;
}

PyObject* GetRecordsForLoc(Self* self, PyObject* loc, bool include_trimmed) {
  // include_trimmed decides which scopes are walked. The records of each scope are then fetched
  // with the trimmed ones included, so a scope that is in use brings its parked records along in
  // either case.
  Ref scopes = Ref::steal(VT(self)->GetScopesForLoc(self, loc, include_trimmed));
  Ref it = scopes ? Ref::steal(PyObject_GetIter(scopes.get())) : Ref();
  Ref result = it ? Ref::steal(PyList_New(0)) : Ref();
  if (!result) return nullptr;
  while (Ref scope = Ref::steal(PyIter_Next(it.get()))) {
    Ref records = Ref::steal(VT(self)->GetRecordsForScope(self, loc, scope.get(), true));
    if (!records || !_PyList_Extend(reinterpret_cast<PyListObject*>(result.get()), records.get()) || PyErr_Occurred())
      return nullptr;
  }
  return PyErr_Occurred() ? nullptr : result.release();
}

Py_ssize_t GetToWriteCount(Self* self, PyObject* loc) {
  // The kept total answers this without visiting the queues, which is why every change to a queue
  // has to adjust it.
  if (loc == Py_None) return self->_fToWriteRecordCount;
  Ref queue = QueueOf(self, loc);
  if (!queue) return PyErr_Occurred() ? -1 : 0;
  return PyDict_Size(queue.get());
}

// A key that is not queued is no error: the call returns None and leaves the total alone. Callers
// rely on this, since StoreSerializedRecord calls it for each record that is not to be written,
// whether or not an older one was waiting.
PyObject* DiscardFromToWrite(Self* self, PyObject* key) {
  if (!CheckKey(key)) return nullptr;
  PyObject* loc = AsKey(key)->for_loc;
  Ref queue = QueueOf(self, loc);
  if (!queue) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  Ref removed;
  if (PyDict_CheckExact(queue.get())) {
    // The record is held before it is deleted from the queue, which may have had the last
    // reference to it; the test against None further down still needs the pointer.
    removed = Ref::borrow(PyDict_GetItemWithError(queue.get(), key));
    if (!removed && PyErr_Occurred()) return nullptr;
    if (!removed) {
      removed = Ref::borrow(Py_None);
    } else if (PyDict_DelItem(queue.get(), key) < 0) {
      return nullptr;
    }
  } else {
    removed = Ref::steal(PyObject_CallMethod(queue.get(), "pop", "OO", key, Py_None));
  }
  if (!removed) return nullptr;
  // An empty queue is removed at once, so the presence of a queue means that the file has records
  // to write. WriteOneFileToDatabase depends on this when it decides that there is nothing to do.
  // Taking the last key of a file thus removes both the key and the file's entry.
  if (PyDict_GET_SIZE(queue.get()) == 0 && PyDict_DelItem(self->_fToWriteByLoc, loc) < 0) return nullptr;
  if (removed.get() != Py_None) --self->_fToWriteRecordCount;
  Py_RETURN_NONE;
}

// Adds the keys of `scope_dict` (a dict or None) to `set`.
bool AddKeysTo(PyObject* set, PyObject* scope_dict) {
  if (scope_dict == Py_None) return true;
  Ref it = Ref::steal(PyObject_GetIter(scope_dict));
  if (!it) return false;
  // PyIter_Next returns null at the end and on an error alike, so the function has to ask
  // PyErr_Occurred after the loop before it reports success.
  while (Ref k = Ref::steal(PyIter_Next(it.get()))) {
    if (PySet_Add(set, k.get()) < 0) return false;
  }
  return !PyErr_Occurred();
}

PyObject* GetScopesForLoc(Self* self, PyObject* loc, bool include_trimmed) {
  Ref in_use = keyed::GetScopesForLoc(self->_fRecordsByForScope, loc);
  // The set is a fresh copy, so adding the trimmed scopes below does not disturb the in-use dict
  // and the caller may keep or change the result.
  Ref result = in_use ? Ref::steal(PySet_New(in_use.get())) : Ref();
  if (!result) return nullptr;
  if (include_trimmed) {
    for (PyObject* d : {self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
      Ref scope_dict = keyed::GetScopeDictForLoc(d, loc);
      if (!scope_dict || !AddKeysTo(result.get(), scope_dict.get())) return nullptr;
    }
  }
  return result.release();
}

// Four cases are tried in order. A scope with parked records still to be written gives 1 at once.
// A scope that the entry does not list as being in the database gives 0. A listed scope gives 0
// when it is in use and 1 when it is not. An error in any step gives -1.
int GetDatabaseReadNeeded(Self* self, PyObject* loc, PyObject* scope) {
  Ref parked = keyed::GetScopeDictForLoc(self->_fTrimmedToWriteRecordsForScope, loc);
  if (!parked) return -1;
  int r = Holds(parked.get(), scope);
  // This one test passes on both the 1 of a parked scope and the -1 of a failed lookup.
  if (r != 0) return r;
  Ref entry = Ref::steal(VT(self)->GetPerFile(self, loc, true));
  Ref names = !entry ? Ref()
              : Py_IS_TYPE(entry.get(), gPerFileEntryType)
                  ? Ref::borrow(AsPerFileUnchecked(entry.get())->all_db_scope_names)
                  : Attr<"all_db_scope_names">(entry.get());
  if (!names) return -1;
  r = Holds(names.get(), scope);
  if (r <= 0) return r;
  Ref in_use = keyed::GetScopeDictForLoc(self->_fRecordsByForScope, loc);
  if (!in_use) return -1;
  r = Holds(in_use.get(), scope);
  return r < 0 ? -1 : !r;
}

// Works on whole (file, scope) groups, so both the count and the limit are numbers of groups and
// not of single records. A count of -1 stands for the limit given at construction, and other
// negative values are refused.
PyObject* Trim(Self* self, Py_ssize_t count) {
  if (count == -1) count = self->fMaxRecordCount;
  if (count < 0) return Fail(PyExc_ValueError, "Trim count must be -1 or not negative");
  Py_ssize_t length = keyed::Length(self->_fRecordsByForScope);
  if (length < 0) return nullptr;
  if (length < count) Py_RETURN_NONE;
  // Trimming starts when the limit is reached and goes on to three quarters of it, which leaves
  // room before the next trim. With a count of 100, a length of 99 returns above, while 100 is
  // brought down to 75. The division rounds down, so a count of 1 gives a target of 0 and empties
  // the dict.
  const Py_ssize_t target = count * 3 / 4;
  while (length > target) {
    Ref loc_scope, group;
    const int popped = keyed::PopLastGroup(self->_fRecordsByForScope, loc_scope, group);
    if (popped < 0) return nullptr;
    if (!popped) break;
    Ref records = ItemsOf(group.get());
    if (!records) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(records.get(), i);
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      PyObject* record = PyTuple_GET_ITEM(pair, 1);
      if (!CheckRecord(record)) return nullptr;
      const int transient = RecordIsTransient(AsRecord(record));
      if (transient < 0) return nullptr;
      // Transience is tested first, so a transient record is parked as such even when its to_write
      // flag is set. A record that is neither transient nor to be written has no place to go and
      // is dropped from memory. The write queue is not touched, so a parked record is still queued
      // for the database.
      PyObject* park = transient                    ? self->_fTrimmedTransientRecordsForScope
                       : AsRecord(record)->to_write ? self->_fTrimmedToWriteRecordsForScope
                                                    : nullptr;
      if (park && !keyed::SetValue(park, key, record)) return nullptr;
    }
    // The length is asked again instead of being counted down, since storing and popping call into
    // the dicts and the loop must follow their real size.
    if ((length = keyed::Length(self->_fRecordsByForScope)) < 0) return nullptr;
  }
  // The check runs after the trimming and costs a pass over every file's entry, so it is made only
  // when the module switch is on. The entries are copied into a list first, because the check can
  // run arbitrary code.
  const int verify = VerifyScopesWritten();
  if (verify <= 0) return verify < 0 ? nullptr : Py_NewRef(Py_None);
  Ref per_files = Attr<"_fPerFileDict">(self->_fInfoCache);
  Ref entries = per_files ? ValuesOf(per_files.get()) : Ref();
  if (!entries) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PerFileEntryObject* entry = AsPerFile(PyList_GET_ITEM(entries.get(), i));
    if (!entry) return nullptr;
    Ref r = Ref::steal(VT(self)->DbgCheckAllScopeNames(self, entry->loc, entry->disk_mtime, true));
    if (!r) return nullptr;
  }
  Py_RETURN_NONE;
}

// --- The database traffic ------------------------------------------------------------------

PyObject* GetPerFile(Self* self, PyObject* loc, bool create) {
  // With `create` false the result can be None for a file without an entry, and callers that pass
  // false test for it. With true they go on to use the entry directly.
  return InfoCachePerFile(self->_fInfoCache, loc, create);
}

// The all_db_scope_names of an entry as a set that takes names.
PyObject* GrowableScopeNames(PerFileEntryObject* entry) {
  // After a clear the entry holds the shared empty frozenset, to which nothing may be added, so
  // the names are copied into a set of the entry's own before the first add. The pointer returned
  // belongs to the entry; a caller that runs other code has to hold it, as MarkSaved does.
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

// --- Marking what a save saved --------------------------------------------------------------

// What one save of an open write burst leaves to mark: the store, the entry,
// and for a save (not a delete) the records saved and the primary scan name.
struct BurstMark {
  Ref store;
  Ref entry;
  Ref records;
  // Empty for a delete, which is how CloseWriteBurst tells the two kinds of mark apart. A save
  // always has a value here, namely None when the info cache has no scan names.
  Ref primary;
};

// The marks of the open write burst (null while none is open), and the
// database once it opened its transaction for the burst.
std::vector<BurstMark>* gBurst = nullptr;
// An owned reference, released by CloseWriteBurst. While it is set, writes go into an open
// transaction and must leave their marks in gBurst instead of applying them.
PyObject* gBurstDb = nullptr;
// Remembers that the database offers no burst or did not open one, so that later writes of the
// same burst do not ask again. Those writes are then marked one by one, as they are outside a
// burst.
bool gBurstRefused = false;

// Opens the database's transaction of the burst at the burst's first write,
// when the database offers bursts; false with an error set.
bool JoinBurst(PyObject* db) {
  // There is nothing to do when no burst is open, when the transaction is already running, or when
  // it was refused. Success therefore does not mean that a transaction exists; callers look at
  // gBurstDb for that.
  if (!gBurst || gBurstDb || gBurstRefused) return true;
  Ref begin = Ref::steal(PyObject_GetAttrString(db, "BeginWriteBurst"));
  if (!begin) {
    // Only a missing method means that the database has no bursts. Any other exception from the
    // lookup is a real failure and goes to the caller.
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
  return true;
}

// The entry after its rows were deleted from the database.
void MarkCleared(PerFileEntryObject* entry) {
  // The flag is dropped here and not when the delete is issued, because in a burst the delete does
  // not count until the commit. Until then the entry still says that its rows must be cleared.
  entry->clear_db = false;
  kit::Assign(entry->all_db_scope_names, Py_NewRef(gEmptyFrozenset));
  // The stored scans-done text went with the deleted rows, so a text that is not empty has to be
  // saved again by a later write even if no record is queued.
  if (!kit::IsEmptyStr(entry->fScansDone)) entry->fScansDoneNeedsToBeWritten = true;
}

// Marks the records saved (a list, or null for none) as written.
PyObject* MarkSaved(Self* self, PerFileEntryObject* entry, PyObject* records, PyObject* primary) {
  Ref keep_entry = Ref::borrow(reinterpret_cast<PyObject*>(entry));
  Ref loc = Ref::borrow(entry->loc);
  entry->fScansDoneNeedsToBeWritten = false;
  if (records) {
    // The names are extended only when there were records. A save of the scans-done text alone
    // arrives with a null list and leaves the set as it was.
    PyObject* names = GrowableScopeNames(entry);
    if (!names) return nullptr;
    Ref keep_names = Ref::borrow(names);
    // Only the records just saved are marked written; a newer record stored
    // for a key meanwhile stays queued.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records); ++i) {
      // Record and key are held for the whole round, because taking the key off the queue and out
      // of the parked dict can drop references that the rest of the round still needs.
      Ref record = Ref::borrow(PyList_GET_ITEM(records, i));
      SerializedRecordObject* rec = AsRecord(record.get());
      Ref key = Ref::borrow(rec->key);
      rec->to_write = false;
      NestFactsKeyObject* k = AsKey(key.get());
      // The entry's names describe what the database lists for the primary scan, so scopes of
      // records from other scans are not added. DbgCheckBody later compares this set with the
      // names read for that same scan name.
      if (primary != Py_None) {
        const int is_primary = PyObject_RichCompareBool(k->scan_name, primary, Py_EQ);
        if (is_primary < 0 || (is_primary && PySet_Add(names, k->for_scope) < 0)) return nullptr;
        if (is_primary && !PyUnicode_CheckExact(k->for_scope)) RetrackScopeNames(entry);
      }
      Ref current = QueueOf(self, loc.get());
      PyObject* queued = current ? PyDict_GetItemWithError(current.get(), key.get()) : nullptr;
      if (PyErr_Occurred()) return nullptr;
      // The comparison is by identity. If record A was saved and record B was stored for the same
      // key before the marking, the queue holds B, so B stays queued with its own to_write flag
      // and the total does not change. This matters most in a burst, where marking waits for the
      // commit.
      if (queued == record.get() && !Ref::steal(VT(self)->DiscardFromToWrite(self, key.get()))) return nullptr;
      if (!keyed::DiscardValueForKey(self->_fTrimmedToWriteRecordsForScope, key.get())) return nullptr;
    }
  }
  return VT(self)->DbgCheckAllScopeNames(self, loc.get(), entry->disk_mtime, true);
}

PyObject* WriteOneFileToDatabase(Self* self, PyObject* per_file) {
  PerFileEntryObject* entry = AsPerFile(per_file);
  if (!entry) return nullptr;
  Ref keep_entry = Ref::borrow(per_file);
  Ref loc = Ref::borrow(entry->loc);
  Ref queue = QueueOf(self, loc.get());
  if (!queue && PyErr_Occurred()) return nullptr;
  // With no queue, no rows to clear and no scans-done text to save, the database is not even
  // looked up.
  if (!queue && !entry->clear_db && !entry->fScansDoneNeedsToBeWritten) Py_RETURN_NONE;
  // This list fixes which records the save covers. The same list is handed to the marking step, so
  // a record queued later is never mistaken for a saved one.
  Ref records = queue ? ValuesOf(queue.get()) : Ref::steal(PyList_New(0));
  Ref tuples = records ? Ref::steal(PyList_New(0)) : Ref();
  if (!tuples) return nullptr;
  if (queue) {
    Ref hold;
    NestFactsSerializerObject* ser = Serializer(self, hold);
    if (!ser) return nullptr;
    // All rows are built before the database is touched, so a record that cannot be converted
    // fails the call while nothing has been written or marked.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
      Ref t = Ref::steal(ser->vtab->DatabaseTupleForSerializedRecord(ser, PyList_GET_ITEM(records.get(), i)));
      if (!t || PyList_Append(tuples.get(), t.get()) < 0) return nullptr;
    }
  }
  Ref db = Database(self);
  if (!db || !JoinBurst(db.get())) return nullptr;
  // Clearing takes up the whole call: the stale rows are deleted and the queued records stay where
  // they are. They are saved by a following call, which finds clear_db false once the delete has
  // been marked.
  if (entry->clear_db) {
    if (!Ref::steal(VT(self)->DbgCheckAllScopeNames(self, loc.get(), entry->disk_mtime, false))) return nullptr;
    Ref locs = Ref::steal(PyList_New(1));
    if (!locs) return nullptr;
    PyList_SET_ITEM(locs.get(), 0, Py_NewRef(loc.get()));
    const int done = TruthOf(CallMethod<"ClearInfoForFiles">(db.get(), locs.get()));
    // A false answer is no error: the database did not do the work. The entry keeps clear_db, so a
    // later write tries again.
    if (done <= 0) return done < 0 ? nullptr : Py_NewRef(Py_None);
    if (gBurstDb) {
      // The delete is not final until the commit, so the entry is not changed yet. The last two
      // members stay empty, which marks this as a delete for CloseWriteBurst.
      gBurst->push_back({Ref::borrow(reinterpret_cast<PyObject*>(self)), keep_entry, Ref(), Ref()});
      Py_RETURN_NONE;
    }
    MarkCleared(entry);
    Py_RETURN_NONE;
  }
  // Without records a save still goes ahead when the scans-done text is waiting; it then passes an
  // empty list of rows.
  if (PyList_GET_SIZE(tuples.get()) == 0 && !entry->fScansDoneNeedsToBeWritten) Py_RETURN_NONE;
  if (!Ref::steal(VT(self)->DbgCheckAllScopeNames(self, loc.get(), entry->disk_mtime, false))) return nullptr;
  Ref mtime = Ref::steal(PyFloat_FromDouble(entry->disk_mtime));
  Ref scans_done = Ref::borrow(entry->fScansDone);
  const int saved =
      mtime ? TruthOf(CallMethod<"SaveDataForFile">(db.get(), loc.get(), tuples.get(), scans_done.get(), mtime.get()))
            : -1;
  // As with clearing, false means that nothing was saved. No flag or queue is touched, so the same
  // records are offered again by the next write.
  if (saved <= 0) return saved < 0 ? nullptr : Py_NewRef(Py_None);
  Ref primary = PrimaryScanName(self);
  if (!primary) return nullptr;
  const int verify = VerifyScopesWritten();
  if (verify < 0) return nullptr;
  if (verify && !kit::IsEmptyStr(entry->fScansDone)) {
    Ref names = CallMethod<"ReadScopeNames">(db.get(), loc.get(), primary.get(), mtime.get());
    Ref module_scope = names ? Ref::steal(PyUnicode_FromString("")) : Ref();
    const int has = module_scope ? PySequence_Contains(names.get(), module_scope.get()) : -1;
    if (has < 0) return nullptr;
    // A missing module scope is printed and does not stop the save from being marked. The call
    // fails only if the lookup or the printing itself raises.
    if (!has && !ReportMissingModuleScope(loc.get(), entry->fScansDone, names.get(), tuples.get())) return nullptr;
  }
  if (gBurstDb) {
    // An empty records member, used when the file had no queue, becomes the null list of
    // MarkSaved. The mark holds the store and the entry, so both outlive the time until the
    // commit.
    gBurst->push_back({Ref::borrow(reinterpret_cast<PyObject*>(self)), keep_entry, queue ? records : Ref(), primary});
    Py_RETURN_NONE;
  }
  return MarkSaved(self, entry, queue ? records.get() : nullptr, primary.get());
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
  // The last argument keeps the lookup from counting as a use, so asking about a record does not
  // change the order of its dict.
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
  // Without the wildcard the caller's own names are returned as they are. With it, names of ["*"]
  // and parked scopes f and g give ["*", "f", "g"]. Names that have no parked group, and repeated
  // ones, are harmless, since RestoreParked skips every name whose group comes back as None.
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
  Ref scopes = ParkedScopesToRestore(self, loc, names);
  Ref it = scopes ? Ref::steal(PyObject_GetIter(scopes.get())) : Ref();
  if (!it) return false;
  while (Ref scope = Ref::steal(PyIter_Next(it.get()))) {
    // The group is taken out of the parked dict here, so from now on its records live only in the
    // list below and in the write queue until they are put into use.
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
      // SetValue is used directly instead of StoreSerializedRecord, because trimming never took
      // these records off the queue. The queue and its total are already right.
      if (newer.get() == Py_None && !keyed::SetValue(self->_fRecordsByForScope, key, record)) return false;
    }
  }
  return !PyErr_Occurred();
}

PyObject* ReadRecordsFromDb(Self* self, PyObject* per_file, PyObject* scope_name_list) {
  PerFileEntryObject* entry = AsPerFile(per_file);
  if (!entry) return nullptr;
  Ref keep_entry = Ref::borrow(per_file);
  Ref loc = Ref::borrow(entry->loc);
  Ref db = Database(self);
  // Trimming comes before the read and before the in-use scopes are fetched, so there is room for
  // the new groups and the decisions below are made on what is really left.
  if (!db || !Ref::steal(VT(self)->Trim(self, -1))) return nullptr;
  Ref names = Ref::steal(PySequence_List(scope_name_list));
  if (!names) return nullptr;
  // Only a request for a single scope is checked for need and may be widened to more names, or to
  // the wildcard. A request for several names is read as given.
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
  // Collects the scopes stored by this read. It is needed because a scope that had no records
  // before looks as if it were in use as soon as its first row has been stored.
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
    // Scopes that were in use before the read are left alone. For a scope f that was not, the
    // first row is stored and f is noted in `read`; the second row may find f in the dict but is
    // still stored because `read` has it. A failed Holds turns into 0 here and is caught by the
    // error test on the next line.
    if (!store && (store = !Holds(scope_dict.get(), scope)) == 0) store = PySet_Contains(read.get(), scope);
    if (PyErr_Occurred()) return nullptr;
    if (!store) continue;
    if (VT(self)->StoreSerializedRecord(self, record.get()) < 0 || PySet_Add(read.get(), scope) < 0) return nullptr;
  }
  // This has to follow the rows. Rows whose key has a parked record were skipped above, so the
  // parked record now finds its key free. Restored before the in-use scopes were fetched, it would
  // make its scope count as in use and the scope's other rows would be passed over.
  if (!RestoreParked(self, loc.get(), names.get())) return nullptr;
  Py_RETURN_NONE;
}

PyObject* ReadUnreadRecordsFromDb(Self* self, PyObject* loc) {
  Ref entry = Ref::steal(VT(self)->GetPerFile(self, loc, true));
  Ref names = entry ? Attr<"all_db_scope_names">(entry.get()) : Ref();
  // Trimmed scopes are left out on purpose of this set, so a scope with nothing but parked records
  // counts as unread. With a, b and c in the database and b in use, a and c are read.
  Ref in_use = names ? Ref::steal(VT(self)->GetScopesForLoc(self, loc, false)) : Ref();
  Ref missing = in_use ? Ref::steal(PyNumber_Subtract(names.get(), in_use.get())) : Ref();
  Ref list = missing ? Ref::steal(PySequence_List(missing.get())) : Ref();
  if (!list) return nullptr;
  if (PyList_GET_SIZE(list.get()) == 0) Py_RETURN_NONE;
  return VT(self)->ReadRecordsFromDb(self, entry.get(), list.get());
}

// PyList_SET_ITEM takes over a reference, so each item gets a new one and the caller keeps its
// own.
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
  // The number of groups that can still be added before the trim limit. It can be negative when
  // more groups are in use than the limit allows, and then the wildcard below is ruled out.
  const Py_ssize_t room = self->fMaxRecordCount - groups;
  // Names in a frozenset, such as the shared empty one after a clear, lead to an empty list and
  // hence to no read.
  if (!PySet_Check(names.get())) return PyList_New(0);
  const int listed = PySet_Contains(names.get(), scope_name);
  if (listed <= 0) return listed < 0 ? nullptr : PyList_New(0);
  Ref scope_dict = keyed::GetScopeDictForLoc(self->_fRecordsByForScope, entry->loc);
  Ref module_scope = scope_dict ? Ref::steal(PyUnicode_FromString("")) : Ref();
  if (!module_scope) return nullptr;
  const Py_ssize_t n = PySet_GET_SIZE(names.get());
  // The whole file is read at once when it is small, fits, and has nothing in use yet. With
  // fMaxForAllScopeRead at 50, a limit of 100 and 80 groups in use, the room is 20: a file with 20
  // names gets the wildcard, one with 21 is read scope by scope.
  if (n < self->fMaxForAllScopeRead && n <= room && scope_dict.get() == Py_None) {
    Ref wildcard = Ref::steal(PyUnicode_FromString("*"));
    return wildcard ? ListOf({wildcard.get()}) : nullptr;
  }
  const Py_ssize_t len = PyObject_Size(scope_name);
  if (len < 0) return nullptr;
  if (len == 0) return ListOf({module_scope.get()});
  const int has_module = Holds(scope_dict.get(), module_scope.get());
  if (has_module < 0) return nullptr;
  // The module scope is fetched along with the scope asked for when it is not in use yet, which
  // saves a separate read for it.
  if (!has_module) return ListOf({scope_name, module_scope.get()});
  return ListOf({scope_name});
}

PyObject* MaybeDiscardLocInIdle(Self* self, PyObject* loc) {
  Ref locs = Ref::borrow(self->_fMaybeDiscardLocs);
  if (!Made(PyAnySet_Check(locs.get())) || PySet_Add(locs.get(), loc) < 0) return nullptr;
  // One pending callback serves all files noted until it runs, and the set keeps a file noted
  // twice from being handled twice.
  if (self->_fScheduledIdleToMaybeDiscardLocs != Py_None) Py_RETURN_NONE;
  Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
  Ref callback = panelkit ? Attr<"_IdleToMaybeDiscardLocs">(reinterpret_cast<PyObject*>(self)) : Ref();
  Ref tag = callback ? CallMethod<"idle_add">(panelkit.get(), callback.get()) : Ref();
  if (!tag) return nullptr;
  // The tag is stored after everything has succeeded. If scheduling fails, the field stays None
  // while the file stays noted, so the next call tries to schedule again.
  kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, tag.release());
  Py_RETURN_NONE;
}

PyObject* IdleToMaybeDiscardLocs(Self* self) {
  // Reset before any work, so that a file noted while this runs schedules a new callback instead
  // of relying on the one that is already running.
  kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, Py_NewRef(Py_None));
  PyObject* fresh = PySet_New(nullptr);
  if (!fresh) return nullptr;
  Ref taken = Ref::borrow(self->_fMaybeDiscardLocs);
  // The set is swapped for a new one and the old one is walked. Writing and discarding may note
  // more files, and adding to the set under iteration would make the iterator fail.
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
    // A file is offered for discarding only after its write call returned without an error. Files
    // whose write raised were sent back to the time-out above and skip this line.
    if (!CallMethod<"MaybeDiscardPerFile">(self->_fInfoCache, loc.get())) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

// The checks of _DbgCheckAllScopeNames; any failure leaves its exception set.
bool DbgCheckBody(Self* self, PyObject* loc, double mtime, bool check_file) {
  // True means that nothing was found wrong, which includes the cases where no check is made: the
  // switch is off, the modification time is not valid, or the rows are waiting to be cleared.
  // False always comes with an exception.
  const int verify = VerifyScopesWritten();
  if (verify <= 0) return verify == 0;
  if (!ValidOnDiskMtime(mtime, false)) return true;
  Ref db = Database(self);
  Ref mgr = db ? Attr<"_fAnaMgr">(self->_fInfoCache) : Ref();
  Ref primary = mgr ? Attr<"fPrimaryScanName">(mgr.get()) : Ref();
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
      // Both differences go into the message. With a and b in memory and b and c in the database,
      // a is reported as not in the database and c as not in memory.
      Ref not_in_db = Ref::steal(PyNumber_Subtract(mine.get(), db_names.get()));
      Ref not_in_memory = not_in_db ? Ref::steal(PyNumber_Subtract(db_names.get(), mine.get())) : Ref();
      if (!not_in_memory) return false;
      PyErr_Format(PyExc_AssertionError, "Scope name mismatch for %S\n Not in db: %R\nNot in memory: %S", loc,
                   not_in_db.get(), not_in_memory.get());
      return false;
    }
  }
  if (!check_file) return true;
  // The comparison with the file itself makes sense only once the primary scan is complete, since
  // before that the database may rightly lack scopes. A negative answer is an error and gives
  // false.
  const int done = entry->vtab->IsPrimaryScanDone(entry);
  if (done <= 0) return done == 0;
  Ref factvault = Ref::steal(PyImport_ImportModule("duderuro.factvault"));
  Ref full = factvault ? CallMethod<"_DbgGetAllScopeNames">(factvault.get(), loc, py_mtime.get()) : Ref();
  if (!full) return false;
  if (full.get() == Py_None) return true;
  Ref full_set = Ref::steal(PySet_New(full.get()));
  if (!full_set) return false;
  if (kit::gAssertions) {
    // Py_LE on sets asks for a subset: every scope of the file must be in the database. The
    // opposite is not demanded, as the extra names are looked into separately below.
    const int covered = PyObject_RichCompareBool(full_set.get(), db_names.get(), Py_LE);
    if (covered < 0) return false;
    if (!covered) return Fail(PyExc_AssertionError, "database scope names miss scopes of the file") != nullptr;
  }
  Ref extra = Ref::steal(PyNumber_Subtract(db_names.get(), full_set.get()));
  if (!extra) return false;
  if (PySet_GET_SIZE(extra.get()) == 0) return true;
  // Scopes that the database lists and the file lacks are acceptable if their stored facts say
  // that they do not exist. Their rows are therefore read and decoded one by one to look at that
  // mark.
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
    Ref info = Ref::steal(ser->vtab->ReadNestFacts(ser, rec->key, mtime, rec->incomplete, rec->serialized_data));
    if (!info) return false;
    if (kit::gAssertions && (!IsNestFacts(info.get()) || !AsNestFacts(info.get())->does_not_exist))
      return Fail(PyExc_AssertionError, "a database scope not in the file is not marked as not existing") != nullptr;
  }
  return !PyErr_Occurred();
}

// A failed check is reported and not raised: the caller gets None either way. Null comes back only
// when the reporting itself fails, so the null tests around calls of this function do not stop a
// write because of a mismatch.
PyObject* DbgCheckAllScopeNames(Self* self, PyObject* loc, double mtime, bool check_file) {
  if (DbgCheckBody(self, loc, mtime, check_file)) Py_RETURN_NONE;
  // The report sees the check's exception as the one being handled.
  PyObject* exc = PyErr_GetRaisedException();
  Ref reflect = Ref::steal(PyImport_ImportModule("trelutils.reflect"));
  Ref report = reflect ? Attr<"ReportCurrentException">(reflect.get()) : Ref();
  Ref kwargs = report ? Ref::steal(Py_BuildValue("{s:O}", "suppress_gui", Py_True)) : Ref();
  Ref args = kwargs ? Ref::steal(PyTuple_New(0)) : Ref();
  if (!args) {
    // The reporter could not be reached. The check's own exception is dropped, and the error from
    // the import or lookup is the one that goes to the caller.
    Py_XDECREF(exc);
    return nullptr;
  }
  // The exception being handled outside is saved and put back after the report, whether or not
  // that succeeded. PyErr_SetHandledException does not take over its argument, so both references
  // are released by hand afterwards.
  PyObject* outer = PyErr_GetHandledException();
  PyErr_SetHandledException(exc);
  Ref r = Ref::steal(PyObject_Call(report.get(), args.get(), kwargs.get()));
  PyErr_SetHandledException(outer);
  Py_XDECREF(outer);
  Py_XDECREF(exc);
  if (!r) return nullptr;
  Py_RETURN_NONE;
}

// --- The operations ------------------------------------------------------------------------

using Slots = SerializedRecordStoreVTable;

using ClearOp = kit::Doc<kit::Op<"Clear", &Slots::Clear, Clear>, "Drops every record, queue and parked record.">;
using StoreOp =
    kit::Doc<kit::Op<"StoreSerializedRecord", &Slots::StoreSerializedRecord, StoreSerializedRecord, "record">,
             "Keeps a record in use (queued when it is to be written); the change code against the one "
             "it replaces.">;
// A struct instead of an alias, because it has to add its own conversions next to the text.
// ReadNeededOp below does the same for the same reason.
struct RemoveOp : KeyFirst<kit::Op<"RemoveRecordForKey", &Slots::RemoveRecordForKey, RemoveRecordForKey, "key",
                                   "remove_from_db=False">> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Drops the key's records everywhere; whether one was in use.";
};
using LookupOp =
    kit::Doc<KeyFirst<kit::Op<"LookupSerializedRecord", &Slots::LookupSerializedRecord, LookupSerializedRecord, "key",
                              "move_to_first=True", "include_trimmed=False">>,
             "The key's record, or None.">;
using RemoveForLocOp = kit::Doc<kit::Op<"RemoveRecordsForLoc", &Slots::RemoveRecordsForLoc, RemoveRecordsForLoc, "loc">,
                                "Drops every record of a file.">;
using ForScopeOp = kit::Doc<kit::Op<"GetRecordsForScope", &Slots::GetRecordsForScope, GetRecordsForScope, "loc",
                                    "scope", "include_trimmed=True">,
                            "The records of a scope, those in use first.">;
using CountForScopeOp = kit::Doc<kit::Op<"GetRecordCountForScope", &Slots::GetRecordCountForScope,
                                         GetRecordCountForScope, "loc", "scope", "include_trimmed=True">,
                                 "The number of records of a scope, parked ones included.">;
using ForLocOp =
    kit::Doc<kit::Op<"GetRecordsForLoc", &Slots::GetRecordsForLoc, GetRecordsForLoc, "loc", "include_trimmed=True">,
             "The records of a file.">;
using ToWriteCountOp = kit::Doc<kit::Op<"GetToWriteCount", &Slots::GetToWriteCount, GetToWriteCount, "loc=None">,
                                "The number of queued records of a file, or of all files.">;
using DiscardOp =
    kit::Doc<KeyFirst<kit::Op<"_DiscardFromToWrite", &Slots::DiscardFromToWrite, DiscardFromToWrite, "key">>,
             "Takes a key off the queue.">;
using ScopesForLocOp =
    kit::Doc<kit::Op<"GetScopesForLoc", &Slots::GetScopesForLoc, GetScopesForLoc, "loc", "include_trimmed=False">,
             "A new set of the file's scope names with records.">;
struct ReadNeededOp
    : kit::Op<"GetDatabaseReadNeeded", &Slots::GetDatabaseReadNeeded, GetDatabaseReadNeeded, "loc", "scope"> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Whether the scope must be read from the database first.";
};
using TrimOp =
    kit::Doc<kit::Op<"Trim", &Slots::Trim, Trim, "count=-1">, "Parks or drops the least recently used groups.">;
using WriteOp = kit::Doc<
    EntryFirst<kit::Op<"WriteOneFileToDatabase", &Slots::WriteOneFileToDatabase, WriteOneFileToDatabase, "per_file">>,
    "Clears the file's stale rows, or saves its queued records and scans-done text.">;
using ReadOp = kit::Doc<EntryFirst<kit::Op<"ReadRecordsFromDb", &Slots::ReadRecordsFromDb, ReadRecordsFromDb,
                                           "per_file", "scope_name_list">>,
                        "Reads records of some scopes of a file.">;
using ReadUnreadOp =
    kit::Doc<kit::Op<"ReadUnreadRecordsFromDb", &Slots::ReadUnreadRecordsFromDb, ReadUnreadRecordsFromDb, "loc">,
             "Reads every scope of a file the database holds and memory does not.">;
using PerFileOp = kit::Doc<kit::Op<"_GetPerFile", &Slots::GetPerFile, GetPerFile, "loc", "create">,
                           "The info cache's entry of a file.">;
using NamesToReadOp = kit::Doc<
    EntryFirst<kit::Op<"_CSerializedRecordStore__GetScopeNamesToReadFromDb", &Slots::GetScopeNamesToReadFromDb_,
                       GetScopeNamesToReadFromDb, "per_file", "scope_name">>,
    "The scope names one database read asks for.">;
using NoteLocOp =
    kit::Doc<kit::Op<"_MaybeDiscardLocInIdle", &Slots::MaybeDiscardLocInIdle, MaybeDiscardLocInIdle, "loc">,
             "Notes a file for the idle check.">;
using IdleOp = kit::Doc<kit::Op<"_IdleToMaybeDiscardLocs", &Slots::IdleToMaybeDiscardLocs, IdleToMaybeDiscardLocs>,
                        "Writes and offers for discarding every noted file.">;
using DbgCheckOp = kit::Doc<kit::Op<"_DbgCheckAllScopeNames", &Slots::DbgCheckAllScopeNames, DbgCheckAllScopeNames,
                                    "loc", "mtime", "check_file=True">,
                            "Compares the scope names written for a file with the database's.">;

using StoreOps =
    kit::Operations<kit::ByClass<&gSerializedRecordStoreType>, ClearOp, StoreOp, RemoveOp, LookupOp, RemoveForLocOp,
                    ForScopeOp, CountForScopeOp, ForLocOp, ToWriteCountOp, DiscardOp, ScopesForLocOp, ReadNeededOp,
                    TrimOp, WriteOp, ReadOp, ReadUnreadOp, PerFileOp, NamesToReadOp, NoteLocOp, IdleOp, DbgCheckOp>;
// Used for the fields that hold Python objects. The plain counts are declared without kVisited, as
// they refer to nothing.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using StoreFields =
    kit::Fields<Self,  //
                kit::Field<"fMaxRecordCount", &Self::fMaxRecordCount, kit::kReadOnly>,
                kit::Field<"fMaxForAllScopeRead", &Self::fMaxForAllScopeRead, kit::kReadOnly>,
                kit::Field<"_fInfoCache", &Self::_fInfoCache, kRead>,
                kit::Field<"_fRecordsByForScope", &Self::_fRecordsByForScope, kRead>,
                kit::Field<"_fToWriteByLoc", &Self::_fToWriteByLoc, kRead>,
                kit::Field<"_fTrimmedToWriteRecordsForScope", &Self::_fTrimmedToWriteRecordsForScope, kRead>,
                kit::Field<"_fTrimmedTransientRecordsForScope", &Self::_fTrimmedTransientRecordsForScope, kRead>,
                kit::Field<"_fToWriteRecordCount", &Self::_fToWriteRecordCount, kit::kReadOnly>,
                kit::Field<"_fMaybeDiscardLocs", &Self::_fMaybeDiscardLocs, kRead>,
                kit::Field<"_fScheduledIdleToMaybeDiscardLocs", &Self::_fScheduledIdleToMaybeDiscardLocs, kRead>>;
using Store = kit::Class<Self, StoreFields>;

}  // namespace

bool MakeSerializedRecordStoreClass(PyObject* m) {
  // The order matters: the inherited slots go in first and the store's own are filled over them.
  // Reversed, the copy from the base could not build on a finished table.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  StoreOps::Fill(gVTable);
  if (!Store::Make(m,
                   {.name = "duderuro.nestfacts._CSerializedRecordStore",
                    .flags = Py_TPFLAGS_BASETYPE,
                    .methods = StoreOps::Methods({kit::Def<"_destroy_impl", DestroyImpl>::Method()}),
                    .init = kit::Def<"__init__", Init, "info_cache", "record_trim_count", "all_scope_read_max">::Init(),
                    .vtable = &gVTable,
                    .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Published after the class was made successfully. AddSerializedRecordStoreBody reads this
  // variable, so it has to be called later than this.
  gSerializedRecordStoreType = Store::type;
  return true;
}

bool AddSerializedRecordStoreBody(PyObject*) {
  Ref signals = Ref::steal(Py_BuildValue("[ss]", "loc-added", "loc-removed"));
  return signals && PyObject_SetAttrString(reinterpret_cast<PyObject*>(gSerializedRecordStoreType), "kSignals",
                                           signals.get()) == 0;
}

bool OpenWriteBurst(bool& opened) {
  // Tells the caller whether this call opened the burst. A nested call gets false and joins the
  // burst already open; ending it should be left to the one that got true, since CloseWriteBurst
  // does not count levels. The database is not contacted here but at the first write.
  opened = gBurst == nullptr;
  if (opened) {
    gBurst = new std::vector<BurstMark>();
    gBurstRefused = false;
  }
  return true;
}

bool CloseWriteBurst() {
  // Ownership moves into locals and the globals are reset before the commit. Code run by the
  // commit or by the marking therefore sees no open burst and cannot add to the list being walked.
  std::unique_ptr<std::vector<BurstMark>> marks(gBurst);
  Ref db = Ref::steal(gBurstDb);
  gBurst = nullptr;
  gBurstDb = nullptr;
  // No transaction was opened, so each write was marked when it was made and no marks are left
  // over. An exception already set when this was called still makes the result false.
  if (!db) return !PyErr_Occurred();
  // What was saved before a failed write is committed all the same.
  PyObject* pending = PyErr_GetRaisedException();
  // A false answer is not an error: `ok` stays true, but the loop is skipped and everything
  // remains queued for a later write.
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
  // The exception that was set on entry wins over one raised while committing or marking, so the
  // caller sees the first cause of the failure.
  if (pending) {
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    return false;
  }
  return ok;
}

}  // namespace nestfacts
