// The info cache's database writes, scans-done texts and listings of the
// imports and classes of files (from memory for the files it holds, from
// the analysis database for the others).
#include "duderuro/nestfacts/crosscalls.h"
#include "duderuro/nestfacts/infocacheimpl/infocacheimpl.h"

namespace nestfacts {
namespace {

using namespace ic;

Ref Database(Self* self) { return Attr<"fFactVault">(self->_fAnaMgr); }

// The kind letter of info bytes (bytes checked by the caller).
char KindOf(PyObject* ibytes) { return namefacts::GetInfoBytesKind(PyBytes_AS_STRING(ibytes)); }
// The type test comes first because KindOf reads the raw buffer of a bytes object. Anything that
// is not bytes simply does not count as a class.
bool IsClassBytes(PyObject* ibytes) {
  return PyBytes_Check(ibytes) && KindOf(ibytes) == static_cast<char>(*gNamefacts.api.kClassKind);
}

// While a scheduler's idle slice runs: the files whose writes it holds back
// (a dict as an ordered set), whether every waiting file is to be written,
// and the info cache they are written through.
PyObject* gSliceLocs = nullptr;
// Set by HoldForSlice for a request without named files; EndSliceWrites then writes everything and
// ignores the collected locations.
bool gSliceAll = false;
// A counted reference, taken in BeginSliceWrites and given up in EndSliceWrites together with
// gSliceLocs.
PyObject* gSliceCache = nullptr;

// Whether the writes under way are to be done at once (FinalWrites).
bool gFinal = false;

}  // namespace

// The former value is kept so that scopes can nest: when an inner one ends inside an outer one,
// gFinal goes back to true, and only the outermost sets it to false.
FinalWrites::FinalWrites() : outer_(gFinal) { gFinal = true; }
FinalWrites::~FinalWrites() { gFinal = outer_; }

// Cancels the pending time-out, writes the chosen entries in one burst, and on failure queues a
// new time-out and still raises. During an open slice a request for named files is only noted and
// returns None.
PyObject* WriteToDatabaseImpl(Self* self, const ObjectOption* opt) {
  PyObject* loc_seq = kit::OptionalOr<0>(opt, static_cast<PyObject*>(Py_None));
  // Only named files are held back here. A request for all files goes through, which lets the
  // write time-out work during a slice; DoIdleImpl asks HoldForSlice itself before it makes such a
  // request.
  const int held = loc_seq != Py_None ? HoldForSlice(self, loc_seq) : 0;
  if (held) return held < 0 ? nullptr : Py_NewRef(Py_None);
  if (!Ready(self) || !Done(VT(self)->CancelWriteToDatabaseTimeout(self))) return nullptr;
  Ref entries;
  if (loc_seq == Py_None) {
    // The values are copied to a list, so the loop below does not depend on the dict staying
    // unchanged while entries are written.
    entries = Ref::steal(PyDict_Values(self->_fPerFileDict));
  } else {
    entries = Ref::steal(PyList_New(0));
    if (!entries || !kit::ForEach(loc_seq, [&](PyObject* loc) {
          // A location without an entry has nothing in memory to write and is skipped; only a
          // failed lookup ends the walk.
          PyObject* e = PyDict_GetItemWithError(self->_fPerFileDict, loc);
          if (!e) return !PyErr_Occurred();
          return PyList_Append(entries.get(), e) == 0;
        }))
      return nullptr;
  }
  if (!entries) return nullptr;
  // The files of one call are committed together when the database can.
  bool opened = false;
  // opened tells whether this call began the burst and so has to close it. While a FinalWrites
  // object lives, the second argument of OpenWriteBurst is false.
  bool parts_left = false;
  if (!OpenWriteBurst(opened, !gFinal)) return nullptr;
  bool ok = true;
  // The first failure ends the loop. A burst opened by this call is closed even then, and a
  // failure to close counts as a failed write.
  for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(entries.get()); ++i) {
    ok = Done(VT(self)->WritePerFileToDatabase(self, PyList_GET_ITEM(entries.get(), i)));
  }
  if (opened && !CloseWriteBurst(&parts_left)) ok = false;
  if (!ok) {
    // The records stay queued: the failure is logged (once per cause), the
    // write time-out cancelled above is started again to write them, and
    // the caller hears of the failure.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    // The exception is taken off the thread so that logging and scheduling run without a pending
    // error, then put back for the caller. An error from either of them replaces it. Exceptions
    // outside Exception have already left unlogged.
    PyObject* exc = PyErr_GetRaisedException();
    if (!LogWriteFailure(self, exc) || !Done(VT(self)->ScheduleWriteToDatabaseTimeout(self))) {
      Py_DECREF(exc);
      return nullptr;
    }
    PyErr_SetRaisedException(exc);
    return nullptr;
  }
  const Py_ssize_t waiting = StoreVT(self)->GetToWriteCount(Store(self), Py_None);
  if (waiting < 0) return nullptr;
  // Forgotten only when no file has records waiting. Writing one file successfully while another's
  // records stay queued leaves the cache counted as failing.
  if (waiting == 0) ForgetWriteFailure(self);
  // A long value written in part: the write time-out writes on.
  if (parts_left && !Done(VT(self)->ScheduleWriteToDatabaseTimeout(self))) return nullptr;
  Py_RETURN_NONE;
}

