// The info cache forgetting and its background work: Clear, ClearFiles,
// Trim and the discarding of a file's records; the idle pass, the database
// write time-out and outside changes of the database.
#include "duderuro/nestfacts/infocacheimpl/infocacheimpl.h"

#include <string>
#include <unordered_map>

namespace nestfacts {
namespace {

using namespace ic;

// DoIdleImpl writes at once only above this count: 51 waiting records are written in the idle
// pass, 50 are left to the write time-out.
constexpr Py_ssize_t kWriteAtOnceCount = 50;
constexpr long kWriteDelayMs = 500;

PyObject* Me(Self* self) { return reinterpret_cast<PyObject*>(self); }

// A change dict mapping each location of `locs` to a new {"*"}.
Ref AllScopesDict(PyObject* locs) {
  // Each location gets a set of its own, whereas ClearImpl puts one shared set under all its keys.
  // On failure the result is an empty Ref with the Python error set.
  Ref changed = Ref::steal(PyDict_New());
  if (!changed || !kit::ForEach(locs, [&](PyObject* loc) {
        Ref all = SetOf(Wildcard());
        return all && PyDict_SetItem(changed.get(), loc, all.get()) == 0;
      }))
    return {};
  return changed;
}

// --- Clearing ----------------------------------------------------------------------------------

}  // namespace

// Tells the listeners first and drops the records after, in the order per-file entries, merged
// records, cross-file data, serialized store. An error stops the sequence where it stands, so what
// was dropped before it stays dropped.
PyObject* ClearImpl(Self* self) {
  if (!Ready(self) || !Log(self, "CInfoCache.Clear() called")) return nullptr;
  Ref all = SetOf(Wildcard());
  Ref changed = all ? Ref::steal(PyDict_New()) : Ref();
  // The keys are copied into a list and the change dict is filled from that copy. With no files
  // held the dict is empty, and the signal is still emitted.
  Ref locs = changed ? Ref::steal(PyDict_Keys(self->_fPerFileDict)) : Ref();
  if (!locs) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(locs.get()); ++i) {
    if (PyDict_SetItem(changed.get(), PyList_GET_ITEM(locs.get(), i), all.get()) < 0) return nullptr;
  }
  // Emitted while the per-file entries and the caches are still in place. If it fails, Clear
  // returns with nothing forgotten.
  if (!Done(VT(self)->EmitScopesModified(self, changed.get(), Py_None))) return nullptr;
  Ref fresh = Ref::steal(PyDict_New());
  if (!fresh) return nullptr;
  // The field gets a new dict and the old one is not emptied, so a holder of the old dict still
  // sees its entries.
  kit::Assign(self->_fPerFileDict, fresh.release());
  // The reference keeps the merged cache alive through the Python call even if the field is given
  // another object meanwhile.
  Ref keep = Ref::borrow(self->_fMergedInfoCache);
  if (!CallMethod<"Clear">(keep.get())) return nullptr;
  if (!Ref::steal(CrossVT(self)->Clear(Cross(self))) || !Ref::steal(StoreVT(self)->Clear(Store(self)))) return nullptr;
  Py_RETURN_NONE;
}

