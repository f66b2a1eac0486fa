// The table of virtual operations of _CPerFileEntry (it has no base table).
//
// Object results are new references, null with an exception set; truth
// results and change codes are ints, -1 with an exception set;
// GetScopeCacheStatus answers 2, 1, 0 or -1, and -2 with an exception set.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

struct PerFileEntryVTable {
  using Self = PerFileEntryObject;
  kit::Virtual<PyObject*(Self* self)> ClearAllInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, bool create)> GetOtherPerFile;  // _GetOtherPerFile
  kit::Virtual<PyObject*(Self* self, PyObject* scope_name_seq, bool scopes_changed)> DiscardInfoForScannedScopes;
  kit::Virtual<int(Self* self, PyObject* info)> StoreNestFacts;
  kit::Virtual<int(Self* self, PyObject* scopes_seen, double self_disk_mtime)> CheckScopesSeen;  // _CheckScopesSeen
  kit::Virtual<PyObject*(Self* self, PyObject* record)> CreateInfoFromSerializedRecord;
  kit::Virtual<PyObject*(Self* self)> GetScopeNamesInMemory;
  kit::Virtual<PyObject*(Self* self)> GetScopeNamesNotInMemory;
  kit::Virtual<int(Self* self, PyObject* scope)> GetScopeCacheStatus;
  kit::Virtual<PyObject*(Self* self)> GetAllScopeNames;
  kit::Virtual<PyObject*(Self* self, double disk_mtime, PyObject* needs_scan_keys)> UpdateDiskMtime;
  kit::Virtual<int(Self* self)> IsPrimaryScanDone;
  kit::Virtual<PyObject*(Self* self, PyObject* scans_done)> SetScansDone;
};

// The set of database scope names of an entry of the exact class out of the
// collector's lists when it is an exact set of exact texts (no cycle can pass through it); code that
// adds anything else to it, and any attribute access from Python, puts it
// back with RetrackScopeNames.
void SettleScopeNames(PerFileEntryObject* entry);
void RetrackScopeNames(PerFileEntryObject* entry);

}  // namespace nestfacts