// The info cache of a slice's burst: the system's own class (a subclass
// included), null (no error) for any other.
Self* SliceCache(PyObject* info_cache) {
  return PyObject_TypeCheck(info_cache, gInfoCacheImplType) ? reinterpret_cast<Self*>(info_cache) : nullptr;
}

PyObject* WritePerFileToDatabaseImpl(Self* self, PyObject* per_file) {
  PerFileEntryObject* entry = AsEntry(per_file);
  if (!entry || !Ready(self)) return nullptr;
  // Without a valid on-disk time the entry is passed over and counts as a success, so the loop in
  // WriteToDatabaseImpl goes on to the next file.
  if (!ValidOnDiskMtime(entry->disk_mtime, false)) Py_RETURN_NONE;
  return StoreVT(self)->WriteOneFileToDatabase(Store(self), per_file);
}

// Answers from memory where the entry has the very modification time asked about and puts the
// other files to the database in one call. With an entry at 10.0, a question for 10.0 gets its
// fScansDone, while one for 12.0 goes to the database.
PyObject* GetScansDoneForMultipleFilesImpl(Self* self, PyObject* loc_mtime_dict) {
  if (!kit::ExpectType(loc_mtime_dict, &PyDict_Type, "dict") || !Ready(self)) return nullptr;
  Ref result = Ref::steal(PyDict_New());
  Ref ask = result ? Ref::steal(PyDict_New()) : Ref();
  Ref items = ask ? Ref::steal(PyDict_Items(loc_mtime_dict)) : Ref();
  if (!items) return nullptr;
  // Walks a copied list of items, as comparing the times can run Python code.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* loc = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* mtime = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    PyObject* e = PyDict_GetItemWithError(self->_fPerFileDict, loc);
    if (!e && PyErr_Occurred()) return nullptr;
    int same = 0;
    if (e) {
      PerFileEntryObject* entry = AsEntry(e);
      Ref own = entry ? Ref::steal(PyFloat_FromDouble(entry->disk_mtime)) : Ref();
      // Compared as Python objects, so an integer 10 matches 10.0. For a file without an entry the
      // flag stays 0 and the database is asked.
      same = own ? PyObject_RichCompareBool(own.get(), mtime, Py_EQ) : -1;
      if (same < 0 || (same && PyDict_SetItem(result.get(), loc, entry->fScansDone) < 0)) return nullptr;
    }
    if (!same && PyDict_SetItem(ask.get(), loc, mtime) < 0) return nullptr;
  }
  if (PyDict_GET_SIZE(ask.get()) == 0) return result.release();
  Ref db = Database(self);
  Ref answer = db ? CallMethod<"GetScansDone">(db.get(), ask.get()) : Ref();
  if (!answer || !kit::ExpectType(answer.get(), &PyDict_Type, "dict") || PyDict_Update(result.get(), answer.get()) < 0)
    return nullptr;
  return result.release();
}