// Works in passes: signal the files that have an entry, collect the entries, discard each one's
// records, then correct the modification times. With clear_db the discarding also writes the
// emptied state of each file to the database.
PyObject* ClearFilesImpl(Self* self, PyObject* loc_seq, bool clear_db) {
  if (!Ready(self)) return nullptr;
  // The set drops duplicates and can be walked twice, which a one-shot iterator given as loc_seq
  // could not.
  Ref locs = Ref::steal(PySet_New(loc_seq));
  Ref flag = locs ? Ref::borrow(clear_db ? Py_True : Py_False) : Ref();
  if (!flag || !Log(self, "CInfoCache.ClearFiles called (clear_db=%r): %r", flag.get(), locs.get())) return nullptr;
  // Looks up without making entries: a file that has none gives None and is left out of the
  // signal, since no records of it are held in an entry here.
  Ref known = Ref::steal(PyList_New(0));
  if (!known || !kit::ForEach(locs.get(), [&](PyObject* loc) {
        Ref entry = GetPerFile(self, loc, false);
        return entry && (entry.get() == Py_None || PyList_Append(known.get(), loc) == 0);
      }))
    return nullptr;
  Ref changed = AllScopesDict(known.get());
  if (!changed || !Done(VT(self)->EmitScopesModified(self, changed.get(), Py_None))) return nullptr;
  Ref entries = Ref::steal(PyList_New(0));
  // A list and not a set, because DiscardNestFactsImpl reads the single name by index to recognise
  // the wildcard.
  Ref all = entries ? Ref::steal(Py_BuildValue("[s]", "*")) : Ref();
  if (!all || !kit::ForEach(locs.get(), [&](PyObject* loc) {
        // Looked up again after the signal, so the entries are those present once its handlers
        // have run. With clear_db an entry is also made for a file that had none, so that its
        // database rows are cleared too; without it such a file is skipped.
        Ref entry = GetPerFile(self, loc, clear_db);
        return entry && (entry.get() == Py_None || PyList_Append(entries.get(), entry.get()) == 0);
      }))
    return nullptr;
  Ref empty = Ref::steal(PyUnicode_FromString(""));
  if (!empty) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PyObject* e = PyList_GET_ITEM(entries.get(), i);
    PerFileEntryObject* entry = AsEntry(e);
    if (!entry) return nullptr;
    if (clear_db) {
      // Marked before its records go, so the entry stays registered until the
      // database has really forgotten the file, and nothing reads its rows back.
      entry->clear_db = true;
      kit::Assign(entry->all_db_scope_names, Py_NewRef(gEmptyFrozenset));
      // The order matters: the records and the scans-done text are emptied first, and the write
      // that follows takes that emptied state to the database. With clear_db set,
      // DiscardNestFactsImpl does not consider removing the entry.
      if (!Done(VT(self)->DiscardNestFacts_(self, e, all.get(), true, true)) ||
          !Done(entry->vtab->SetScansDone(entry, empty.get())) || !Done(VT(self)->WritePerFileToDatabase(self, e)))
        return nullptr;
    } else if (!Done(VT(self)->DiscardNestFacts_(self, e, all.get(), false, true))) {
      return nullptr;
    }
  }
  // An entry marked as modified in memory relies on an open buffer. Where the cache manager
  // reports none, the time becomes the one for a missing file, and a later discard with
  // remove_if_empty then drops the entry whatever scans-done text is unwritten.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PerFileEntryObject* entry = AsEntry(PyList_GET_ITEM(entries.get(), i));
    if (entry->disk_mtime != kFileModifiedInMemoryMtime) continue;
    Ref buffer = CallMethod<"DoesCacheBufferExist">(self->fCacheMgr, entry->loc, Py_True);
    const int exists = buffer ? PyObject_IsTrue(buffer.get()) : -1;
    if (exists < 0) return nullptr;
    if (!exists) entry->disk_mtime = kFileDoesNotExistMtime;
  }
  Py_RETURN_NONE;
}

PyObject* TrimImpl(Self* self) {
  if (!Ready(self)) return nullptr;
  ScopeDependantCacheObject* merged = Merged(self);
  // merged is a bare pointer read from the field; this reference keeps the object alive while its
  // Trim runs.
  Ref keep = Ref::borrow(self->_fMergedInfoCache);
  if (!Done(merged->vtab->Trim(merged, 0)) || !Done(StoreVT(self)->Trim(Store(self), -1)) ||
      !Done(CrossVT(self)->Trim(Cross(self), -1)))
    return nullptr;
  Py_RETURN_NONE;
}

PyObject* PrintCacheUseImpl(Self* self, PyObject* output) {
  // sys.stdout is looked up at each call, so a stream put in its place by the program is the one
  // written to. With 12 merged records the line ends in "size: 12".
  Ref out = output == Py_None ? kit::ImportAttr<"sys", "stdout">() : Ref::borrow(output);
  if (!out || !Ready(self)) return nullptr;
  const Py_ssize_t n = PyObject_Size(Merged(self)->_fCache);
  Ref text = n >= 0 ? Ref::steal(PyUnicode_FromFormat(" _fMergedInfoCache size: %zd\n", n)) : Ref();
  if (!text || !CallMethod<"write">(out.get(), text.get())) return nullptr;
  Py_RETURN_NONE;
}

