// _CSerializedRecordStore: the serialized records of all files in order of
// use, the per-file queues of records to write, the parked records, and the
// store's database traffic. This file holds the class with its rows, the
// construction and the teardown; the operations are in the other files of
// this folder.
//
// Records are grouped by the (file, scope) their key describes; the three
// keyed dicts (in use, trimmed but still to be written, trimmed transient)
// are reached through `keyed`, the queue of each file is a plain dict.
#include "duderuro/nestfacts/store.h"
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyedcalls.h"
#include "duderuro/nestfacts/perfile.h"
#include "duderuro/nestfacts/store/shared.h"

namespace nestfacts::store {

namespace {

// Turns the operations written in the folder's other sources into one Python class. Each alias
// below ties a C++ function to a vtable slot, a Python name and its argument names, and StoreOps
// gathers them so that the vtable and the method table come from one list.
// MakeSerializedRecordStoreClass has to run first, then AddSerializedRecordStoreBody, and only
// then can an instance be made, because Init reads the kSignals attribute that the second one
// sets. Init builds the empty containers, Clear empties them again and cancels a pending idle
// call, and destruction goes through Clear.
SerializedRecordStoreVTable gVTable{};

// --- Construction and teardown ----------------------------------------------------------

int Init(Self* self, PyObject* info_cache, Py_ssize_t record_trim_count, Py_ssize_t all_scope_read_max) {
  auto* obj = reinterpret_cast<PyObject*>(self);
  // kSignals is looked up through the instance, so a subclass can supply its own list. The base
  // initialiser takes it as its single positional argument; if the lookup fails, args stays empty
  // and Init returns -1 with that error.
  Ref signals = Attr<"kSignals">(obj);
  Ref args = signals ? Ref::steal(PyTuple_Pack(1, signals.get())) : Ref();
  if (!args || gDestroyable.destroyable.type->tp_init(obj, args.get(), nullptr) < 0) return -1;
  self->fMaxForAllScopeRead = all_scope_read_max;
  self->fMaxRecordCount = record_trim_count;
  // None is accepted as the info cache; anything else has to be an instance of gInfoCacheType or
  // of a subclass. The test comes before the assignment, so a wrong argument never reaches
  // _fInfoCache.
  if (info_cache != Py_None && !PyObject_TypeCheck(info_cache, gInfoCacheType)) {
    kit::UnexpectedArgType(info_cache, "info_cache", "CInfoCache");
    return -1;
  }
  // Assign takes over the reference it is given. The argument is only borrowed from the caller,
  // hence the new reference here, while freshly made objects further down are handed over as they
  // are.
  kit::Assign(self->_fInfoCache, Py_NewRef(info_cache));
  PyObject* dict_type = reinterpret_cast<PyObject*>(gKeyedUsageDictType);
  Ref in_use = Ref::steal(PyObject_CallNoArgs(dict_type));
  if (!in_use) return -1;
  kit::Assign(self->_fRecordsByForScope, in_use.release());
  // Only the in-use dict gets a handler for its loc-removed signal; the two parked dicts made next
  // are left unconnected. The handler is built from the store itself, so it can reach the store
  // when the signal arrives.
  Ref handler = Ref::steal(NewCapturedOwner(gStoreLocRemovedType, obj));
  Ref name = Ref::steal(PyUnicode_FromString("loc-removed"));
  if (!handler || !name || !CallMethod<"connect">(self->_fRecordsByForScope, name.get(), handler.get())) return -1;
  // Each parked dict goes into its field as soon as it exists, so when the second cannot be made
  // the first already belongs to the store and needs no cleanup here.
  for (PyObject** slot : {&self->_fTrimmedToWriteRecordsForScope, &self->_fTrimmedTransientRecordsForScope}) {
    PyObject* d = PyObject_CallNoArgs(dict_type);
    if (!d) return -1;
    kit::Assign(*slot, d);
  }
  // Both containers are made before either is assigned. If the set fails, the queue dict is still
  // owned by this function and must be released; Py_XDECREF also covers the case where the dict
  // itself was null.
  PyObject* queue = PyDict_New();
  PyObject* locs = queue ? PySet_New(nullptr) : nullptr;
  if (!locs) {
    Py_XDECREF(queue);
    return -1;
  }
  kit::Assign(self->_fToWriteByLoc, queue);
  // The count belongs to the queues in _fToWriteByLoc and has to be reset whenever that dict
  // starts afresh, here and in Clear.
  self->_fToWriteRecordCount = 0;
  kit::Assign(self->_fMaybeDiscardLocs, locs);
  // None means that no idle call is pending; Clear tests for it before it tries to remove one.
  kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, Py_NewRef(Py_None));
  return 0;
}

// Empties the containers in place instead of replacing them, so the in-use dict keeps the
// loc-removed handler connected by Init. A failure returns null at once, with the containers
// before it already emptied.
PyObject* Clear(Self* self) {
  for (PyObject* d :
       {self->_fRecordsByForScope, self->_fTrimmedToWriteRecordsForScope, self->_fTrimmedTransientRecordsForScope}) {
    // None stands for a dict that was not made and is passed over. The type checks on the queue
    // dict and the set below give the same leniency.
    if (d != Py_None && !keyed::Clear(d)) return nullptr;
  }
  if (PyDict_Check(self->_fToWriteByLoc)) PyDict_Clear(self->_fToWriteByLoc);
  self->_fToWriteRecordCount = 0;
  if (PySet_Check(self->_fMaybeDiscardLocs) && PySet_Clear(self->_fMaybeDiscardLocs) < 0) return nullptr;
  if (self->_fScheduledIdleToMaybeDiscardLocs != Py_None) {
    // The tag is held in its own reference because the next line drops the field's. The field
    // becomes None before the import and the call, so the store no longer shows a pending call
    // even if either of them fails or runs other code.
    Ref tag = Ref::borrow(self->_fScheduledIdleToMaybeDiscardLocs);
    kit::Assign(self->_fScheduledIdleToMaybeDiscardLocs, Py_NewRef(Py_None));
    // The module is imported only when a tag is pending, so clearing an idle store does not load
    // it.
    Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
    if (!panelkit || !CallMethod<"idle_remove">(panelkit.get(), tag.get())) return nullptr;
  }
  Py_RETURN_NONE;
}

// Calls the slot in the object's own vtable, not the Clear function above, so a table with another
// Clear is respected.
PyObject* DestroyImpl(Self* self) { return VT(self)->Clear(self); }

// --- The operations ------------------------------------------------------------------------

using Slots = SerializedRecordStoreVTable;

using ClearOp = kit::Doc<kit::Op<"Clear", &Slots::Clear, Clear>, "Drops every record, queue and parked record.">;
using StoreOp =
    kit::Doc<kit::Op<"StoreSerializedRecord", &Slots::StoreSerializedRecord, StoreSerializedRecord, "record">,
             "Keeps a record in use (queued when it is to be written); the change code against the one "
             "it replaces.">;
// KeyFirst wraps the operations whose first argument is a key, and EntryFirst those that start
// with a per-file entry. This one is a struct because it sets a conversions type as well as its
// doc text.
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
// For the fields that hold Python objects. The three Py_ssize_t fields use kReadOnly alone, since
// they hold no reference; a new object field needs kVisited so that reference cycles through it
// can be found.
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

}  // namespace nestfacts::store