// Reads the comma-separated text as a set, adds or removes one name, and writes it back sorted:
// "a,c" with b done becomes "a,b,c". An entry is made if the file has none.
PyObject* ChangeScansDoneImpl(Self* self, PyObject* loc, PyObject* scan_name, bool done, PyObject* mtime) {
  Ref entry_ref = GetPerFile(self, loc, true);
  PerFileEntryObject* entry = entry_ref ? AsEntry(entry_ref.get()) : nullptr;
  if (!entry) return nullptr;
  if (mtime != Py_None) {
    Ref own = Ref::steal(PyFloat_FromDouble(entry->disk_mtime));
    // A result that belongs to another modification time is dropped without an error, so a scan of
    // an older state of the file does not mark the present one. None skips this test.
    const int same = own ? PyObject_RichCompareBool(mtime, own.get(), Py_EQ) : -1;
    if (same <= 0) return same < 0 ? nullptr : Py_NewRef(Py_None);
  }
  Ref text = Ref::borrow(entry->fScansDone);
  Ref names = Ref::steal(PySet_New(nullptr));
  if (!names) return nullptr;
  // Splitting an empty text would give one empty name, which would then be joined back in as a
  // stray comma.
  if (PyObject_Size(text.get()) > 0) {
    Ref parts = Ref::steal(PyUnicode_Split(text.get(), kit::Interned<",">(), -1));
    if (!parts || !SetUpdate(names.get(), parts.get())) return nullptr;
  }
  const int has = PySet_Contains(names.get(), scan_name);
  if (has < 0) return nullptr;
  // The name is already in the wanted state, so SetScansDone is not called and nothing becomes due
  // for writing.
  if (static_cast<bool>(has) == done) Py_RETURN_NONE;
  if ((done ? PySet_Add(names.get(), scan_name) : PySet_Discard(names.get(), scan_name)) < 0) return nullptr;
  Ref sorted = Ref::steal(PySequence_List(names.get()));
  if (!sorted || PyList_Sort(sorted.get()) < 0) return nullptr;
  Ref joined = Ref::steal(PyUnicode_Join(kit::Interned<",">(), sorted.get()));
  if (!joined || !Done(entry->vtab->SetScansDone(entry, joined.get()))) return nullptr;
  // Read from the module at each call, so a change of the setting takes effect at once. When it is
  // on, a non-empty text is written straight away for this file alone.
  Ref verify = Attr<"kVerifyScopesWritten">(gModule);
  const int on = verify ? PyObject_IsTrue(verify.get()) : -1;
  if (on < 0) return nullptr;
  if (on && PyObject_Size(entry->fScansDone) > 0) {
    Ref locs = Ref::steal(PyList_New(1));
    if (!locs) return nullptr;
    // PyList_SET_ITEM takes over a reference, hence the new one.
    PyList_SET_ITEM(locs.get(), 0, Py_NewRef(loc));
    const ObjectOption opt{1, {locs.get()}};
    return VT(self)->WriteToDatabase(self, &opt);
  }
  Py_RETURN_NONE;
}

namespace {

// --- Listings ----------------------------------------------------------------------------------

// Extends `result` by the database's answer for `locs` (a list), each item
// given to `keep` first.
template <kit::FixedString Name, class Keep>
bool AskDatabase(Self* self, PyObject* result, PyObject* locs, Keep keep) {
  Ref db = Database(self);
  Ref primary = db ? PrimaryScanName(self) : Ref();
  Ref answer = primary ? CallMethod<Name>(db.get(), locs, primary.get()) : Ref();
  if (!answer) return false;
  // A None answer is reported as not iterable; an empty answer is fine and adds nothing.
  if (answer.get() == Py_None) return kit::NotIterable(Py_None);
  return kit::ForEach(answer.get(), [&](PyObject* item) {
    // The callback answers like a Python truth test: negative stops with an error, 0 drops the
    // item, and a positive value appends it.
    const int k = keep(item);
    return k >= 0 && (!k || PyList_Append(result, item) == 0);
  });
}

}  // namespace