namespace {

// Whether __DiscardNestFacts removes the whole per-file entry; -1 on error.
int ShouldRemove(Self* self, PerFileEntryObject* entry, PyObject* names, bool all_scopes) {
  // The tests run from the cheapest to the dearest and the first that decides wins. A missing file
  // comes first: its unwritten scans-done text is given up by clearing the flag, and the entry
  // goes.
  if (entry->disk_mtime == kFileDoesNotExistMtime) {
    entry->fScansDoneNeedsToBeWritten = false;
    return 1;
  }
  // The entry holds the scans-done text still to be written, so it stays until that is done, even
  // when all scopes are discarded.
  if (entry->fScansDoneNeedsToBeWritten) return 0;
  if (all_scopes) return 1;
  Ref in_memory = Ref::steal(entry->vtab->GetScopeNamesInMemory(entry));
  const Py_ssize_t held = in_memory ? PyObject_Size(in_memory.get()) : -1;
  const Py_ssize_t given = held >= 0 ? PyObject_Size(names) : -1;
  if (given < 0) return -1;
  // Only a shortcut: two names cannot cover three scopes. Enough names prove nothing, as ["a",
  // "a"] against the scopes a and b passes here and fails in the walk below.
  if (given < held) return 0;
  // Past a scope the names leave in memory the rest are skipped; the walk
  // gives false only with an error set.
  bool covered = true;
  if (!kit::ForEach(in_memory.get(), [&](PyObject* name) {
        if (!covered) return true;
        const int in = PySequence_Contains(names, name);
        covered = in > 0;
        return in >= 0;
      }))
    return -1;
  if (!covered) return 0;
  // Even with every scope covered, the entry stays while the store has records of this file queued
  // for writing.
  const Py_ssize_t waiting = StoreVT(self)->GetToWriteCount(Store(self), entry->loc);
  return waiting < 0 ? -1 : waiting == 0;
}

}  // namespace

// Takes one of two ways: forget everything in the entry, and perhaps the entry itself, or discard
// just the named scopes together with their instance scopes. The caller's names are left
// unchanged.
PyObject* DiscardNestFactsImpl(Self* self, PyObject* per_file, PyObject* names, bool scopes_changed,
                               bool remove_if_empty) {
  PerFileEntryObject* entry = AsEntry(per_file);
  if (!entry || !Ready(self)) return nullptr;
  // The per-file dict may hold the last other reference. Without this one, deleting the entry
  // below could free it while its location is still needed for RemoveLocToWatch.
  Ref keep = Ref::borrow(per_file);
  const Py_ssize_t count = PyObject_Size(names);
  if (count < 0) return nullptr;
  bool all_scopes = false;
  // The wildcard counts only when it stands alone: ["*"] means all scopes, while ["*", "a"] is
  // handled as two ordinary names. No names at all is a valid request too.
  if (count == 1) {
    Ref first = Ref::steal(PySequence_GetItem(names, 0));
    const int eq = first ? PyObject_RichCompareBool(first.get(), Wildcard(), Py_EQ) : -1;
    if (eq < 0) return nullptr;
    all_scopes = eq;
  }
  int remove = 0;
  // Decided on the names as given, before instance scopes are added, and before ClearAllInfo
  // changes what the entry holds. An entry marked clear_db is kept.
  if (remove_if_empty && !entry->clear_db && (remove = ShouldRemove(self, entry, names, all_scopes)) < 0)
    return nullptr;
  Ref list;
  if (!all_scopes) {
    // A new list, since AddInstanceScopesToDiscard extends its argument in place and would
    // otherwise change the caller's sequence.
    list = Ref::steal(PySequence_List(names));
    if (!list || !Done(VT(self)->AddInstanceScopesToDiscard(self, list.get()))) return nullptr;
  }
  if (all_scopes || remove) {
    if (!Done(entry->vtab->ClearAllInfo(entry))) return nullptr;
    if (remove) {
      // The entry may have left the dict already. The watch on the location is then not removed a
      // second time.
      const int registered = PyDict_Contains(self->_fPerFileDict, entry->loc);
      if (registered < 0) return nullptr;
      if (registered && (PyDict_DelItem(self->_fPerFileDict, entry->loc) < 0 ||
                         !CallMethod<"RemoveLocToWatch">(self->fSavableMgr, entry->loc)))
        return nullptr;
    }
    Py_RETURN_NONE;
  }
  return entry->vtab->DiscardInfoForScannedScopes(entry, list.get(), scopes_changed);
}