namespace nestfacts {

// The inherited slots are copied first and the store's own are filled in after them, before the
// type is made with the table. `_destroy_impl` is not in StoreOps, so it is added to the method
// list by hand.
bool MakeSerializedRecordStoreClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(store::gVTable, *gDestroyable.destroyable.vtable);
  store::StoreOps::Fill(store::gVTable);
  if (!store::Store::Make(
          m,
          {.name = "duderuro.nestfacts._CSerializedRecordStore",
           .flags = Py_TPFLAGS_BASETYPE,
           .methods = store::StoreOps::Methods({kit::Def<"_destroy_impl", store::DestroyImpl>::Method()}),
           .init = kit::Def<"__init__", store::Init, "info_cache", "record_trim_count", "all_scope_read_max">::Init(),
           .vtable = &store::gVTable,
           .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Set only once Make has succeeded. StoreOps refers to this variable by address, which is why it
  // could be declared before the type existed.
  gSerializedRecordStoreType = store::Store::type;
  return true;
}

// Needs gSerializedRecordStoreType, so it must follow MakeSerializedRecordStoreClass. The
// attribute takes its own reference to the list, and false means an exception is set.
bool AddSerializedRecordStoreBody(PyObject*) {
  kit::Ref signals = kit::Ref::steal(Py_BuildValue("[ss]", "loc-added", "loc-removed"));
  return signals && PyObject_SetAttrString(reinterpret_cast<PyObject*>(gSerializedRecordStoreType), "kSignals",
                                           signals.get()) == 0;
}

}  // namespace nestfacts