// Collects (location, scope, imports) triples for the scopes known to the serialized store or the
// cross-file data. For each scope the serialized record is tried first, as its import bytes are
// ready to use.
PyObject* GetAllInMemoryImportsImpl(Self* self, PyObject* per_file) {
  PerFileEntryObject* entry = AsEntry(per_file);
  if (!entry || !Ready(self)) return nullptr;
  Ref loc = Ref::borrow(entry->loc);
  Ref names = Ref::steal(StoreVT(self)->GetScopesForLoc(Store(self), loc.get(), true));
  Ref more = names ? Ref::steal(CrossVT(self)->GetScopesWithExistingInfo(Cross(self), loc.get(), nullptr)) : Ref();
  // A union, so a scope known to both sources is looked at once.
  Ref all = more ? Ref::steal(PySet_New(names.get())) : Ref();
  Ref primary = all && SetUpdate(all.get(), more.get()) ? PrimaryScanName(self) : Ref();
  Ref result = primary ? Ref::steal(PyList_New(0)) : Ref();
  if (!result || !kit::ForEach(all.get(), [&](PyObject* scope) {
        Ref key = Ref::steal(NestFactsKey(loc.get(), scope, primary.get(), loc.get(), scope));
        Ref record =
            key ? Ref::steal(StoreVT(self)->LookupSerializedRecord(Store(self), key.get(), false, true)) : Ref();
        if (!record) return false;
        Ref imports;
        if (record.get() != Py_None) {
          if (!kit::ExpectType(record.get(), gSerializedRecordType, "_CSerializedRecord")) return false;
          imports = Ref::borrow(reinterpret_cast<SerializedRecordObject*>(record.get())->import_ibytes);
        } else {
          // No serialized record, so the live record is sought, without making one. If there is
          // none the scope is skipped; otherwise the serializer extracts its classes and imports,
          // and the second item is used.
          Ref info = cross::LookupExistingSourceInfo(self->_fCrossFileData, key.get());
          if (!info) return false;
          if (info.get() == Py_None) return true;
          auto* ser = reinterpret_cast<NestFactsSerializerObject*>(self->fInfoSerializer);
          if (!kit::ExpectType(self->fInfoSerializer, gSerializerType, "CNestFactsSerializer")) return false;
          Ref pair = Ref::steal(ser->vtab->ExtractClassesAndImports(ser, info.get()));
          imports = pair ? Ref::steal(PySequence_GetItem(pair.get(), 1)) : Ref();
          if (!imports) return false;
        }
        const Py_ssize_t n = PyObject_Size(imports.get());
        if (n <= 0) return n == 0 || imports.get() == Py_None;
        Ref t = Triple(loc.get(), scope, imports.get());
        return t && PyList_Append(result.get(), t.get()) == 0;
      }))
    return nullptr;
  return result.release();
}

// A file with an entry is answered from memory alone, and the files without one go to the database
// in a single call. Results from memory come first in the list.
PyObject* GetAllImportsImpl(Self* self, PyObject* loc_seq) {
  if (!Ready(self)) return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  Ref ask = result ? Ref::steal(PyList_New(0)) : Ref();
  if (!ask || !kit::ForEach(loc_seq, [&](PyObject* loc) {
        Ref entry = GetPerFile(self, loc, false);
        if (!entry) return false;
        if (entry.get() == Py_None) return PyList_Append(ask.get(), loc) == 0;
        Ref part = Ref::steal(VT(self)->GetAllInMemoryImports_(self, entry.get()));
        return part && Ref::steal(PyObject_CallMethod(result.get(), "extend", "O", part.get()));
      }))
    return nullptr;
  if (PyList_GET_SIZE(ask.get()) == 0) return result.release();
  if (!AskDatabase<"GetAllImports">(self, result.get(), ask.get(), [](PyObject*) { return 1; })) return nullptr;
  return result.release();
}

namespace {

// The class parts of the info bytes of `leaf` in the parent scope's record.
bool ClassesFromParent(Self* self, PyObject* loc, PyObject* scope, PyObject* result) {
  // Used when a scope has no record of its own: the class may still be described by what its
  // parent says about the name. A missing parent record or an unknown name adds nothing and is no
  // error.
  Ref split = Ref::steal(gNamefacts.api.ParentAndLeafScopeNames(scope));
  Ref parent, leaf;
  if (!split || !kit::Unpack(split.get(), kit::Unpacking::Runtime, parent, leaf)) return false;
  Ref info = Ref::steal(VT(self)->GetNestFacts(self, loc, parent.get(), nullptr));
  if (!info) return false;
  if (info.get() == Py_None) return true;
  if (!kit::ExpectType(info.get(), gNestFactsType, "CNestFacts")) return false;
  // The parent's record is asked for the plain name, so the indices that tell apart scopes of one
  // name are removed first.
  Ref name = Ref::steal(gNamefacts.api.RemoveAllScopeIndicies(leaf.get(), nullptr));
  Ref ibytes = name ? Ref::steal(GetInfoBytes(AsNestFacts(info.get()), name.get())) : Ref();
  if (!ibytes) return false;
  if (ibytes.get() == Py_None) return true;
  // Info bytes can hold several alternatives separated by ";", and the split leaves nested ones
  // whole. Of three parts with one class among them, one pair is added.
  Ref parts = Ref::steal(gNamefacts.api.NonNestedSplit(ibytes.get(), kit::Interned<";">(), nullptr));
  return parts && kit::ForEach(parts.get(), [&](PyObject* part) {
           if (!IsClassBytes(part)) return true;
           Ref p = Pair(loc, part);
           return p && PyList_Append(result, p.get()) == 0;
         });
}

}  // namespace

