// CInfoCache: the abstract info cache (its eight operations raise
// NotImplementedError), and the module functions of the info cache's
// change dicts, needs-scan sets and critical log.
//
// The class is made here over CDestroyable; its operations, methods,
// initialiser, signals and the module functions are in infocacheops.cpp.
#include "duderuro/nestfacts/infocacheops.h"
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using VT = InfoCacheVTable;

VT gVTable{};

using InfoFields = kit::Fields<InfoCacheObject>;
using Info = kit::Class<InfoCacheObject, InfoFields>;

}  // namespace

bool MakeInfoCacheClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  FillInfoCacheOperations(gVTable);
  if (!Info::Make(m, {.name = "duderuro.nestfacts.CInfoCache",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .methods = kInfoCacheMethods,
                      .init = InfoCacheInit,
                      .vtable = &gVTable,
                      .slots = kInfoCacheSlots,
                      .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gInfoCacheType = Info::type;
  return true;
}

}  // namespace nestfacts
