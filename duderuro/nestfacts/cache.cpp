// CScopeDependantCache: values kept in order of use with the scopes they were
// computed from, dropped when one of those scopes changes.
//
// The class is made here with its fields; its table, methods, computed
// attributes and initialiser are in scopecache.cpp.
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/scopecache.h"

namespace nestfacts {
namespace {

using Self = ScopeDependantCacheObject;

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;

using CacheFields = kit::Fields<Self,  //
                                kit::Field<"fName", &Self::fName, kRead>, kit::Field<"_fCache", &Self::_fCache, kRead>,
                                kit::Field<"fModified", &Self::fModified, kit::kReadOnly>,
                                kit::Field<"_fTrackIncompleteChanges", &Self::_fTrackIncompleteChanges, kit::kReadOnly>,
                                kit::Field<"_CScopeDependantCache__fIdleTrimTag", &Self::fIdleTrimTag_, kRead>,
                                kit::Field<"_fTrimCount", &Self::_fTrimCount, kit::kReadOnly>,
                                kit::Field<"_fCacheKeysForLoc", &Self::_fCacheKeysForLoc, kRead>,
                                kit::Field<"_CScopeDependantCache__fClassConnList", &Self::fClassConnList_, kRead>,
                                kit::Field<"fLogIfInKeyRepr", &Self::fLogIfInKeyRepr, kit::kVisited, &PyUnicode_Type>,
                                kit::Field<"_fEnableValidityChecks", &Self::_fEnableValidityChecks, kit::kHidden>>;
using Cache = kit::Class<Self, CacheFields>;

}  // namespace

bool MakeScopeDependantCacheClass(PyObject* m) {
  if (!Cache::Make(m, {.name = "duderuro.nestfacts.CScopeDependantCache",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .methods = kScopeCacheMethods,
                       .getsets = kScopeCacheGetSets,
                       .init = ScopeCacheInit,
                       .vtable = &kScopeCacheVTable}))
    return false;
  gScopeDependantCacheType = Cache::type;
  return true;
}

}  // namespace nestfacts