// Gives a (location, class bytes) pair for each class among the scopes in memory. The empty scope
// name and instance scopes are left out.
PyObject* GetAllInMemoryClassesImpl(Self* self, PyObject* per_file) {
  PerFileEntryObject* entry = AsEntry(per_file);
  if (!entry) return nullptr;
  Ref loc = Ref::borrow(entry->loc);
  Ref names = Ref::steal(entry->vtab->GetScopeNamesInMemory(entry));
  Ref result = names ? Ref::steal(PyList_New(0)) : Ref();
  if (!result || !kit::ForEach(names.get(), [&](PyObject* scope) {
        const Py_ssize_t len = PyObject_Size(scope);
        if (len <= 0) return len == 0;
        const int inst = gNamefacts.api.IsInstanceScope(scope);
        if (inst != 0) return inst > 0;
        // One option is given, the false one; the count of 1 leaves the second at its default. A
        // None result sends the scope to ClassesFromParent.
        const GetNestFactsOptions opt{1, {false, Py_None}};
        Ref info = Ref::steal(VT(self)->GetNestFacts(self, loc.get(), scope, &opt));
        if (!info) return false;
        if (info.get() == Py_None) return ClassesFromParent(self, loc.get(), scope, result.get());
        if (!kit::ExpectType(info.get(), gNestFactsType, "CNestFacts")) return false;
        PyObject* ibytes = AsNestFacts(info.get())->scope_ibytes;
        // Scopes of another kind, such as functions, have records too and are passed over here.
        if (!IsClassBytes(ibytes)) return true;
        Ref p = Pair(loc.get(), ibytes);
        return p && PyList_Append(result.get(), p.get()) == 0;
      }))
    return nullptr;
  return result.release();
}

namespace {

// Sort key of a class pair: the location's URL, then the info bytes.
PyObject* ClassPairKey(PyObject*, PyObject* pair) {
  PyObject *loc = nullptr, *ibytes = nullptr;
  if (!kit::UnpackTuple(pair, loc, ibytes)) return nullptr;
  // A location without a readable fUrl is sorted by its str() instead, so mixed kinds of location
  // still compare as texts.
  Ref url = Attr<"fUrl">(loc);
  if (!url) {
    PyErr_Clear();
    url = Ref::steal(PyObject_Str(loc));
  }
  return url ? PyTuple_Pack(2, url.get(), ibytes) : nullptr;
}
// Has static lifetime because the function object made by PyCFunction_New keeps a pointer to it.
PyMethodDef kClassPairKeyDef = {"_ClassPairKey", ClassPairKey, METH_O, nullptr};

}  // namespace

// Unlike GetAllImportsImpl, a file with an entry can be answered twice, from memory and from the
// database, when some of its scopes are not in memory.
PyObject* GetAllClassesImpl(Self* self, PyObject* loc_seq) {
  if (!Ready(self)) return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  Ref ask = result ? Ref::steal(PyList_New(0)) : Ref();
  // Set once a file is put to both sources, as the same class can then arrive twice and the result
  // has to be made distinct.
  bool both = false;
  if (!ask || !kit::ForEach(loc_seq, [&](PyObject* loc) {
        Ref entry_ref = GetPerFile(self, loc, false);
        if (!entry_ref) return false;
        if (entry_ref.get() == Py_None) return PyList_Append(ask.get(), loc) == 0;
        PerFileEntryObject* entry = AsEntry(entry_ref.get());
        Ref part = entry ? Ref::steal(VT(self)->GetAllInMemoryClasses_(self, entry_ref.get())) : Ref();
        if (!part || !Ref::steal(PyObject_CallMethod(result.get(), "extend", "O", part.get()))) return false;
        Ref missing = Ref::steal(entry->vtab->GetScopeNamesNotInMemory(entry));
        const Py_ssize_t n = missing ? PyObject_Size(missing.get()) : -1;
        // No missing scopes means that memory has the whole answer for this file, so the database
        // is not asked about it.
        if (n <= 0) return n == 0;
        both = true;
        return PyList_Append(ask.get(), loc) == 0;
      }))
    return nullptr;
  if (PyList_GET_SIZE(ask.get()) == 0) return result.release();
  // Drops items that are not pairs and pairs whose bytes are not of the class kind.
  if (!AskDatabase<"GetAllClasses">(self, result.get(), ask.get(), [](PyObject* item) {
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return 0;
        return IsClassBytes(PyTuple_GET_ITEM(item, 1)) ? 1 : 0;
      }))
    return nullptr;
  // No file went to both sources, so the list is returned as gathered, memory first, neither
  // sorted nor freed of duplicates.
  if (!both) return result.release();
  // Distinct pairs sorted by (URL, bytes): locations need no order of their own.
  Ref distinct = Ref::steal(PySet_New(result.get()));
  Ref sorted = distinct ? Ref::steal(PySequence_List(distinct.get())) : Ref();
  Ref key_fn = sorted ? Ref::steal(PyCFunction_New(&kClassPairKeyDef, nullptr)) : Ref();
  Ref kwargs = key_fn ? Ref::steal(Py_BuildValue("{sO}", "key", key_fn.get())) : Ref();
  Ref sort = kwargs ? Attr<"sort">(sorted.get()) : Ref();
  Ref no_args = sort ? Ref::steal(PyTuple_New(0)) : Ref();
  if (!no_args || !Ref::steal(PyObject_Call(sort.get(), no_args.get(), kwargs.get()))) return nullptr;
  return sorted.release();
}