// Extends the given list in place. For a scope B inside a scope A, the instance names of both B
// and A are added, so that discarding a part of a class also discards the instance records it
// feeds. Top-level module scopes add nothing.
PyObject* AddInstanceScopesToDiscardImpl(Self*, PyObject* scope_name_list) {
  if (!kit::ExpectType(scope_name_list, &PyList_Type, "list")) return nullptr;
  // A set, so two scopes with the same parent add its instance name once. It is not compared with
  // the list, so a name already there can appear twice.
  Ref inst = Ref::steal(PySet_New(nullptr));
  Ref snapshot = inst ? Ref::steal(PySequence_List(scope_name_list)) : Ref();
  if (!snapshot) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
    PyObject* name = PyList_GET_ITEM(snapshot.get(), i);
    const int top = namefacts::IsTopLevelModuleScope(name);
    if (top < 0) return nullptr;
    if (top) continue;
    Ref own = Ref::steal(gNamefacts.api.GetInstanceNameForClass(name));
    Ref parent = own && PySet_Add(inst.get(), own.get()) == 0
                     ? Ref::steal(gNamefacts.api.ParentScopeName(name, nullptr))
                     : Ref();
    if (!parent) return nullptr;
    if (parent.get() == Py_None || PyObject_Size(parent.get()) == 0) continue;
    Ref parent_inst = Ref::steal(gNamefacts.api.GetInstanceNameForClass(parent.get()));
    if (!parent_inst || PySet_Add(inst.get(), parent_inst.get()) < 0) return nullptr;
  }
  if (PySet_GET_SIZE(inst.get()) > 0 && !Ref::steal(PyObject_CallMethod(scope_name_list, "extend", "O", inst.get())))
    return nullptr;
  Py_RETURN_NONE;
}

namespace {

// --- Idle work and the write time-out ----------------------------------------------------------

// The cause of the failure last logged for each cache whose writes are
// failing, so a failure is logged once per cause.
std::unordered_map<const void*, std::string>& FailingCaches() {
  // Keyed by address and holding no reference, so a key stands for its cache only while that cache
  // lives. Being in the map is what makes WriteIsFailing true.
  static std::unordered_map<const void*, std::string> causes;
  return causes;
}

// The cause of an exception: its class and its text.
bool CauseOf(PyObject* exc, std::string& cause) {
  // An OSError with the text "disk full" gives "OSError: disk full". If the text cannot be made or
  // encoded, that new error is left set and the result is false.
  Ref text = Ref::steal(PyObject_Str(exc));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!utf8) return false;
  cause = std::string(Py_TYPE(exc)->tp_name) + ": " + utf8;
  return true;
}

bool LogWriteFailureImpl(Self* self, PyObject* exc) {
  std::string cause;
  if (!CauseOf(exc, cause)) return false;
  // The lookup inserts an empty text at the first failure, so the cache counts as failing from
  // here on, even if the logging below goes wrong. A cause contains at least ": ", so it cannot
  // equal that empty text.
  std::string& logged = FailingCaches()[self];
  // Only the last cause is remembered: failures A, A, B, A are logged as A, B, A.
  if (logged == cause) return true;
  logged = cause;
  Ref log = kit::ImportAttr<"trelbase.oddtools", "LogException">();
  Ref text = log ? Ref::steal(PyUnicode_FromString("Writing to the analysis database failed; "
                                                   "the records stay queued and are written again"))
                 : Ref();
  if (!text) return false;
  // Makes exc the exception sys.exc_info() reports while the logger runs, as inside an except
  // block. The former one, which may be null, is put back whether or not logging succeeded, and
  // the reference taken here is released.
  PyObject* handled = PyErr_GetHandledException();
  PyErr_SetHandledException(exc);
  Ref done = Ref::steal(PyObject_CallOneArg(log.get(), text.get()));
  PyErr_SetHandledException(handled);
  Py_XDECREF(handled);
  return done ? true : false;
}

