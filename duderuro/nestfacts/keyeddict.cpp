// _CKeyedUsageDictByLocScope: values by CNestFactsKey, grouped by the
// (location, scope) the key describes and kept in order of use by group,
// with the index of the scopes each location holds.
//
// The class is made here over CDestroyable with its fields; its operations,
// methods and initialiser are in keyedusage.cpp.
#include "duderuro/nestfacts/keyeddict.h"
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/keyedusage.h"

namespace nestfacts {
namespace {

using Self = KeyedUsageDictObject;
KeyedUsageDictVTable gVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using DictFields = kit::Fields<Self,  //
                               kit::Field<"_fRecencyMap", &Self::_fRecencyMap, kRead>,
                               kit::Field<"_fScopesForLoc", &Self::_fScopesForLoc, kRead>>;
using Dict = kit::Class<Self, DictFields>;

}  // namespace

bool MakeKeyedUsageDictClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  FillKeyedUsageDictOperations(gVTable);
  if (!Dict::Make(m, {.name = "duderuro.nestfacts._CKeyedUsageDictByLocScope",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .methods = kKeyedUsageDictMethods,
                      .init = KeyedUsageDictInit,
                      .vtable = &gVTable,
                      .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gKeyedUsageDictType = Dict::type;
  return true;
}

}  // namespace nestfacts