// Returns 1 when the open slice has taken the request, 0 when the caller has to write itself, and
// -1 on error. A cache other than the slice's own is not held back.
int HoldForSlice(Self* self, PyObject* loc_seq) {
  if (!gSliceLocs || reinterpret_cast<PyObject*>(self) != gSliceCache) return 0;
  if (!Ready(self)) return -1;
  if (loc_seq == Py_None) {
    gSliceAll = true;
    return 1;
  }
  // Dict keys keep their first place and do not repeat: requests for [A, B] and then [A] leave A,
  // B.
  return kit::ForEach(loc_seq, [](PyObject* loc) { return PyDict_SetItem(gSliceLocs, loc, Py_None) == 0; }) ? 1 : -1;
}

// Returns 1 when a slice was opened, 0 when none was, either because the cache is of another class
// or because a slice is already open, and -1 on error. Slices do not nest.
int BeginSliceWrites(PyObject* info_cache) {
  if (!SliceCache(info_cache) || gSliceLocs) return 0;
  if (!GrowScopeNamesAhead()) return -1;
  gSliceLocs = PyDict_New();
  if (!gSliceLocs) return -1;
  gSliceCache = Py_NewRef(info_cache);
  return 1;
}

// Writes in one call what the slice held back. Ordinary write failures are absorbed, while an
// exception pending on entry is put back and makes the result -1.
int EndSliceWrites(PyObject*) {
  Ref locs = Ref::steal(gSliceLocs);
  Ref cache = Ref::steal(gSliceCache);
  const bool all = gSliceAll;
  // Closed before the write below: with the slice still open, WriteToDatabaseImpl would hold the
  // request back again and nothing would be written.
  gSliceLocs = gSliceCache = nullptr;
  gSliceAll = false;
  // The slice's own exception stays the one reported.
  PyObject* pending = PyErr_GetRaisedException();
  bool ok = true;
  // Without an open slice both references are null, and a slice that noted no request writes
  // nothing.
  if (locs && cache && (all || PyDict_GET_SIZE(locs.get()) > 0)) {
    Ref list = all ? Ref::borrow(Py_None) : Ref::steal(PyDict_Keys(locs.get()));
    // A failed write leaves the records queued: WriteToDatabase logged it
    // and started its time-out again, and the scans go on.
    ok = list && (CallMethod<"WriteToDatabase">(cache.get(), list.get()) || PyErr_ExceptionMatches(PyExc_Exception));
    if (ok) {
      // Removes the error of the failed write just absorbed, so the calls that follow start
      // without one.
      PyErr_Clear();
      Self* self = SliceCache(cache.get());
      // The write cancelled the time-out that writes what failed before.
      const bool failing = self && Ready(self) && WriteIsFailing(self);
      PyErr_Clear();
      // Asked for only while the cache still counts as failing; a time-out that is already pending
      // is left alone.
      ok = !failing || Done(VT(self)->ScheduleWriteToDatabaseTimeout(self));
    }
  }
  if (pending) {
    // An error from the write or the scheduling gives way to the slice's own exception.
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    return -1;
  }
  return ok ? 0 : -1;
}

}  // namespace nestfacts