// A failed write of the background work: WriteToDatabase logged it and
// started the write time-out again (an override may not have: the time-out
// is asked for here too); the work goes on. False with another error set.
bool WriteFailedInBackground(Self* self) {
  // KeyboardInterrupt, SystemExit and others outside Exception are not absorbed: they stay set and
  // go to the caller. For the rest the error is taken off the thread, so a true result leaves none
  // set.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  Ref exc = Ref::steal(PyErr_GetRaisedException());
  return LogWriteFailureImpl(self, exc.get()) && Done(VT(self)->ScheduleWriteToDatabaseTimeout(self));
}

}  // namespace

// A tag other than None means a pass is already pending, so repeated calls queue one pass. The
// callback is read as an attribute of the object, which finds the wrapped _CB_OnIdle or a
// subclass's own.
PyObject* ScheduleIdleImpl(Self* self) {
  if (self->fIdleCallbackTag_ != Py_None) Py_RETURN_NONE;
  Ref idle_add = kit::ImportAttr<"viewtools.panelkit", "idle_add">();
  Ref priority = idle_add ? kit::ImportAttr<"viewtools.panelkit", "PRIORITY_LOW_IDLE">() : Ref();
  Ref callback = priority ? Attr<"_CB_OnIdle">(Me(self)) : Ref();
  Ref args = callback ? Ref::steal(PyTuple_Pack(1, callback.get())) : Ref();
  Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "priority", priority.get())) : Ref();
  Ref tag = kwargs ? Ref::steal(PyObject_Call(idle_add.get(), args.get(), kwargs.get())) : Ref();
  if (!tag) return nullptr;
  kit::Assign(self->fIdleCallbackTag_, tag.release());
  Py_RETURN_NONE;
}

// A pass on a destroyed object does nothing, or raises AssertionError when Checks() is on.
PyObject* CBOnIdle(Self* self) {
  Ref destroyed = CallMethod<"destroyed">(Me(self));
  const int gone = destroyed ? PyObject_IsTrue(destroyed.get()) : -1;
  if (gone < 0) return nullptr;
  if (Checks() && gone) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  if (gone) Py_RETURN_NONE;
  // Reset before the work: while the tag is set ScheduleIdleImpl returns at once, so a request
  // made during DoIdle would be lost.
  kit::Assign(self->fIdleCallbackTag_, Py_NewRef(Py_None));
  if (!Done(VT(self)->DoIdle(self))) return nullptr;
  Py_RETURN_NONE;
}

// Deals with the queued records first and trims the caches last. Trimming also happens when
// nothing waits or when a write failed and was absorbed.
PyObject* DoIdleImpl(Self* self) {
  if (!Ready(self)) return nullptr;
  const Py_ssize_t waiting = StoreVT(self)->GetToWriteCount(Store(self), Py_None);
  if (waiting < 0) return nullptr;
  if (waiting > kWriteAtOnceCount && !WriteIsFailing(self)) {
    // An option count of 0 leaves the argument out, and WriteToDatabaseImpl then takes None,
    // meaning every file.
    const ObjectOption all{0, {Py_None}};
    // A failing write (a full disk, a file that cannot be written) leaves
    // the records queued for the write time-out, which alone tries again
    // while writes fail; the work that stored them goes on.
    const int held = HoldForSlice(self, Py_None);
    // Held is 1 when an open slice took over the request and will write at its end, 0 when the
    // write is to be done here, and negative on error.
    if (held < 0 || (!held && !Done(VT(self)->WriteToDatabase(self, &all)) && !WriteFailedInBackground(self)))
      return nullptr;
  } else if (waiting != 0 && !Done(VT(self)->ScheduleWriteToDatabaseTimeout(self))) {
    return nullptr;
  }
  return VT(self)->Trim(self);
}

