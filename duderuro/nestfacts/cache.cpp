// CScopeDependantCache: values kept in order of use with the scopes they were
// computed from, dropped when one of those scopes changes.
//
// Set-up seam: the class is made with its fields and its table; the table's
// operations raise NotImplementedError until their bodies are given.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using Self = ScopeDependantCacheObject;
using VT = ScopeDependantCacheVTable;

const VT kVTable = {
    .ScheduleIdleTrim_ = NotImplemented<decltype(VT::ScheduleIdleTrim_)>(),
    .InvalidateSingleScopeKey_ = NotImplemented<decltype(VT::InvalidateSingleScopeKey_)>(),
    ._ScopeKeysDifferenceUpdate = NotImplemented<decltype(VT::_ScopeKeysDifferenceUpdate)>(),
    .DiscardKeysFromKeysForLoc_ = NotImplemented<decltype(VT::DiscardKeysFromKeysForLoc_)>(),
    .GetDependentKeys = NotImplemented<decltype(VT::GetDependentKeys)>(),
    .InvalidateScopes = NotImplemented<decltype(VT::InvalidateScopes)>(),
    .InvalidateScopesInChangedDict = NotImplemented<decltype(VT::InvalidateScopesInChangedDict)>(),
    .Trim = NotImplemented<decltype(VT::Trim)>(),
    .LookupInCache = NotImplemented<decltype(VT::LookupInCache)>(),
    .AddToCache = NotImplemented<decltype(VT::AddToCache)>(),
    .RemoveFromCache = NotImplemented<decltype(VT::RemoveFromCache)>(),
    ._AssertValid = NotImplemented<decltype(VT::_AssertValid)>(),
    ._AssertValidImpl = NotImplemented<decltype(VT::_AssertValidImpl)>(),
};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;

using CacheFields = kit::Fields<
    Self,  //
    kit::Field<"fName", &Self::fName, kRead>, kit::Field<"_fCache", &Self::_fCache, kRead>,
    kit::Field<"fModified", &Self::fModified, kit::kReadOnly>,
    kit::Field<"_fTrackIncompleteChanges", &Self::_fTrackIncompleteChanges, kit::kReadOnly>,
    kit::Field<"_CScopeDependantCache__fIdleTrimTag", &Self::fIdleTrimTag_, kRead>,
    kit::Field<"_fTrimCount", &Self::_fTrimCount, kit::kReadOnly>,
    kit::Field<"_fCacheKeysForLoc", &Self::_fCacheKeysForLoc, kRead>,
    kit::Field<"_CScopeDependantCache__fClassConnList", &Self::fClassConnList_, kRead>,
    kit::Field<"fLogIfInKeyRepr", &Self::fLogIfInKeyRepr, kit::kVisited, &PyUnicode_Type>,
    kit::Field<"_fEnableValidityChecks", &Self::_fEnableValidityChecks, 0>>;
using Cache = kit::Class<Self, CacheFields>;

}  // namespace

bool MakeScopeDependantCacheClass(PyObject* m) {
  if (!Cache::Make(m, {.name = "duderuro.nestfacts.CScopeDependantCache",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .vtable = &kVTable}))
    return false;
  gScopeDependantCacheType = Cache::type;
  return true;
}

}  // namespace nestfacts