// A pending time-out is left as it is and not restarted, so a steady stream of new records cannot
// keep pushing the write back.
PyObject* ScheduleWriteTimeoutImpl(Self* self) {
  if (self->_fTimeoutForWriteToDatabase != Py_None) Py_RETURN_NONE;
  Ref timeout_add = kit::ImportAttr<"viewtools.panelkit", "timeout_add">();
  Ref callback = timeout_add ? Attr<"_CB_WriteToDatabaseTimeout">(Me(self)) : Ref();
  Ref tag =
      callback ? Ref::steal(PyObject_CallFunction(timeout_add.get(), "lO", kWriteDelayMs, callback.get())) : Ref();
  if (!tag) return nullptr;
  kit::Assign(self->_fTimeoutForWriteToDatabase, tag.release());
  Py_RETURN_NONE;
}

PyObject* CancelWriteTimeoutImpl(Self* self) {
  if (self->_fTimeoutForWriteToDatabase == Py_None) Py_RETURN_NONE;
  Ref remove = kit::ImportAttr<"viewtools.panelkit", "timeout_remove">();
  // The tag is forgotten only after the removal succeeded; on an error it stays, and the time-out
  // still counts as pending.
  if (!remove || !Ref::steal(PyObject_CallOneArg(remove.get(), self->_fTimeoutForWriteToDatabase))) return nullptr;
  kit::Assign(self->_fTimeoutForWriteToDatabase, Py_NewRef(Py_None));
  Py_RETURN_NONE;
}

PyObject* CBWriteTimeoutImpl(Self* self) {
  // This time-out has fired, so its tag is dropped first. Otherwise WriteToDatabase would try to
  // cancel it, and a new one asked for after a failure would be taken as already pending.
  kit::Assign(self->_fTimeoutForWriteToDatabase, Py_NewRef(Py_None));
  if (!Ready(self)) return nullptr;
  const Py_ssize_t waiting = StoreVT(self)->GetToWriteCount(Store(self), Py_None);
  if (waiting < 0) return nullptr;
  if (waiting == 0) Py_RETURN_NONE;
  const ObjectOption all{0, {Py_None}};
  if (Done(VT(self)->WriteToDatabase(self, &all))) Py_RETURN_NONE;
  // A failing write (a full disk, an I/O error, a file that cannot be written)
  // leaves its records queued: the next time-out writes them again.
  if (!WriteFailedInBackground(self)) return nullptr;
  Py_RETURN_NONE;
}

// Drops what memory holds of the files another party changed in the database, then signals them
// all in one dict. Files without an entry are passed over.
PyObject* CBExternalDatabaseChangedImpl(Self* self, PyObject*, PyObject* changed_locs) {
  if (!Ready(self)) return nullptr;
  Ref changed = Ref::steal(PyDict_New());
  if (!changed || !kit::ForEach(changed_locs, [&](PyObject* loc) {
        PyObject* e = PyDict_GetItemWithError(self->_fPerFileDict, loc);
        if (!e) return !PyErr_Occurred();
        Ref keep = Ref::borrow(e);
        PerFileEntryObject* entry = AsEntry(e);
        if (!entry) return false;
        // Entries whose time is not accepted as an on-disk one keep their records and are not
        // signalled.
        if (!ValidOnDiskMtime(entry->disk_mtime, true)) return true;
        entry->fDatabaseChanged = true;
        if (!Done(entry->vtab->ClearAllInfo(entry))) return false;
        Ref all = SetOf(Wildcard());
        return all && PyDict_SetItem(changed.get(), entry->loc, all.get()) == 0;
      }))
    return nullptr;
  // Without a dropped entry no signal goes out.
  if (PyDict_GET_SIZE(changed.get()) == 0) Py_RETURN_NONE;
  return VT(self)->EmitScopesModified(self, changed.get(), Py_None);
}

bool LogWriteFailure(InfoCacheImplObject* self, PyObject* exc) { return LogWriteFailureImpl(self, exc); }

// True from the first failed write until ForgetWriteFailure. DoIdleImpl then leaves even a long
// queue to the time-out instead of trying in each idle pass.
bool WriteIsFailing(InfoCacheImplObject* self) { return FailingCaches().contains(self); }

// Harmless for a cache that is not failing. Afterwards the same cause is logged anew if it comes
// back.
void ForgetWriteFailure(InfoCacheImplObject* self) { FailingCaches().erase(self); }

}  // namespace nestfacts
